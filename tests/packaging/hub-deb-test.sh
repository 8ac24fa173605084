#!/usr/bin/env bash
# The jaselle-hub Debian package, built by the same cpack run as the desktop package: its control
# data and contents, lintian, then apt installs it into a fresh Debian root, which brings in only
# what the package depends on. There the installed hub runs as nobody: it relays (the relay
# table), and SIGTERM and SIGINT send "Termine" and end it with 0.
#   hub-deb-test.sh <build dir> <source dir>
# The fresh root is a minimal Debian 12 with apt: the tarball named by JASELLE_FRESH_ROOT, or else
# one made by mmdebstrap, which downloads through apt. Needs root (chroot), a mount namespace
# (unshare) and apt's way to Debian's mirrors; without them the test is skipped (exit 77), saying
# which was missing. Any other failure of those steps fails the test with its cause.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }
# Skips, naming apt's own words, when a log shows that Debian's mirrors could not be reached (no
# route, no name server, no answer); returns for any other failure, which the caller reports.
unreachable() {
  local said
  said=$(grep -m1 -E "Temporary failure resolving|Could not resolve|Failed to fetch|Network is unreachable|Could not connect|Connection timed out|Unable to connect|No route to host" "$1" || true)
  [ -z "$said" ] || skip "$2 cannot reach Debian's mirrors: $said"
}
[ "$(id -u)" -eq 0 ] || skip "installing into a fresh root needs root (chroot)"

echo "== building the packages"
# They land in packages/ below the folder cpack runs in: here the scratch folder.
(cd "$work" && "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB failed"; }
mapfile -t debs < <(find "$work/packages" -name 'jaselle-hub_*.deb')
[ ${#debs[@]} -eq 1 ] || { cat "$work/cpack.log"; fail "expected one jaselle-hub .deb, found ${#debs[@]}"; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
[ "$(basename "$deb")" = "jaselle-hub_1.0.0-1_$(dpkg --print-architecture).deb" ] \
  || fail "file name is not the Debian default jaselle-hub_<version>-<revision>_<arch>.deb"
[ -n "$(find "$work/packages" -name 'jaselle_*.deb')" ] || fail "the desktop package was not built beside it"

echo "== control data"
dpkg-deb -f "$deb" Package Version Architecture Section Maintainer Depends Recommends
field() { dpkg-deb -f "$deb" "$1"; }
maintainer=$(sed -n 's/^JASELLE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = jaselle-hub ] || fail "Package is not jaselle-hub"
[ "$(field Section)" = net ] || fail "Section is not net"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer is not the configured '$maintainer'"
[ "$(field Recommends)" = avahi-daemon ] || fail "the hub does not recommend exactly avahi-daemon (discovery)"
depends=$(field Depends | tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sort -u)
for p in libqt6core6 libqt6network6 libqt6websockets6 libqt6sql6 libqt6sql6-sqlite libsystemd0 libavahi-client3; do
  grep -qxF "$p" <<<"$depends" || fail "Depends lacks $p"
done
# The WebSockets library pins its ABI with a virtual package of its own (qt6-websockets-abi).
extra=$(grep -vxE 'libc6|libgcc-s1|libstdc\+\+6|libqt6core6|libqt6network6|libqt6websockets6|qt6-websockets-abi|libqt6sql6|libqt6sql6-sqlite|libsystemd0|libavahi-client3|libavahi-common3' <<<"$depends" || true)
[ -z "$extra" ] || fail "Depends names more than QtCore, QtNetwork, QtWebSockets, QtSql with its SQLite plugin, libsystemd, the Avahi client and the C/C++ runtime: $extra"

echo "== contents"
listing=$(dpkg-deb -c "$deb")
contents=$(awk '$1 ~ /^-/ {print $NF}' <<<"$listing" | sort)
want=$(printf '%s\n' ./usr/bin/jaselle-hub ./usr/lib/systemd/system/jaselle-hub.service \
  ./usr/lib/systemd/system/jaselle-hub.socket ./usr/share/man/man8/jaselle-hub.8.gz \
  ./usr/share/doc/jaselle-hub/copyright ./usr/share/doc/jaselle-hub/changelog.Debian.gz \
  ./usr/share/lintian/overrides/jaselle-hub | sort)
[ "$contents" = "$want" ] || { echo "$listing"; fail "the files are not exactly the hub's: $(diff <(echo "$want") <(echo "$contents") | grep '^[<>]' | tr '\n' ' ')"; }
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/jaselle-hub$' <<<"$listing" \
  || fail "usr/bin/jaselle-hub is not an executable owned by root"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/jaselle-hub.service \
  | grep -qx 'ExecStart=/usr/bin/jaselle-hub' || fail "the service does not start /usr/bin/jaselle-hub"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/jaselle-hub >"$work/jaselle-hub"
if readelf -d "$work/jaselle-hub" | grep -qE 'R(UN)?PATH'; then
  fail "the installed hub has a library search path: $(readelf -d "$work/jaselle-hub" | grep -E 'R(UN)?PATH')"
fi
echo "$(wc -l <<<"$contents") files, exactly the hub's, no RUNPATH"

echo "== lintian"
"$(dirname "$0")/lintian-judge.sh" "$deb" "$build"

echo "== a fresh Debian root"
root=$work/root
mkdir "$root"
if [ -n "${JASELLE_FRESH_ROOT:-}" ]; then
  tar -xf "$JASELLE_FRESH_ROOT" -C "$root" || fail "cannot unpack $JASELLE_FRESH_ROOT"
  echo "unpacked $JASELLE_FRESH_ROOT"
else
  command -v mmdebstrap >/dev/null || skip "no JASELLE_FRESH_ROOT and no mmdebstrap to make a root"
  # Not --quiet: the log must hold apt's own words for why it failed.
  mmdebstrap --variant=minbase bookworm "$work/root.tar" >"$work/mmdebstrap.log" 2>&1 \
    || { tail -5 "$work/mmdebstrap.log"; unreachable "$work/mmdebstrap.log" "mmdebstrap";
         fail "mmdebstrap failed: $(grep -m1 -E '^(E|W):|error' "$work/mmdebstrap.log" || tail -1 "$work/mmdebstrap.log")"; }
  tar -xf "$work/root.tar" -C "$root"
  echo "made with mmdebstrap --variant=minbase bookworm"
fi
[ -x "$root/usr/bin/apt-get" ] || fail "the fresh root has no apt"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
cp "$deb" "$root/tmp/jaselle-hub.deb"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/before"
grep -qxE 'libqt6core6|libqt6network6' "$work/before" && fail "the fresh root already holds Qt"

# apt in the root, with /proc and /dev mounted in a mount namespace of its own: they go with it.
in_root() {
  unshare -m --propagation private sh -c 'mount -t proc proc "$0/proc" && mount --bind /dev "$0/dev" &&
    exec chroot "$0" "$@"' "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"
}
# Entering the root needs a mount namespace (unshare) and mounts: a container may allow neither.
in_root true >"$work/enter.log" 2>&1 \
  || skip "cannot enter the fresh root (a mount namespace with /proc and /dev): $(head -1 "$work/enter.log")"
if ! in_root apt-get update -q >"$work/apt-update.log" 2>&1 ||
   grep -qE '^(W|E): (Failed|Some index)' "$work/apt-update.log"; then
  tail -5 "$work/apt-update.log"
  unreachable "$work/apt-update.log" "apt in the fresh root"
  fail "apt-get update failed in the fresh root: $(grep -m1 -E '^(E|W):' "$work/apt-update.log" || tail -1 "$work/apt-update.log")"
fi
in_root apt-get install -y -q --no-install-recommends /tmp/jaselle-hub.deb >"$work/apt.log" 2>&1 \
  || { tail -20 "$work/apt.log"; fail "apt-get install of the package failed"; }
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/after"
added=$(comm -13 "$work/before" "$work/after" | tr '\n' ' ')
echo "apt installed: $added"
for p in libqt6gui6 libqt6widgets6 libqt6multimedia6 libx11-6 libxcb1 libpulse0 libasound2 systemd avahi-daemon; do
  [[ " $added " != *" $p "* ]] || fail "installing the hub brought in $p"
done
chroot "$root" ldd /usr/bin/jaselle-hub >"$work/ldd" || fail "ldd failed in the root"
! grep -q 'not found' "$work/ldd" || { cat "$work/ldd"; fail "a library is missing in the root"; }

echo "== the installed hub, as nobody, in the fresh root"
as_nobody="chroot $root setpriv --reuid=nobody --regid=nogroup --clear-groups --"
[ "$($as_nobody /usr/bin/jaselle-hub --version)" = "jaselle-hub $(dpkg-deb -f "$deb" Version | sed 's/-[^-]*$//')" ] \
  || fail "jaselle-hub --version does not give the package's version"
for case in relay signals; do
  python3 "$src/tests/hub/hubdriver.py" --hub /usr/bin/jaselle-hub --wrap "$as_nobody" "$case" \
    || fail "the installed hub failed the $case case"
done
# Its web port: the page from the program itself, the handshake and its refusals.
for case in requests handshake; do
  python3 "$src/tests/web/webdriver.py" --hub /usr/bin/jaselle-hub --wrap "$as_nobody" "$case" \
    || fail "the installed hub failed the web $case case"
done
echo "OK: the hub package installs into a fresh root with only what it depends on and serves as nobody"
