#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its figures beside a baseline of the same run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVR_TESTS=OFF -DDVR_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
# They run where the recorder runs: in the data directory the build lays out, whose resources the
# windows' benchmarks draw with (the statistics' font among them).
data="$build/data"
[ -f "$data/resources/images/tahoma.png" ] || { echo "no resources in $data" >&2; exit 1; }
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  (cd "$data" && "$b" "$@")
done
