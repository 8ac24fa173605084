#!/usr/bin/env bash
# Two package runs of one build, seconds apart, give the same bytes: cpack dates every file and
# archive member with the commit's date (SOURCE_DATE_EPOCH, set by the project's cpack config
# unless the caller set it), and nothing else in the packages depends on when they were made.
#   reproducible-test.sh <build dir> <source dir>
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset SOURCE_DATE_EPOCH

pack() {
  mkdir "$work/$1"
  (cd "$work/$1" && "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/$1/out") \
    >"$work/$1.log" 2>&1 || { cat "$work/$1.log"; fail "cpack -G DEB failed"; }
  (cd "$work/$1/packages" && sha256sum -- *.deb) >"$work/$1.sums"
}
pack first
sleep 2
pack second
cat "$work/first.sums"
[ "$(wc -l <"$work/first.sums")" -ge 1 ] || fail "no package was built"
diff "$work/first.sums" "$work/second.sums" || fail "two runs of one build gave different packages"

# Every date is the commit's (in a git checkout), not the build's.
if epoch=$(git -C "$src" log -1 --format=%ct 2>/dev/null); then
  want=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  for deb in "$work"/first/packages/*.deb; do
    dates=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --utc | awk '{print $4" "$5}' | sort -u)
    [ "$dates" = "$want" ] || fail "$(basename "$deb") holds files dated $dates, not the commit's $want"
    members=$(ar tv "$deb" | awk '{print $4" "$5" "$7}' | sort -u)
    [ "$(wc -l <<<"$members")" -eq 1 ] || fail "$(basename "$deb")'s members carry different dates: $members"
  done
  echo "every file dated $want UTC, the commit's date"
fi
echo "OK: two runs, the same packages"
