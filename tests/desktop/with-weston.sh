#!/usr/bin/env bash
# Runs a command as a client of a private headless Weston and stops the compositor afterwards.
#   with-weston.sh command [args...]
# The compositor draws with pixman (so weston-screenshooter works, --debug) in a private runtime
# folder; the command gets XDG_RUNTIME_DIR, WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland and no
# DISPLAY, as in a Wayland session without Xwayland.
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 command [args...]" >&2; exit 2; }

work=$(mktemp -d)
chmod 700 "$work"
weston_pid=""
stop() {
  if [ -n "$weston_pid" ] && kill -0 "$weston_pid" 2>/dev/null; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop EXIT

export XDG_RUNTIME_DIR=$work
socket=wayland-jaselle
weston --backend=headless-backend.so --use-pixman --width=800 --height=600 --socket=$socket \
  --idle-time=0 --no-config --debug >"$work/weston.log" 2>&1 &
weston_pid=$!

# The socket appears once Weston accepts clients (bounded wait: 10 s).
for _ in $(seq 100); do
  [ -S "$work/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || { cat "$work/weston.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$work/$socket" ] || { echo "weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }

export WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland
unset DISPLAY
set +e
"$@"
rc=$?
set -e
exit $rc
