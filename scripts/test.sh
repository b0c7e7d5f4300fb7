#!/usr/bin/env bash
# Installs what KEDRO needs, builds it and runs the whole test suite. Exits non-zero when a
# test fails. Audio tests need a JACK server: when none is running, a dummy-driver server is
# started here (no sound card needed) and stopped again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
BUILD_DIR=${KEDRO_BUILD_DIR:-build}

export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

jack_pid=""
cleanup() { [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
if ! jack_lsp >/dev/null 2>&1; then
  jackd --no-realtime -d dummy -r 48000 -p 256 >"$BUILD_DIR/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
fi
# With a server up, the audio tests must run, not skip.
jack_lsp >/dev/null 2>&1 && export KEDRO_REQUIRE_JACK=1

cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 900
