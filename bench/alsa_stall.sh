#!/usr/bin/env bash
# Measures how long a running ALSA duplex stream goes without moving a frame on this machine, as
# the ALSA backend's I/O loop sees it (the backend calls a stream that moves no frame for 10 s
# lost): ALSA's jack plugin, wrapped in a plug PCM, on a dummy-driver JACK server of its own.
# Usage: bench/alsa_stall.sh [seconds] [busy-loops]   (default 60 s, no busy loops beside it)
# Prints the frames moved, xruns, and the median, 99th, 99.9th percentile and longest gap.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
busy=${2:-0}
scripts/deps.sh --tests
work=$(mktemp -d)
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
g++ -O2 -o "$work/alsa_stall" bench/alsa_stall/alsa_stall.cpp -lasound
cat >"$work/asound.conf" <<'CONF'
pcm.kedro_jack {
    type plug
    slave.pcm {
        type jack
        playback_ports { 0 system:playback_1 1 system:playback_2 }
        capture_ports { 0 system:capture_1 1 system:capture_2 }
    }
}
CONF
export JACK_DEFAULT_SERVER="kedro-stall-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
export ALSA_CONFIG_PATH="$work/asound.conf"
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do jack_lsp >/dev/null 2>&1 && break; sleep 0.2; done
for _ in $(seq "$busy"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
"$work/alsa_stall" "$secs"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
