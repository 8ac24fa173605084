#!/usr/bin/env bash
# Brings translations/jaselle_en.ts up to date with the sources: new texts come in unfinished
# (translate them in Qt Linguist or the file itself), texts no longer in the code are dropped.
# French is the source text. The test command fails while an entry is unfinished.
set -euo pipefail
cd "$(dirname "$0")/.."
/usr/lib/qt6/bin/lupdate -locations relative -no-obsolete -source-language fr -target-language en \
  -I . ui alerts history -ts translations/jaselle_en.ts
