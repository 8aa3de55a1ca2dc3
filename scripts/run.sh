#!/usr/bin/env bash
# Builds the recorder and starts it in its data directory (build/data) on the embedded default:
# the test board with one camera recording into a small store under build/data/drives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVR_TESTS=OFF >/dev/null
cmake --build "$root/build"
data="$root/build/data"
if [ -f "$root/scripts/prepare_store.sh" ]; then bash "$root/scripts/prepare_store.sh" "$data"; fi
cd "$data"
echo "Data directory: $data (its log: $data/vantor.log)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the recorder under a virtual X server."
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$root/build/DVR" "$@"
fi
GDK_BACKEND=x11 exec "$root/build/DVR" "$@"
