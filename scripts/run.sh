#!/usr/bin/env bash
# Installs what KEDRO needs, builds it and starts it on the simulated subject
# (examples/demo.ini names the simulated device), so no sound card is needed.
# Recordings, counters and reports go to the working folder examples/work (or $KEDRO_DATA_DIR).
set -euo pipefail
# The window needs a desktop; said before anything is installed or built (kedro says the same).
if [ -z "${SDL_VIDEODRIVER:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "kedro: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): run it on a desktop, or set SDL_VIDEODRIVER=dummy to run headless" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
top=$PWD
scripts/deps.sh
KEDRO_BUILD_TARGETS="kedro kedrotool" scripts/build.sh
data=${KEDRO_DATA_DIR:-$top/examples/work}
mkdir -p "$data"
cd "$data"
exec "$top/${KEDRO_BUILD_DIR:-build}/kedro" -i "$top/examples/demo.ini" "$@"
