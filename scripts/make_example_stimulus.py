#!/usr/bin/env python3
"""Writes examples/tone1k.ils: a KEDRO stimulus file holding a 1 kHz tone burst.

The file has the 512-byte header of the token-file layout (256 little-endian 16-bit words) followed
by the samples, signed 16-bit little-endian, in blocks of 256. KEDRO reads these header words:
  word 5   number of 256-sample blocks          (4 -> 1024 samples)
  word 60  sampling-rate exponent e             (3)
  word 61  sampling-rate mantissa m             (32; rate = m * 10**e = 32000 Hz)
  word 62  signature                            (-32000)
Word 63 holds 11111 as in every token file; all other words are 0.

The burst: 1000 Hz, 4 ms (128 samples) under a Blackman window, peak 32767 at sample 64, then
silence up to sample 1023. Only the Python standard library is used, so the file can be
re-created anywhere:  python3 scripts/make_example_stimulus.py [output path]
"""
import math
import os
import struct
import sys

RATE_HZ = 32000
POINTS = 1024
FREQ_HZ = 1000.0
BURST_SAMPLES = 128            # 4 ms at 32 kHz
FULL_SCALE = 32767


def nearest(x):
    """Nearest integer, halves away from zero (as KEDRO rounds its stimuli)."""
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def samples():
    out = [0] * POINTS
    last = BURST_SAMPLES           # window from sample 0 to 128 inclusive, zero at both ends
    for n in range(last + 1):
        v = 2.0 * math.pi * n / last
        w = 0.42 - 0.5 * math.cos(v) + 0.08 * math.cos(2.0 * v)
        # Cosine phase: the burst's centre (sample 64) is a positive peak.
        x = math.cos(2.0 * math.pi * FREQ_HZ * (n - last / 2) / RATE_HZ)
        out[n] = max(-FULL_SCALE, min(FULL_SCALE, nearest(FULL_SCALE * w * x)))
    return out


def header():
    words = [0] * 256
    words[5] = POINTS // 256
    words[60] = 3
    words[61] = RATE_HZ // 1000
    words[62] = -32000
    words[63] = 11111
    return struct.pack("<256h", *words)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "examples", "tone1k.ils")
    data = header() + struct.pack("<%dh" % POINTS, *samples())
    with open(path, "wb") as f:
        f.write(data)
    print("wrote %s (%d bytes)" % (path, len(data)))


if __name__ == "__main__":
    main()
