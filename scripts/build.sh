#!/usr/bin/env bash
# Configures and builds KEDRO into ./build (or $KEDRO_BUILD_DIR): the program and kedrotool, and
# whatever $KEDRO_CMAKE_ARGS asks for besides (scripts/test.sh asks for the tests and benchmarks);
# $KEDRO_BUILD_TARGETS, when set, names the only targets built (scripts/run.sh: kedro kedrotool).
# Compiles through ccache when it is installed: its cache is the user's (~/.cache/ccache), with
# paths taken relative to the source tree so that clones and worktrees share it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${KEDRO_BUILD_DIR:-build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
# With debug information ccache would also key on the build folder; without this, two clones (or
# the build folders of one) could never share what they compiled.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The test executables use a precompiled header; these let ccache cache what is compiled with it.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} ${KEDRO_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" ${KEDRO_BUILD_TARGETS:+--target $KEDRO_BUILD_TARGETS}
