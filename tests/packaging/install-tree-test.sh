#!/usr/bin/env bash
# Installs the build for the prefix /usr into a scratch root (DESTDIR, as a package does) and
# checks every file lands where desktops look for it. The hub's systemd units go only where
# systemd reads them: below /usr or /usr/local, and not for a prefix in a home folder.
#   install-tree-test.sh <build dir> program|data-only hub|no-hub
set -euo pipefail
build=$1 with=$2 hub=${3:-no-hub}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/usr

DESTDIR=$root "${CMAKE:-cmake}" --install "$build" --prefix /usr >"$root/install.log" 2>&1 \
  || { cat "$root/install.log"; echo "FAIL: cmake --install failed"; exit 1; }

expected=(
  share/applications/jaselle.desktop
  share/metainfo/org.jaselle.jaselle.metainfo.xml
  share/icons/hicolor/scalable/apps/jaselle.svg
  share/doc/jaselle/copyright
  share/doc/jaselle/changelog.Debian.gz
)
for n in 16 24 32 48 64 128 256; do expected+=("share/icons/hicolor/${n}x${n}/apps/jaselle.png"); done
[ "$with" = program ] && expected+=(bin/jaselle share/man/man1/jaselle.1.gz)
[ "$hub" = hub ] && expected+=(bin/jaselle-hub lib/systemd/system/jaselle-hub.service
  lib/systemd/system/jaselle-hub.socket share/man/man8/jaselle-hub.8.gz
  share/doc/jaselle-hub/copyright share/doc/jaselle-hub/changelog.Debian.gz)

missing=0
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || { echo "FAIL: not installed: $f"; missing=1; }
done
if [ $missing -ne 0 ]; then echo "installed:"; (cd "$prefix" && find . -type f | sort); exit 1; fi
if [ "$with" = program ]; then
  [ -x "$prefix/bin/jaselle" ] || { echo "FAIL: bin/jaselle is not executable"; exit 1; }
fi
# The service starts the hub where the install put it; for /usr/local the units go below it.
if [ "$hub" = hub ]; then
  for p in /usr /usr/local; do
    [ $p = /usr ] || DESTDIR=$root "${CMAKE:-cmake}" --install "$build" --prefix $p \
      --component jaselle-hub >"$root/install-local.log" 2>&1 \
      || { cat "$root/install-local.log"; echo "FAIL: cmake --install --prefix $p failed"; exit 1; }
    unit=$root$p/lib/systemd/system/jaselle-hub.service
    [ -f "$root$p/lib/systemd/system/jaselle-hub.socket" ] || { echo "FAIL: no socket unit below $p"; exit 1; }
    grep -qxF "ExecStart=$p/bin/jaselle-hub" "$unit" \
      || { grep ExecStart "$unit"; echo "FAIL: the service below $p does not start $p/bin/jaselle-hub"; exit 1; }
  done
  home=$root/home/user/.local
  "${CMAKE:-cmake}" --install "$build" --prefix "$home" --component jaselle-hub >"$root/install-home.log" 2>&1 \
    || { cat "$root/install-home.log"; echo "FAIL: cmake --install --prefix $home failed"; exit 1; }
  [ ! -e "$home/lib/systemd" ] || { echo "FAIL: systemd units installed below $home, where systemd never looks"; exit 1; }
  grep -q "Not installed: the hub's systemd units" "$root/install-home.log" \
    || { cat "$root/install-home.log"; echo "FAIL: the install below $home does not say the units were left out"; exit 1; }
  echo "units below /usr and /usr/local, none below a home folder (said so)"
fi

out=$(desktop-file-validate "$prefix/share/applications/jaselle.desktop" 2>&1) && [ -z "$out" ] \
  || { echo "$out"; echo "FAIL: installed desktop entry invalid"; exit 1; }
# validate-tree also checks that the metainfo's launchable and icon are found in the tree.
out=$(appstreamcli validate-tree --no-net --pedantic --no-color "$root" 2>&1) \
  || { echo "$out"; echo "FAIL: appstreamcli validate-tree"; exit 1; }
if grep -qE '^[[:space:]]*[EWIP]: ' <<<"$out"; then echo "$out"; echo "FAIL: validate-tree has remarks"; exit 1; fi

echo "OK: ${#expected[@]} files installed under $with layout:"
printf '  %s\n' "${expected[@]}"
