#!/usr/bin/env bash
# Installs what KEDRO needs, builds it and starts it on the simulated subject
# (examples/demo.ini names the simulated device), so no sound card is needed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
exec "${KEDRO_BUILD_DIR:-build}/kedro" -i examples/demo.ini "$@"
