#!/usr/bin/env bash
# The hub's systemd units as installed and as systemd reads them: systemd-analyze verify finds no
# error in the service and the socket, and the service's sandbox rates in the "OK" band of
# systemd-analyze security (the figure is printed). The hub's component is installed with prefix
# /usr, as the package has it, into a scratch root that also holds the host's own units, so
# nothing is installed on the machine.
#   units-test.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"

DESTDIR=$root "${CMAKE:-cmake}" --install "$build" --component jaselle-hub --prefix /usr \
  >"$root/install.log" 2>&1 || { cat "$root/install.log"; fail "cmake --install failed"; }
rm "$root/install.log"
mkdir -p "$root/lib/systemd"
cp -a /lib/systemd/system "$root/lib/systemd/"
units=/usr/lib/systemd/system
service=$root$units/jaselle-hub.service

echo "== systemd-analyze verify"
out=$(systemd-analyze verify --man=no --root="$root" $units/jaselle-hub.service \
        $units/jaselle-hub.socket 2>&1) || { echo "$out"; fail "verify failed"; }
[ -z "$out" ] || { echo "$out"; fail "verify reported problems"; }
echo "no problem reported"

echo "== the settings the hub relies on: socket activation on IPv4 port 2200, READY, the sandbox"
grep -qx 'ListenStream=0.0.0.0:2200' "$root$units/jaselle-hub.socket" \
  || fail "ListenStream is not 0.0.0.0:2200"
for line in ExecStart=/usr/bin/jaselle-hub Type=notify DynamicUser=yes Restart=on-failure \
            CapabilityBoundingSet= 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qxF "$line" "$service" || fail "the service lacks $line"
done

echo "== systemd-analyze security --offline=yes"
report=$(systemd-analyze security --offline=yes --root="$root" jaselle-hub.service 2>&1) \
  || { echo "$report"; fail "security failed"; }
grep -E '^✗' <<<"$report" || true
overall=$(grep -F 'Overall exposure level' <<<"$report") || { echo "$report"; fail "no overall level"; }
echo "$overall"
grep -qE 'jaselle-hub\.service: [0-9.]+ OK' <<<"$overall" || fail "exposure is not in the OK band"
echo "OK: units verified, exposure in the OK band"
