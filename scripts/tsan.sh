#!/usr/bin/env bash
# Runs the threaded tests under ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVR_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
TSAN_OPTIONS="halt_on_error=1" ctest --output-on-failure -j "$(nproc)" -L unit "$@"
# The camera windows' pointer tests, whose peer thread meets the GUI thread's drag, on a display
# of their own; what the libraries not built with the sanitizer do inside them is suppressed.
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan-gui.supp" ctest --output-on-failure -L gui -R '^DomePointer\.'
