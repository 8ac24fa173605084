#!/usr/bin/env bash
# Started with no graphical session, the program says so in one line and exits with code 1
# before the toolkit starts (no abort, no advice to reinstall).
#   no_display.sh <path to the jaselle program>
set -uo pipefail
err=$(mktemp)
trap 'rm -f "$err"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$1" 2>"$err" >/dev/null
rc=$?
lines=$(wc -l <"$err")
if [ "$rc" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -q "needs one; jaselle-hub" "$err"; then
  echo "FAIL: exit code $rc, $lines line(s) on standard error:"
  cat "$err"
  exit 1
fi
echo "OK: $(cat "$err")"
