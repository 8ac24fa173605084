#!/usr/bin/env bash
# Builds the Debian package, checks its control data and contents, unpacks it into a read-only
# scratch root and runs the unpacked program there as a normal user on the offscreen platform:
# it must listen on port 2200, stay up, and exit 0 on SIGTERM. SIGTERM leaves at once and saves
# nothing, so where the settings go is left to the settings tests. Libraries and Qt plugins come
# from the system, as they would for the installed package. lintian judges the package as Debian
# would: no error or warning, and in a build made with dpkg-buildflags no hardening remark.
#   deb-test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# What the build was configured with: the maintainer.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
maintainer=$(cache JASELLE_MAINTAINER)
[ -n "$maintainer" ] || fail "$build/CMakeCache.txt sets no JASELLE_MAINTAINER"

echo "== building the package"
# The package lands in packages/ below the folder cpack runs in: here the scratch folder.
(cd "$work" && "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
# The same run builds the hub's package beside it (hub-deb-test.sh checks that one).
mapfile -t debs < <(find "$work/packages" -name 'jaselle_*.deb')
[ ${#debs[@]} -eq 1 ] || { cat "$work/cpack.log"; fail "expected one jaselle .deb, found ${#debs[@]}"; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
[ "$(basename "$deb")" = "jaselle_1.0.0-1_$(dpkg --print-architecture).deb" ] \
  || fail "file name is not the Debian default jaselle_<version>-<revision>_<arch>.deb"

echo "== control data"
dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends Recommends
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = jaselle ] || fail "Package is not jaselle"
[ "$(field Section)" = net ] || fail "Section is not net"
[ "$(field Maintainer)" = "$maintainer" ] \
  || fail "Maintainer is '$(field Maintainer)', not the configured '$maintainer'"
# Package names of Depends, one a line, alternatives and versions dropped.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sort -u)
for p in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6network6 \
         libqt6multimedia6 libqt6dbus6 libcanberra0 libpulse0 libavahi-client3; do
  grep -qxF "$p" <<<"$depends" || fail "Depends lacks $p (dpkg-shlibdeps or the sound client)"
done
field Recommends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | grep -qxF qt6-wayland \
  || fail "Recommends lacks qt6-wayland (the window in a Wayland session)"

echo "== contents"
# Regular files only: a symbolic link here would point outside the installed system.
listing=$(dpkg-deb -c "$deb")
contents=$(awk '$1 ~ /^-/ {print $NF}' <<<"$listing")
for f in ./usr/bin/jaselle ./usr/share/applications/jaselle.desktop \
         ./usr/share/metainfo/org.jaselle.jaselle.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/jaselle.svg \
         ./usr/share/icons/hicolor/48x48/apps/jaselle.png ./usr/share/doc/jaselle/copyright \
         ./usr/share/doc/jaselle/changelog.Debian.gz ./usr/share/man/man1/jaselle.1.gz; do
  grep -qxF "$f" <<<"$contents" || fail "package lacks the regular file $f"
done
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/jaselle$' <<<"$listing" \
  || fail "usr/bin/jaselle is not an executable owned by root"
echo "$(wc -l <<<"$contents") files, all in place"

echo "== lintian"
"$(dirname "$0")/lintian-judge.sh" "$deb" "$build"

root=$work/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/jaselle
# An installed program finds its libraries in the system's folders: no RPATH or RUNPATH at all.
if readelf -d "$exe" | grep -qE 'R(UN)?PATH'; then
  fail "the installed program has a library search path: $(readelf -d "$exe" | grep -E 'R(UN)?PATH')"
fi
chmod -R a-w "$root"
echo "unpacked read-only into $root"

echo "== running the unpacked program"
home=$work/home
mkdir -p "$home/.config" "$home/run"
chmod 700 "$home/run"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$home"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  echo "running as nobody"
fi
[ -z "$(ss -Hltn 'sport = :2200')" ] || fail "port 2200 is already taken on this machine"

cd "$home"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_RUNTIME_DIR="$home/run" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  "${as_user[@]}" "$exe" >"$work/program.log" 2>&1 &
pid=$!
show_log() { echo "-- program output:"; cat "$work/program.log"; }

listening=0
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || { show_log; fail "program ended during start-up"; }
  if ss -Hltnp 'sport = :2200' | grep -qF "pid=$pid,"; then listening=1; break; fi
  sleep 0.1
done
[ $listening -eq 1 ] || { show_log; fail "program does not listen on port 2200 after 5 s"; }
echo "listening on port 2200"
sleep 2
kill -0 "$pid" 2>/dev/null || { show_log; fail "program ended within 2 s of start-up"; }
echo "still up after 2 s; sending SIGTERM"

kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then show_log; fail "program still running 10 s after SIGTERM"; fi
rc=0
wait "$pid" || rc=$?
pid=""
[ $rc -eq 0 ] || { show_log; fail "program exited with status $rc after SIGTERM, want 0"; }
echo "exited with status 0"

echo "OK: package builds, installs read-only and runs as a normal user"
