#!/usr/bin/env bash
# Renders the committed hicolor PNGs from the SVG sources (needs rsvg-convert, package librsvg2-bin).
# 16 px comes from the pixel-aligned small drawing, every other size from the main drawing.
set -euo pipefail
cd "$(dirname "$0")"
for n in 16 24 32 48 64 128 256; do
  src=jaselle.svg
  [ "$n" -eq 16 ] && src=jaselle-small.svg
  mkdir -p "hicolor/${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" "$src" -o "hicolor/${n}x${n}/apps/jaselle.png"
done
echo "rendered: $(ls hicolor | tr '\n' ' ')"
