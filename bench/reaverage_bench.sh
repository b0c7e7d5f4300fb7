#!/usr/bin/env bash
# Re-averaging benchmark: the whole `kedrotool reaverage` process (start, reading the sweep file,
# the test's set-pair computation with every quality measure, writing the ABR file) on sweep files
# of the simulated subject at N 1024, 20 sweeps per set, 32 kHz, both channels recorded, against
# the time the recording took in real time. Reports per file length the median elapsed time of
# the runs, the mean CPU time, the peak resident memory, and how many times faster than real
# time that is; with perf installed, where the time of the 2000-set file goes.
#
#   bench/reaverage_bench.sh [runs] [build dir]
#
# The files are made by `kedrotool simulate` from the demonstration settings with both channels
# (EP_channel = AB; the probe microphone unplugged so channel A carries amplifier noise rather
# than the click, as a second EEG channel would), no stop rule and a set-pair limit above what the
# files hold, so every set is read and every pair computed: Fmp with 31 points as the primary
# measure, Fsp as the alternative, SNR, Nsp/Nmn and the replication correlation, VAR weighting,
# RAW rejection at 1500 mV.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
runs=${1:-20}
scripts/deps.sh time
if [ $# -ge 2 ]; then
  build=$(realpath "$2")
else
  scripts/build.sh >/dev/null
  build=$top/${KEDRO_BUILD_DIR:-build}
fi
tool=$build/kedrotool

work=$(mktemp -d /tmp/kedro-reaverage-XXXXXX)
trap 'rm -rf "$work"' EXIT
sed -e 's/^EP_channel = .*/EP_channel = AB/' -e 's/^sets = .*/sets = 30000/' \
    -e 's/^PQM_Stop = .*/PQM_Stop = 0/' -e 's/^fast = 0/fast = 1/' -e 's/^mic_input = .*/mic_input = none/' \
    examples/demo.ini >"$work/bench.ini"

printf '%-6s %8s %11s %11s %11s %11s %12s\n' sets "MB" "recorded" "elapsed" "CPU" "peak mem" "x real time"
for sets in 500 2000 8000; do
  swp=$work/s$sets.swp
  "$tool" simulate -i "$work/bench.ini" --level 60 --sweeps $((sets * 20)) -o "$swp" >/dev/null
  size=$(stat -c %s "$swp")
  walls=()
  cpu_sum=0
  peak=0
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    /usr/bin/time -f '%U %S %M' -o "$work/time" "$tool" reaverage "$swp" -i "$work/bench.ini" \
      -o "$work/out.ABR" >/dev/null
    t1=$(date +%s%N)
    walls+=($(((t1 - t0) / 1000)))
    read -r user sys kb <"$work/time"
    cpu_sum=$(awk -v a="$cpu_sum" -v u="$user" -v s="$sys" 'BEGIN { print a + u + s }')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  # N 1024 x 20 sweeps at 32 kHz: 0.64 s per set.
  awk -v sets="$sets" -v size="$size" -v us="$median" -v cpu="$cpu_sum" -v runs="$runs" -v kb="$peak" 'BEGIN {
    rec = sets * 1024 * 20 / 32000
    printf "%-6d %8.1f %9.1f s %8.1f ms %8.1f ms %8.1f MB %12.0f\n", sets, size / 1e6, rec, us / 1000,
           cpu / runs * 1000, kb / 1024, rec / (us / 1e6)
  }'
done
echo "(elapsed: the median of $runs runs of the whole process; CPU: their mean user + system time, in"
echo " 10 ms steps per run; peak mem: the largest maximum resident set size of the runs)"

if command -v perf >/dev/null 2>&1 &&
   perf record -q -F 20000 -o "$work/perf.data" "$tool" reaverage "$work/s2000.swp" -i "$work/bench.ini" \
     -o "$work/out.ABR" >/dev/null 2>&1; then
  echo
  echo "Where the time of the 2000-set file goes (perf, share of the samples):"
  perf report -i "$work/perf.data" --no-children --sort dso,symbol -g none 2>/dev/null |
    grep -v '^#' | grep '%' | head -12
fi
