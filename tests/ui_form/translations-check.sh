#!/usr/bin/env bash
# The English translation is complete: lupdate, run on a copy of translations/jaselle_en.ts
# against today's sources, finds no text of the code missing from it, none left unfinished and
# none that the code no longer has. scripts/update-translations.sh brings the file up to date.
#   translations-check.sh <source dir> <lupdate>
set -euo pipefail
src=$(cd "$1" && pwd)
lupdate=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/translations/jaselle_en.ts" "$work/jaselle_en.ts"
(cd "$src" && "$lupdate" -locations none -source-language fr -target-language en -I . ui alerts history \
  -ts "$work/jaselle_en.ts") >"$work/lupdate.log" 2>&1 || { cat "$work/lupdate.log"; echo "FAIL: lupdate"; exit 1; }
python3 - "$work/jaselle_en.ts" <<'PY'
import sys
import xml.etree.ElementTree as ET
bad = []
total = 0
for context in ET.parse(sys.argv[1]).getroot().iter("context"):
    name = context.findtext("name")
    for message in context.iter("message"):
        total += 1
        source = message.findtext("source")
        translation = message.find("translation")
        kind = translation.get("type") if translation is not None else "missing"
        if kind in ("unfinished", "vanished", "obsolete", "missing"):
            bad.append("%s: %s %r" % (kind if kind != "unfinished" else "unfinished or new", name, source))
        else:
            # A text with %n has one form per plural (numerusform), each to be filled.
            forms = translation.findall("numerusform") or [translation]
            if any(not (f.text or "").strip() for f in forms):
                bad.append("empty: %s %r" % (name, source))
if bad:
    print("FAIL: translations/jaselle_en.ts is not complete (scripts/update-translations.sh, then translate):")
    print("\n".join("  " + b for b in bad))
    sys.exit(1)
print("OK: %d texts, every one translated" % total)
PY
