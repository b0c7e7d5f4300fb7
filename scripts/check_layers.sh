#!/usr/bin/env bash
# Checks the floors of docs/architecture.md and every #include "folder/..." under src/ against them.
# The table: a row may let its folder include only folders of lower floors, or of its own floor
# one way (two folders of one floor never both include each other); the pure folders (the
# computation and the models below it) may include nothing of the screen, the sound devices or the
# platform, and no row may name a folder that has no row. The code: a file in src/F may include
# its own folder and the folders in F's "may include" column, nothing else; SDL only in platform/,
# ALSA and JACK headers only in tulm/; and each folder's library in CMakeLists.txt
# (kedro_module(F DEPS ...)) links exactly the folders F may include. Prints each violation and
# exits 1 when there is one; exits 2 when the table cannot be read.
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table=$top/docs/architecture.md
[ -r "$table" ] || { echo "check_layers: cannot read $table" >&2; exit 2; }

# Folders that compute only: what they may include is checked against this list of the screen,
# the sound devices and the platform as well as against their floor.
pure="engine signal sim"
impure="screen scope app frame print review tone abr calib stimuli acquisition tulm platform tool"

declare -A allowed=() floor=()
while IFS='|' read -r _ level folder _owns may _; do
  folder=$(echo "$folder" | tr -d ' `')
  [ -n "$folder" ] || continue
  may=$(echo "$may" | tr -d ' ')
  [ "$may" = "-" ] && may=""
  allowed[$folder]=",$folder,$may,"
  floor[$folder]=$(echo "$level" | tr -d ' ')
done < <(grep -E '^\| *[0-9]+ *\| *`[a-z]+`' "$table")
[ ${#allowed[@]} -gt 0 ] || { echo "check_layers: no table rows in $table" >&2; exit 2; }

bad=0
# The table itself: every folder a row names has a row of its own on a floor not above the row's,
# two folders of one floor include each other at most one way, and a pure folder names nothing of
# the screen, the devices or the platform.
for folder in "${!allowed[@]}"; do
  for target in $(echo "${allowed[$folder]}" | tr ',' ' '); do
    [ "$target" = "$folder" ] && continue
    if [ -z "${floor[$target]+x}" ]; then
      echo "docs/architecture.md: $folder may include '$target', which has no row"; bad=1; continue
    fi
    if [ "${floor[$target]}" -gt "${floor[$folder]}" ]; then
      echo "docs/architecture.md: $folder (floor ${floor[$folder]}) may not include $target (floor ${floor[$target]}), a higher floor"
      bad=1
    elif [ "${floor[$target]}" -eq "${floor[$folder]}" ] && [ "$target" \< "$folder" ]; then
      case ${allowed[$target]} in
        *",$folder,"*) echo "docs/architecture.md: $folder and $target (floor ${floor[$folder]}) may include each other"; bad=1 ;;
      esac
    fi
    case " $pure " in
      *" $folder "*)
        case " $impure " in
          *" $target "*) echo "docs/architecture.md: $folder computes only and may not include $target"; bad=1 ;;
        esac ;;
    esac
  done
done

# The sources: one grep per rule over the whole tree (a process per file made the check take
# minutes on a loaded machine).
while IFS= read -r -d '' file; do
  rel=${file#"$top"/src/}
  folder=${rel%%/*}
  if [ -z "${allowed[$folder]+x}" ]; then
    echo "$file: folder '$folder' has no row in docs/architecture.md"
    bad=1
  fi
done < <(find "$top/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

# Quoted includes of a project folder: FILE:LINE:TEXT.
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  inc=${rest#*\"}
  inc=${inc%%\"*}
  rel=${file#"$top"/src/}
  folder=${rel%%/*}
  [ -n "${allowed[$folder]+x}" ] || continue   # said above
  target=${inc%%/*}
  case ${allowed[$folder]} in
    *",$target,"*) ;;
    *) echo "src/$rel:$line: $folder may not include $inc"; bad=1 ;;
  esac
done < <(grep -rnE --include='*.h' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$top/src" || true)

while IFS= read -r file; do
  rel=${file#"$top"/src/}
  [ "${rel%%/*}" != platform ] && { echo "src/$rel: only platform/ may include SDL"; bad=1; }
done < <(grep -rlE --include='*.h' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*<SDL' "$top/src" || true)

while IFS= read -r file; do
  rel=${file#"$top"/src/}
  [ "${rel%%/*}" != tulm ] && { echo "src/$rel: only tulm/ may include the ALSA and JACK headers"; bad=1; }
done < <(grep -rlE --include='*.h' --include='*.cpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(alsa|jack)/' "$top/src" || true)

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
