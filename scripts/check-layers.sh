#!/usr/bin/env bash
# Checks every include of ours against the layers: a folder may include only the folders listed
# for it in scripts/layers.txt, and the folders without widgets include no widget or GUI header.
# Prints each violation; exit 1 if any.
#   scripts/check-layers.sh [tree]      (default: the repository this script is in)
#   LAYERS=<file> replaces the table.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
table=$(realpath -m "${LAYERS:-$here/layers.txt}")
cd "${1:-$here/..}" || exit 2

# folder -> the folders its includes may name, from the one table (scripts/layers.txt, or the
# file LAYERS names).
[ -f "$table" ] || { echo "layers: no table $table" >&2; exit 2; }
declare -A may=()
no_gui=""
while IFS= read -r line; do
  line=${line%%#*}
  [[ $line =~ ^[[:space:]]*$ ]] && continue
  key=${line%%:*}
  value=$(echo ${line#*:})
  if [ "$key" = no-gui ]; then no_gui=$value; else may[$key]=$value; fi
done < "$table"

folder_of() {
  local f=$1 best=""
  for d in "${!may[@]}"; do
    case "$f" in "$d"/*) [ ${#d} -gt ${#best} ] && best=$d ;; esac
  done
  printf '%s' "$best"
}

bad=0
while IFS= read -r file; do
  own=$(folder_of "$file")
  [ -n "$own" ] || continue
  while IFS=: read -r line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")
    ok=""
    for allowed in ${may[$own]}; do
      case "$target" in "$allowed"/*)
        # a deeper folder of its own is another layer (ui/ may not pass for ui/transcript/...)
        [ "$(folder_of "$target")" = "$allowed" ] && ok=1 ;;
      esac
    done
    if [ -z "$ok" ]; then
      echo "$file:$line: $own/ may not include \"$target\" (allowed: ${may[$own]})"
      bad=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  if [[ " $no_gui " == *" $own "* ]]; then
    while IFS=: read -r line text; do
      echo "$file:$line: $own/ runs without a display and may not include $(sed -E 's/.*(<[^>]+>).*/\1/' <<<"$text")"
      bad=1
    done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtWidgets/|QtGui/)?Q(Widget|PushButton|LineEdit|Action|Label|RadioButton|AbstractScrollArea|Application|GuiApplication|MessageBox|Window|Painter|Color|Font|Screen|Menu)[A-Za-z]*>' "$file")
  fi
done < <(git ls-files -- '*.h' '*.cpp' 2>/dev/null || find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##')

[ $bad -eq 0 ] && echo "layers: every include keeps to its layer"
exit $bad
