#!/usr/bin/env bash
# The prepared store: the files the recorder needs, reserved (not sparse) pages, a second run that
# changes nothing, and a store that records into it at once and passes the oracle's checks.
set -euo pipefail
script=$1 tool=$2 oracle=$3
dir=$(mktemp -d /tmp/prepare-store.XXXXXX)
trap 'rm -rf "$dir"' EXIT
bash "$script" "$dir" >/dev/null
c="$dir/drives/c"
for f in vantor/vantor.drv vantor/vantor.idx vantor/vantor.dte capture/master.hcp \
         capture/vtd0000.idx capture/vtd0000.vd capture/vtd0001.idx capture/vtd0001.vd; do
  [ -f "$c/$f" ] || { echo "missing $f"; exit 1; }
done
[ "$(cat "$c/vantor/vantor.drv")" = "$(printf 'c\n2\n###')" ] || { echo "drive list differs"; exit 1; }
[ "$(stat -c %s "$c/capture/vtd0001.vd")" = $((0x1FF00000)) ] || { echo "data page size"; exit 1; }
# Reserved: the blocks on disk cover the file.
blocks=$(stat -c %b "$c/capture/vtd0001.vd"); bsize=$(stat -c %B "$c/capture/vtd0001.vd")
[ $((blocks * bsize)) -ge $((0x1FF00000)) ] || { echo "data page is sparse"; exit 1; }
before=$(cd "$c" && find . -type f -printf '%p %s %T@\n' | sort)
bash "$script" "$dir" >/dev/null
after=$(cd "$c" && find . -type f -printf '%p %s %T@\n' | sort)
[ "$before" = "$after" ] || { echo "a second run changed the store"; exit 1; }
# A fresh recorder records into it without any repair.
# Standard input stays open until the first frame is taken (or 60 s), so a slow start still records.
(cd "$dir" && (for _ in $(seq 600); do grep -q '^Q ' "$dir/record.out" 2>/dev/null && break; sleep 0.1; done; sleep 0.5) \
  | env -u DVR_DRIVES STORE_TOOL_LOG="$dir/vantor.log" "$tool" record 0 > "$dir/record.out")
grep -q '^Q ' "$dir/record.out" || { echo "nothing recorded"; exit 1; }
# A new store holds no frame for the times to decide: its first start says nothing of lost state.
[ -f "$dir/vantor.log" ] || { echo "the store's start wrote no log"; exit 1; }
if grep -q "saved state is not taken" "$dir/vantor.log"; then echo "a new store taken as one whose state was lost"; exit 1; fi
python3 "$oracle" check "$dir"
