#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KEDRO need, and any packages
# named as arguments.
# Runs apt-get as root, through sudo when called by another user.
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config
  libsdl2-dev libasound2-dev libjack-jackd2-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libkissfft-dev
  jackd2 libasound2-plugins
  libsndfile1-dev libedf-dev
  console-setup-linux
  desktop-file-utils
)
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
