#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks every file lands where desktops look for it.
#   install-tree-test.sh <build dir> program|data-only
set -euo pipefail
build=$1 with=$2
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

missing=0
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || { echo "FAIL: not installed: $f"; missing=1; }
done
if [ $missing -ne 0 ]; then echo "installed:"; (cd "$prefix" && find . -type f | sort); exit 1; fi
if [ "$with" = program ]; then
  [ -x "$prefix/bin/jaselle" ] || { echo "FAIL: bin/jaselle is not executable"; exit 1; }
fi

out=$(desktop-file-validate "$prefix/share/applications/jaselle.desktop" 2>&1) && [ -z "$out" ] \
  || { echo "$out"; echo "FAIL: installed desktop entry invalid"; exit 1; }
# validate-tree also checks that the metainfo's launchable and icon are found in the tree.
out=$(appstreamcli validate-tree --no-net --pedantic --no-color "$root" 2>&1) \
  || { echo "$out"; echo "FAIL: appstreamcli validate-tree"; exit 1; }
if grep -qE '^[[:space:]]*[EWIP]: ' <<<"$out"; then echo "$out"; echo "FAIL: validate-tree has remarks"; exit 1; fi

echo "OK: ${#expected[@]} files installed under $with layout:"
printf '  %s\n' "${expected[@]}"
