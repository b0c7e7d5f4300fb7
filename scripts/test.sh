#!/usr/bin/env bash
# Installs what KEDRO needs, builds it and runs the whole test suite. Exits non-zero when a
# test fails. Audio tests need a JACK server: a dummy-driver server of this run's own, under a
# name nobody else uses, is started here (no sound card needed), the tests talk to it alone
# (JACK_DEFAULT_SERVER), and it is stopped at exit. A JACK server that some other program runs,
# or that goes away meanwhile, has no part in the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
BUILD_DIR=${KEDRO_BUILD_DIR:-build}

export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1
export JACK_DEFAULT_SERVER="kedro-test-$$"

jack_pid=""
cleanup() {
  if [ -n "$jack_pid" ]; then
    kill "$jack_pid" 2>/dev/null || true
    wait "$jack_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$BUILD_DIR/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
if ! jack_lsp >/dev/null 2>&1; then
  echo "test.sh: the JACK server $JACK_DEFAULT_SERVER did not start (see $BUILD_DIR/jackd.log)" >&2
  exit 1
fi
# The server is up, so the audio tests must run, not skip.
export KEDRO_REQUIRE_JACK=1

cd "$BUILD_DIR"
ctest --output-on-failure -j"$(nproc)" --timeout 900
