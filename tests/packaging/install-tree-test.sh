#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks every file lands where desktops look for it.
#   install-tree-test.sh <build dir> program|data-only hub|no-hub
set -euo pipefail
build=$1 with=$2 hub=${3:-no-hub}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix=$root/usr

"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 \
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
# The service starts the hub where this install put it.
if [ "$hub" = hub ] && ! grep -qxF "ExecStart=$prefix/bin/jaselle-hub" \
     "$prefix/lib/systemd/system/jaselle-hub.service"; then
  grep ExecStart "$prefix/lib/systemd/system/jaselle-hub.service"
  echo "FAIL: the installed service does not start $prefix/bin/jaselle-hub"; exit 1
fi

out=$(desktop-file-validate "$prefix/share/applications/jaselle.desktop" 2>&1) && [ -z "$out" ] \
  || { echo "$out"; echo "FAIL: installed desktop entry invalid"; exit 1; }
# validate-tree also checks that the metainfo's launchable and icon are found in the tree.
out=$(appstreamcli validate-tree --no-net --pedantic --no-color "$root" 2>&1) \
  || { echo "$out"; echo "FAIL: appstreamcli validate-tree"; exit 1; }
if grep -qE '^[[:space:]]*[EWIP]: ' <<<"$out"; then echo "$out"; echo "FAIL: validate-tree has remarks"; exit 1; fi

echo "OK: ${#expected[@]} files installed under $with layout:"
printf '  %s\n' "${expected[@]}"
