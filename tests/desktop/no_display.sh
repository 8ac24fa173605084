#!/usr/bin/env bash
# Before the toolkit starts: with no graphical session, or one that is named but not there (a
# stale DISPLAY after ssh or sudo, a WAYLAND_DISPLAY with no compositor, QT_QPA_PLATFORM=xcb with
# no DISPLAY), the program says so in one line naming what it tried and exits with code 1 (no
# abort, no advice to reinstall); --help and --version answer with no display at all.
#   no_display.sh <path to the jaselle program> <its version>
set -uo pipefail
program=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A display number and a Wayland socket that nothing serves.
n=4242
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
mkdir -m 700 "$work/runtime"
failed=0

# case name | environment | exit code | lines on stderr | what stderr must say | what stdout must say
run_case() {
  local name=$1 envs=$2 want_rc=$3 want_lines=$4 want_err=$5 want_out=$6 rc lines
  shift 6
  # shellcheck disable=SC2086
  env -u DISPLAY -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE \
    -u XDG_RUNTIME_DIR $envs timeout 20 "$program" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  lines=$(wc -l <"$work/err")
  if [ "$rc" -ne "$want_rc" ] || [ "$lines" -ne "$want_lines" ] ||
     { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; } ||
     { [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$work/out"; }; then
    echo "FAIL $name: exit code $rc (want $want_rc), $lines line(s) on standard error:"
    cat "$work/err"
    echo "standard output:"
    head -5 "$work/out"
    failed=1
  else
    echo "OK $name: $(head -1 "$work/err")$(head -1 "$work/out")"
  fi
}

hub="Jaselle needs one; jaselle-hub relays without a display."
run_case "no display" "" 1 1 "neither DISPLAY nor WAYLAND_DISPLAY is set): $hub" ""
run_case "stale DISPLAY" "DISPLAY=:$n" 1 1 "the X server at DISPLAY=:$n (" ""
run_case "bad -display" "" 1 1 "the X server at DISPLAY=:$n (" "" -display ":$n"
run_case "WAYLAND_DISPLAY, no compositor" \
  "XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY=wayland-$n XDG_SESSION_TYPE=wayland" 1 1 \
  "the Wayland compositor at $work/runtime/wayland-$n (No such file or directory)" ""
run_case "both named, neither there" "DISPLAY=:$n QT_QPA_PLATFORM=wayland;xcb XDG_RUNTIME_DIR=$work/runtime WAYLAND_DISPLAY=w$n" 1 1 \
  "platform wayland: the Wayland compositor at $work/runtime/w$n (No such file or directory); then platform xcb: the X server at DISPLAY=:$n" ""
run_case "xcb without DISPLAY" "QT_QPA_PLATFORM=xcb" 1 1 "platform xcb: an X server, but DISPLAY is not set): $hub" ""
run_case "-platform xcb without DISPLAY" "" 1 1 "platform xcb: an X server, but DISPLAY is not set" "" -platform xcb
run_case "--help" "" 0 0 "" "Usage: jaselle [--help] [--version]" --help
run_case "--help lists the exit codes" "DISPLAY=:$n" 0 0 "" "  1  no graphical session could be reached" --help
run_case "--version" "" 0 0 "" "jaselle $version" --version
exit $failed
