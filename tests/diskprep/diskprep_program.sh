#!/usr/bin/env bash
# The drive tool as a program on a display: it opens its window in a data directory, and while
# the recorder runs there it refuses to start and opens no window.
set -u
diskprep="$1"
dvr="$2"
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
cd "$dir"
mkdir -p drives/c/vantor drives/d
export DVR_DRIVES="$dir/drives" ASAN_OPTIONS=detect_leaks=0
fail() { echo "FAIL: $*"; exit 1; }

# Waits up to 60 s for a top-level window whose title is $1 ("" = any title containing $2).
wait_window() {
  for _ in $(seq 600); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\"" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

"$diskprep" & tool=$!
pids+=("$tool")
wait_window "Vantor DVR Disk Prep" "$tool" || fail "the window did not open"
kill -TERM "$tool"; wait "$tool" 2>/dev/null
pids=()

# The recorder, started in the same data directory, holds its single-instance name.
printf '# nothing to start\n' > autoexec.vtd
"$dvr" & recorder=$!
pids+=("$recorder")
# Looked up in the kernel's lock table: taking the lock to test it would race with the recorder.
recorder_holds_name() {
  [ -e .DVR.lock ] || return 1
  local inode
  inode=$(stat -c %i .DVR.lock) || return 1
  # Open-file-description locks show no owner process (-1); the lock file's inode identifies it.
  grep -Eq "OFDLCK +ADVISORY +WRITE +-1 +[0-9a-f]+:[0-9a-f]+:$inode " /proc/locks
}
for _ in $(seq 600); do
  recorder_holds_name && break
  if ! kill -0 "$recorder" 2>/dev/null; then
    wait "$recorder"; status=$?
    cat vantor.log 2>/dev/null
    fail "the recorder ended with status $status"
  fi
  sleep 0.1
done
recorder_holds_name || fail "the recorder does not hold its name"

"$diskprep" & tool=$!
pids+=("$tool")
# The refusal is shown in a message box; the main window never opens.
wait_window "Vantor Disk Prep Error" "$tool" || fail "no refusal shown"
xwininfo -root -tree | grep -q '"Vantor DVR Disk Prep"' && fail "the window opened while the recorder runs"
[ -e drives/d/capture ] && fail "the tool touched a drive"
echo "2 passed, 0 failed"
