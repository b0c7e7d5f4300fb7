#!/usr/bin/env bash
# Start-up benchmark: runs KEDRO under a virtual X server (Xvfb) with a real window, several times,
# and reports for each run the time from the start to the first drawn status screen and the peak
# resident memory. Installs what it needs (Xvfb and GNU time) through scripts/deps.sh and builds.
#
#   bench/startup_bench.sh [runs] [kedro binary]
#
# Each run is the program with a KEDRO_SCRIPT that waits until the status screen has drawn its
# "Limit" label and then closes the window. Start-to-screen runs from the start of the process to
# the moment that label reaches the text log (KEDRO_TEXTLOG writes each text as it is drawn);
# the whole run, exit included, is reported beside it. Peak memory is GNU time's maximum resident set size; the CPU time (user + system, 10 ms
# steps) shows the work done, which other processes on a busy machine do not stretch as they do
# the elapsed time.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
runs=${1:-10}
scripts/deps.sh xvfb time
if [ $# -ge 2 ]; then
  kedro=$(realpath "$2")
else
  scripts/build.sh >/dev/null
  kedro=$top/${KEDRO_BUILD_DIR:-build}/kedro
fi

work=$(mktemp -d /tmp/kedro-startup-XXXXXX)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A display number of our own: the first free one from 90 up.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "startup_bench: Xvfb did not start" >&2; exit 1; }

printf 'until Limit\nquit\n' >"$work/script.txt"
cd "$work"
echo "run  start-to-screen(ms)  whole-run(ms)  peak-RSS(MB)  CPU-time(ms)"
times=()
rss=()
for i in $(seq "$runs"); do
  rm -f log.txt
  t0=$(date +%s%N)
  env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=":$display" KEDRO_SCRIPT=script.txt \
    KEDRO_TEXTLOG=log.txt JACK_NO_START_SERVER=1 \
    /usr/bin/time -f '%U %S %M' -o time.txt "$kedro" -i "$top/examples/demo.ini" >/dev/null 2>err.txt &
  pid=$!
  t_screen=""
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q 'Limit' log.txt 2>/dev/null; then t_screen=$(date +%s%N); break; fi
    sleep 0.001
  done
  wait "$pid" || { echo "startup_bench: kedro failed:" >&2; cat err.txt >&2; exit 1; }
  t1=$(date +%s%N)
  [ -n "$t_screen" ] || t_screen=$t1
  ms=$(( (t_screen - t0) / 1000000 ))
  whole=$(( (t1 - t0) / 1000000 ))
  read -r user sys kb < <(tail -n 1 time.txt)
  times+=("$ms")
  rss+=("$kb")
  awk -v i="$i" -v ms="$ms" -v w="$whole" -v u="$user" -v s="$sys" -v kb="$kb" \
    'BEGIN { printf "%3d  %19d  %13d  %12.1f  %11d\n", i, ms, w, kb / 1024, (u + s) * 1000 }'
done
sorted_t=$(printf '%s\n' "${times[@]}" | sort -n)
sorted_r=$(printf '%s\n' "${rss[@]}" | sort -n)
median_t=$(echo "$sorted_t" | sed -n "$(( (runs + 1) / 2 ))p")
max_t=$(echo "$sorted_t" | tail -n 1)
max_r=$(echo "$sorted_r" | tail -n 1)
awk -v m="$median_t" -v s="$max_t" -v r="$max_r" -v n="$runs" \
  'BEGIN { printf "median %d ms, slowest %d ms, peak RSS at most %.1f MB (%d runs)\n", m, s, r / 1024, n }'
