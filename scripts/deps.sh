#!/usr/bin/env bash
# Installs the Debian packages that building and running KEDRO need; with --tests first, also
# those that the test suite, the benchmarks and the fuzz targets need; and any packages named as
# arguments. Runs apt-get as root, through sudo when called by another user.
# Usage: scripts/deps.sh [--tests] [package ...]
set -euo pipefail
# Building and running the program and kedrotool (ccache only speeds up rebuilds).
PACKAGES=(
  build-essential cmake pkg-config ccache
  libsdl2-dev libasound2-dev libjack-jackd2-dev libpng-dev zlib1g-dev
  libsndfile1-dev libedf-dev
  console-setup-linux
)
# The test suite, benchmarks and fuzzers: GoogleTest, Google Benchmark and the FFTs it compares
# with, a JACK server and ALSA's JACK plugin for the audio tests, clang and its runtimes for
# libFuzzer, the desktop-entry checker for the test of the installed tree, and a virtual X server
# for the tests that quit the program on a real X display.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libkissfft-dev
  jackd2 libasound2-plugins
  clang libclang-rt-14-dev
  desktop-file-utils xvfb
)
if [ "${1:-}" = --tests ]; then
  shift
  PACKAGES+=("${TEST_PACKAGES[@]}")
fi
# Callers that need more (the start-up benchmark's X server, say) name those packages.
PACKAGES+=("$@")
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# As root apt-get runs directly; otherwise through sudo, keeping DEBIAN_FRONTEND.
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo -E)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
