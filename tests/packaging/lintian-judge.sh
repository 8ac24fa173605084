#!/usr/bin/env bash
# lintian judges one of our packages as Debian would: every tag down to the pedantic ones is
# shown; errors, warnings and overrides that match nothing fail, and so do the hardening remarks
# (info level) when the build took dpkg-buildflags (JASELLE_DEB_HARDENING in its cache).
#   lintian-judge.sh <package.deb> <build dir>
set -euo pipefail
deb=$1
build=$2
fail() { echo "FAIL: $*"; exit 1; }
command -v lintian >/dev/null || fail "lintian not found (Debian package lintian)"
case $(sed -n 's/^JASELLE_DEB_HARDENING:[A-Z]*=//p' "$build/CMakeCache.txt") in
  ON|on|TRUE|true|1|YES|yes) hardening=hardened ;;
  *) hardening=plain ;;
esac
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$deb" \
  >"$log" 2>&1 || rc=$?
grep -vxF 'running with root privileges is not recommended!' "$log" || true
[ $rc -ne 1 ] || fail "lintian could not check the package"
[ $rc -eq 0 ] || fail "lintian reports errors or warnings"
# An override that no longer matches hides nothing and misleads the next reader.
if grep -qE '^[A-Z]: [^ ]+: (unused-override|mismatched-override) ' "$log"; then
  fail "an override in the package matches no tag: remove it"
fi
if [ "$hardening" = hardened ]; then
  if grep -qE '^[A-Z]: [^ ]+: hardening-' "$log"; then
    fail "lintian finds a hardening flag missing in a build made with dpkg-buildflags"
  fi
  # lintian cannot always see fortification in the binary (a fortifiable call the compiler proved
  # safe leaves no __*_chk behind): the compile commands show it.
  if grep -E '"command": ' "$build/compile_commands.json" | grep -qv -- '-D_FORTIFY_SOURCE='; then
    fail "a compile command in $build lacks -D_FORTIFY_SOURCE"
  fi
  echo "no lintian error or warning, no hardening remark"
else
  echo "no lintian error or warning (hardening not judged: the build did not take dpkg-buildflags)"
fi
