#!/usr/bin/env bash
# Validates one of the desktop data files; any message from the validator counts as a failure.
#   validate-data.sh desktop <file.desktop> | metainfo <file.metainfo.xml> | icons <icons dir>
set -euo pipefail
mode=$1 target=$2

need() { command -v "$1" >/dev/null || { echo "FAIL: $1 not found (install $2)"; exit 1; }; }

case $mode in
  desktop)
    need desktop-file-validate desktop-file-utils
    out=$(desktop-file-validate "$target" 2>&1) || { echo "$out"; echo "FAIL: desktop entry invalid"; exit 1; }
    [ -z "$out" ] || { echo "$out"; echo "FAIL: desktop-file-validate has remarks"; exit 1; }
    # The keys the launcher and the metainfo rely on.
    for kv in 'Name=Jaselle' 'Exec=jaselle' 'Icon=jaselle' 'Terminal=false' 'Type=Application' \
              'Categories=Network;Chat;InstantMessaging;'; do
      grep -qxF "$kv" "$target" || { echo "FAIL: $target lacks the line $kv"; exit 1; }
    done
    echo "OK: $target is a valid desktop entry" ;;
  metainfo)
    need appstreamcli appstream
    # --pedantic: the validator's smallest remarks are shown and still fail the check.
    out=$(appstreamcli validate --no-net --pedantic --no-color "$target" 2>&1) \
      || { echo "$out"; echo "FAIL: metainfo invalid"; exit 1; }
    echo "$out"
    if grep -qE '^[[:space:]]*[EWIP]: ' <<<"$out"; then echo "FAIL: appstreamcli has remarks"; exit 1; fi
    grep -qF '<launchable type="desktop-id">jaselle.desktop</launchable>' "$target" \
      || { echo "FAIL: metainfo does not launch jaselle.desktop"; exit 1; }
    echo "OK: $target is valid AppStream metadata" ;;
  icons)
    need identify imagemagick
    for n in 16 24 32 48 64 128 256; do
      png=$target/hicolor/${n}x${n}/apps/jaselle.png
      [ -f "$png" ] || { echo "FAIL: missing $png"; exit 1; }
      got=$(identify -format '%w %h %[channels]' "$png")
      case $got in
        "$n $n "*a*) ;;
        *) echo "FAIL: $png is '$got', want ${n}x${n} with transparency"; exit 1 ;;
      esac
    done
    grep -q '<svg' "$target/jaselle.svg" || { echo "FAIL: $target/jaselle.svg is not an SVG"; exit 1; }
    echo "OK: scalable icon and 7 PNG sizes present" ;;
  *) echo "usage: $0 desktop|metainfo|icons <path>"; exit 2 ;;
esac
