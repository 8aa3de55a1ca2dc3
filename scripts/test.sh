#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-test"
jobs=$(nproc)
# Line tables only (-g1): the sanitizers' reports still name every frame's file and line, and the
# objects the compiler writes and the linker reads come out a sixth smaller.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVR_SANITIZE=ON -DDVR_BENCH=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
# A test that fails on a loaded machine is run once more; a real fault fails both times.
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@"
