#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, AddressSanitizer and UBSan) into
# ./build-fuzz (or $KEDRO_FUZZ_BUILD_DIR), has each target write its seed files, and fuzzes each
# target for the given number of seconds (default 20), the targets side by side, one per core
# ($KEDRO_FUZZ_JOBS). Prints per target the time fuzzed (wall and CPU) and the inputs run. Exits
# non-zero when any target finds a fault; the input that found it is kept under <build>/findings/
# and can be replayed with <build>/fuzz/fuzz_<name> FILE.
# The corpus grows under <build>/corpus/<name> from run to run; the seeds are made afresh.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]   (targets: <build>/fuzz/targets.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-20}
shift || true
BUILD_DIR=${KEDRO_FUZZ_BUILD_DIR:-build-fuzz}

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKEDRO_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" -j"${KEDRO_JOBS:-$(nproc)}" --target kedro_fuzzers

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$BUILD_DIR/fuzz/targets.txt"
fi
mkdir -p "$BUILD_DIR/findings" "$BUILD_DIR/logs"
TIMEFORMAT='%R %U %S'

# Fuzzes one target; writes its summary line (and the finding's report) to logs/<t>.summary and
# exits non-zero on a finding.
fuzz_one() {
  local t=$1
  local bin="$BUILD_DIR/fuzz/fuzz_$t"
  local seeds="$BUILD_DIR/seeds/$t"
  local corpus="$BUILD_DIR/corpus/$t"
  local log="$BUILD_DIR/logs/$t.log"
  local summary="$BUILD_DIR/logs/$t.summary"
  rm -rf "$seeds"
  mkdir -p "$corpus" "$seeds"
  if ! KEDRO_FUZZ_SEEDS="$seeds" "$bin"; then
    echo "fuzz.sh: $t could not write its seeds" >"$summary"
    return 1
  fi
  # The readers talk to standard error about what they refuse: -close_fd_mask keeps that out of
  # the log; libFuzzer's own report of a finding still reaches it. An input counts as a hang only
  # after two minutes: a loaded machine runs a normal input far slower than an idle one.
  # The fuzzer runs in this shell (not in a command substitution), so its exit status reaches rc.
  local rc=0
  local timefile="$BUILD_DIR/logs/$t.time"
  { time "$bin" -max_total_time="$SECONDS_PER_TARGET" -timeout=120 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$BUILD_DIR/findings/$t-" \
      "$corpus" "$seeds" >"$log" 2>&1 || rc=$?; } 2>"$timefile"
  local wall user sys
  read -r wall user sys <"$timefile"
  local runs cpu
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  {
    printf 'fuzz %-12s %6.1f s wall %7s s CPU %10s inputs  ' "$t" "$wall" "$cpu" "${runs:-?}"
    if [ "$rc" -ne 0 ]; then
      echo "FINDING (exit $rc)"
      grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written)' \
        "$log" | head -8 | sed 's/^/    /'
      echo "    log: $log"
    else
      echo "ok"
    fi
  } >"$summary"
  return "$rc"
}

# The targets run side by side, one per core ($KEDRO_FUZZ_JOBS): each gets its seconds of a core.
jobs_max=${KEDRO_FUZZ_JOBS:-$(nproc)}
declare -A pid_of=()
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$jobs_max" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$t" &
  pid_of[$t]=$!
  running=$((running + 1))
done
failed=()
for t in "${targets[@]}"; do
  wait "${pid_of[$t]}" || failed+=("$t")
  cat "$BUILD_DIR/logs/$t.summary"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (inputs under $BUILD_DIR/findings/)" >&2
  exit 1
fi
