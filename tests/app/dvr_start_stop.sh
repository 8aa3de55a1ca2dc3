#!/usr/bin/env bash
# The real recorder starts in a data directory, runs its start-up script, and stops with status 0;
# a second recorder in the same directory is refused while the first runs.
set -u
dvr="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "FAIL: $*"; cat vantor.log 2>/dev/null; exit 1; }

printf 'set global global customer string Gate\nquit\n' > autoexec.vtd
timeout 60 "$dvr"; status=$?
[ $status -eq 0 ] || fail "exit status $status"
grep -q "Recorder stopped." vantor.log || fail "no stop line"
grep -Eq '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ' vantor.log || fail "no stamp"

: > vantor.log
printf 'set global global customer string Gate\nfirstisup\n' > autoexec.vtd
timeout 60 "$dvr" & first=$!
# The start-up script runs once the first holds the name; a loaded machine may take seconds.
for _ in $(seq 300); do
  grep -q "Unknown command: firstisup" vantor.log 2>/dev/null && break
  kill -0 $first 2>/dev/null || fail "first instance ended before its start-up script ran"
  sleep 0.1
done
timeout 30 "$dvr"; second=$?
[ $second -ne 0 ] || fail "second instance ran"
grep -q "Another program instance is already running, aborting." vantor.log || fail "no refusal line"
kill -0 $first 2>/dev/null || fail "first instance ended"
kill -TERM $first
wait $first; status=$?
[ $status -eq 0 ] || fail "first instance status $status after SIGTERM"
grep -q "Recorder stopped." vantor.log || fail "no stop line after SIGTERM"
echo "1 passed, 0 failed"
