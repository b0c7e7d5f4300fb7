#!/usr/bin/env bash
# Checks every #include "folder/..." under src/ against the table in docs/architecture.md: a file
# in src/F may include its own folder and the folders in F's "may include" column, nothing else.
# Also: SDL only in platform/, ALSA and JACK headers only in tulm/, and each folder's library in
# CMakeLists.txt (kedro_module(F DEPS ...)) links exactly the folders F may include. Prints each
# violation and exits 1 when there is one; exits 2 when the table cannot be read.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table=$top/docs/architecture.md
[ -r "$table" ] || { echo "check_layers: cannot read $table" >&2; exit 2; }

declare -A allowed=()
while IFS='|' read -r _ _floor folder _owns may _; do
  folder=$(echo "$folder" | tr -d ' `')
  [ -n "$folder" ] || continue
  may=$(echo "$may" | tr -d ' ')
  [ "$may" = "-" ] && may=""
  allowed[$folder]=",$folder,$may,"
done < <(grep -E '^\| *[0-9]+ *\| *`[a-z]+`' "$table")
[ ${#allowed[@]} -gt 0 ] || { echo "check_layers: no table rows in $table" >&2; exit 2; }

bad=0
while IFS= read -r -d '' file; do
  rel=${file#"$top"/src/}
  folder=${rel%%/*}
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "$file: folder '$folder' has no row in docs/architecture.md"
    bad=1
    continue
  fi
  while IFS=: read -r line inc; do
    target=${inc%%/*}
    case ${allowed[$folder]} in
      *",$target,"*) ;;
      *) echo "src/$rel:$line: $folder may not include $inc"; bad=1 ;;
    esac
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$file" |
           sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
  if [ "$folder" != platform ] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<SDL' "$file"; then
    echo "src/$rel: only platform/ may include SDL"; bad=1
  fi
  if [ "$folder" != tulm ] && grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(alsa|jack)/' "$file"; then
    echo "src/$rel: only tulm/ may include the ALSA and JACK headers"; bad=1
  fi
done < <(find "$top/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

# The libraries: one kedro_module per folder of the table, linking the table's list.
cmake=$top/CMakeLists.txt
for folder in "${!allowed[@]}"; do
  line=$(grep -E "^[[:space:]]*kedro_module\($folder([[:space:])]|$)" "$cmake" || true)
  if [ -z "$line" ]; then
    [ -d "$top/src/$folder" ] && { echo "CMakeLists.txt: no kedro_module($folder ...)"; bad=1; }
    continue
  fi
  deps=$(echo "$line" | sed -E 's/.*DEPS([^)]*).*/\1/; t; s/.*//' | sed -E 's/LIBS.*//' | tr ' ' '\n' |
         awk 'NF' | sort | tr '\n' ',')
  want=$(echo "${allowed[$folder]}" | tr ',' '\n' | awk -v self="$folder" 'NF && $0 != self' |
         sort | tr '\n' ',')
  if [ "$deps" != "$want" ]; then
    echo "CMakeLists.txt: kedro_module($folder) links '${deps%,}', the table allows '${want%,}'"
    bad=1
  fi
done
exit $bad
