#!/usr/bin/env bash
# Installs what KEDRO needs, builds it and runs the whole test suite, in three stages, each timed:
#   1. the normal build (./build or $KEDRO_BUILD_DIR) and its suite;
#   2. the same suite built with AddressSanitizer and UBSan (./build-asan): the first memory or
#      undefined-behaviour fault aborts the test that meets it;
#   3. the fuzz targets (scripts/fuzz.sh, $KEDRO_FUZZ_SECONDS per target, default 20).
# Exits non-zero when a stage fails; later stages do not run then. Audio tests need a JACK
# server: a dummy-driver server of this run's own, under a name nobody else uses, is started
# here (no sound card needed), the tests of both builds talk to it alone (JACK_DEFAULT_SERVER),
# and it is stopped at exit. A JACK server that some other program runs, or that goes away
# meanwhile, has no part in the result.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test packages include clang and its runtime libraries (libFuzzer, the sanitizers) for the
# fuzz stage; gcc's sanitizer runtimes come with build-essential.
scripts/deps.sh --tests
BUILD_DIR=${KEDRO_BUILD_DIR:-build}
ASAN_DIR=${KEDRO_ASAN_BUILD_DIR:-build-asan}

# Runs a stage and prints how long it took.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "test.sh: stage $name"
  local rc=0
  "$@" || rc=$?
  echo "test.sh: stage $name took $((SECONDS - start)) s ($([ $rc -eq 0 ] && echo passed || echo "FAILED, exit $rc"))"
  return $rc
}

# The normal build has the suite and the benchmarks (built, not run, so they keep compiling);
# the sanitizer build has the suite only.
build_normal() {
  KEDRO_CMAKE_ARGS="-DKEDRO_BUILD_TESTS=ON -DKEDRO_BUILD_BENCH=ON ${KEDRO_CMAKE_ARGS:-}" \
    scripts/build.sh
}
build_asan() {
  KEDRO_BUILD_DIR="$ASAN_DIR" \
    KEDRO_CMAKE_ARGS="-DKEDRO_SANITIZE=ON -DKEDRO_BUILD_TESTS=ON -DKEDRO_BUILD_BENCH=OFF ${KEDRO_CMAKE_ARGS:-}" \
    scripts/build.sh
}
run_suite() { (cd "$1" && ctest --output-on-failure -j"$(nproc)" --timeout 900); }

stage "normal build" build_normal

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

stage "normal suite" run_suite "$BUILD_DIR"

# Every sanitizer report ends the process that makes it: a test that meets one fails.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside system libraries (libdbus under SDL's X11 video) are not the program's.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
stage "ASan+UBSan build" build_asan
stage "ASan+UBSan suite" run_suite "$ASAN_DIR"

stage "fuzz" scripts/fuzz.sh "${KEDRO_FUZZ_SECONDS:-20}"
