#!/usr/bin/env bash
# The hub's systemd units as systemd reads them: systemd-analyze verify finds no error in the
# service and the socket, and the service's sandbox rates in the "OK" band of
# systemd-analyze security (the figure is printed). Runs on a scratch root holding the host's
# own units, the units under test where the package puts them, and the hub as /usr/bin/jaselle-hub,
# so nothing is installed on the machine.
#   units-test.sh <source dir> <jaselle-hub binary>
set -euo pipefail
src=$(cd "$1" && pwd)
hub=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (Debian package systemd)"

mkdir -p "$root/usr/bin" "$root/lib/systemd"
cp -a /lib/systemd/system "$root/lib/systemd/"
install -m 755 "$hub" "$root/usr/bin/jaselle-hub"
install -m 644 "$src/hub/jaselle-hub.service" "$src/hub/jaselle-hub.socket" "$root/lib/systemd/system/"

echo "== systemd-analyze verify"
out=$(systemd-analyze verify --man=no --root="$root" /lib/systemd/system/jaselle-hub.service \
        /lib/systemd/system/jaselle-hub.socket 2>&1) || { echo "$out"; fail "verify failed"; }
[ -z "$out" ] || { echo "$out"; fail "verify reported problems"; }
echo "no problem reported"

echo "== the settings the hub relies on: socket activation on IPv4 port 2200, READY, the sandbox"
grep -qx 'ListenStream=0.0.0.0:2200' "$src/hub/jaselle-hub.socket" || fail "ListenStream is not 0.0.0.0:2200"
for line in Type=notify DynamicUser=yes Restart=on-failure CapabilityBoundingSet= \
            'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX'; do
  grep -qxF "$line" "$src/hub/jaselle-hub.service" || fail "the service lacks $line"
done
grep -q '^\[Install\]' "$src/hub/jaselle-hub.service" || fail "the service cannot be enabled"

echo "== systemd-analyze security --offline=yes"
report=$(systemd-analyze security --offline=yes --root="$root" jaselle-hub.service 2>&1) \
  || { echo "$report"; fail "security failed"; }
grep -E '^✗' <<<"$report" || true
overall=$(grep -F 'Overall exposure level' <<<"$report") || { echo "$report"; fail "no overall level"; }
echo "$overall"
grep -qE 'jaselle-hub\.service: [0-9.]+ OK' <<<"$overall" || fail "exposure is not in the OK band"
echo "OK: units verified, exposure in the OK band"
