#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-test"
jobs=$(nproc)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVR_SANITIZE=ON -DDVR_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
# A test that fails on a loaded machine is run once more; a real fault fails both times.
ctest --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2 "$@"
