#!/usr/bin/env bash
# The layer check against trees of its own: it passes on a copy of the sources, and fails, naming
# the file and the rule, on each planted violation (an include that reaches up a layer, a widget
# header in a folder that runs without a display, an include of a deeper folder of its own).
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

copy() { # a tree with the repository's sources, no git
  rm -rf "$tmp/tree"; mkdir -p "$tmp/tree"
  (cd "$repo" && sources | tar -c --null -T - -f -) | tar -x -C "$tmp/tree"
}
sources() { # the tracked sources; without git (a bare root, a tarball) every source outside the builds
  git ls-files -z -- '*.h' '*.cpp' 2>/dev/null ||
    find . -path './build*' -prune -o \( -name '*.h' -o -name '*.cpp' \) -printf '%P\0'
}

copy
out=$("$repo/scripts/check-layers.sh" "$tmp/tree") || fail "the clean tree fails: $out"

check_planted() { # file, line to add, what the report must say
  copy
  printf '%s\n' "$2" >> "$tmp/tree/$1"
  out=$("$repo/scripts/check-layers.sh" "$tmp/tree") && fail "$1 + '$2' passes"
  grep -q "^$1:[0-9]*: $3" <<<"$out" || fail "$1 + '$2': unexpected report: $out"
}
check_planted server/relay.cpp '#include "ui/jaselle1.h"' 'server/ may not include "ui/jaselle1.h"'
check_planted protocol/chatline.cpp '#include "platform/wsocket.h"' 'protocol/ may not include'
check_planted hub/hub.cpp '#include <QWidget>' 'hub/ runs without a display'
check_planted ui/jaselle1.cpp '#include "app/shutdown.h"' 'ui/ may not include "app/shutdown.h"'

# The table is the script's only source: a table that allows it lets the include pass.
copy
printf '#include "ui/jaselle1.h"\n' >> "$tmp/tree/server/relay.cpp"
sed 's#^server: .*#& ui#' "$repo/scripts/layers.txt" > "$tmp/layers.txt"
LAYERS="$tmp/layers.txt" "$repo/scripts/check-layers.sh" "$tmp/tree" >/dev/null ||
  fail "the table given in LAYERS is not the one read"
echo "layers test: passes clean, fails on each planted violation"
