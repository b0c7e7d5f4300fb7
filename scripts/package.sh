#!/usr/bin/env bash
# Builds KEDRO's Debian package: kedro and kedrotool (no tests, benchmarks or fuzzers), installed
# under /usr by cmake/install.cmake and packed by CPack, with its dependencies found by
# dpkg-shlibdeps. Prints the package's control data; the .deb is left in the build folder
# ($KEDRO_PACKAGE_BUILD_DIR, default build-package).
# Install it with: sudo apt install ./build-package/kedro_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dpkg-dev fakeroot desktop-file-utils
dir=${KEDRO_PACKAGE_BUILD_DIR:-build-package}
launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The package needs only the two programs: installing must not build everything else first.
cmake -S . -B "$dir" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DKEDRO_BUILD_TESTS=OFF "${launcher[@]}" > /dev/null
cmake --build "$dir" -j"$(nproc)" --target kedro kedrotool
desktop-file-validate packaging/kedro.desktop
rm -f "$dir"/kedro_*.deb
(cd "$dir" && fakeroot cpack -G DEB > /dev/null)
deb=$(ls "$dir"/kedro_*.deb)
dpkg-deb -I "$deb"
echo "$deb"
