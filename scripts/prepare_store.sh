#!/usr/bin/env bash
# Prepares a small recording store in a data directory, so the recorder records out of the box:
# drive c under the drive root DATA_DIR/drives (DVR_DRIVES unset, working directory DATA_DIR) with
# two reserved pages, its page counters, a write position at the ring's start, an empty date table,
# and last the drive list "c:/vantor/vantor.drv". Nothing is done when the drive list exists.
# Usage: prepare_store.sh DATA_DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DATA_DIR" >&2
  exit 2
fi
data=$1
root="$data/drives/c"
list="$root/vantor/vantor.drv"
if [ -e "$list" ]; then
  exit 0
fi
index_size=$((0x300000))    # page index file vtd%04d.idx
data_size=$((0x1FF00000))   # page data file vtd%04d.vd
pages=2
mkdir -p "$root/vantor" "$root/capture"

# Page files are reserved on disk: a sparse file would let the disk fill up while recording.
reserve() {
  local file=$1 size=$2
  if [ -f "$file" ] && [ "$(stat -c %s "$file")" -ge "$size" ]; then
    return 0
  fi
  if ! fallocate -l "$size" "$file" 2>/tmp/prepare_store.$$; then
    echo "Cannot reserve $size bytes for $file: $(cat /tmp/prepare_store.$$)" >&2
    echo "The file system under $root must support fallocate (page files are reserved, never sparse)." >&2
    rm -f /tmp/prepare_store.$$ "$file"
    exit 1
  fi
  rm -f /tmp/prepare_store.$$
}
for ((p = 0; p < pages; p++)); do
  name=$(printf "vtd%04d" "$p")
  reserve "$root/capture/$name.idx" "$index_size"
  reserve "$root/capture/$name.vd" "$data_size"
done

# State files are written under a temporary name and renamed into place.
put() {
  local file=$1
  if [ -e "$file" ]; then
    cat >/dev/null
    return 0
  fi
  cat >"$file.tmp.$$"
  sync "$file.tmp.$$"
  mv -f "$file.tmp.$$" "$file"
}
head -c 2048 /dev/zero | put "$root/capture/master.hcp"   # 512 page counters, all 0
head -c 16 /dev/zero | put "$root/vantor/vantor.idx"      # drive 0, page 0, frame 0, offset 0
# 16 drives x 1024 pages x 10 date slots of 8 bytes, every slot free (state 0x63 in byte 6).
python3 -c 'import sys; sys.stdout.buffer.write(b"\0\0\0\0\0\0\x63\0" * (16 * 1024 * 10))' |
  put "$root/vantor/vantor.dte"
printf 'c\n%d\n###\n' "$pages" | put "$list"
sync "$root/vantor" 2>/dev/null || true
echo "Store prepared: drive c with $pages pages of $((index_size + data_size)) bytes under $data/drives."
