#!/usr/bin/env bash
# Runs a command on a private Xvfb display and stops the server afterwards.
#   with-xvfb.sh [-s WxHxD] command [args...]
# Xvfb picks a free display number itself (-displayfd), so parallel runs never collide. The
# command gets DISPLAY and, unless the caller chose one, QT_QPA_PLATFORM=xcb.
set -euo pipefail

screen=1024x768x24
if [ "${1:-}" = "-s" ]; then
  screen=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [-s WxHxD] command [args...]" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=""
stop() {
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!

# Xvfb writes the display number once it accepts connections (bounded wait: 10 s).
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
unset WAYLAND_DISPLAY
set +e
"$@"
rc=$?
set -e
exit $rc
