#!/usr/bin/env python3
"""Oracle of the playback engine's day tables, written from the loading rules and byte layouts alone.

  playback_oracle.py TOOL

Writes the page files of a known day (two pages; frames of the day before and after; a frame at
00:00:00; a record with hour 30; a gap from 08:30:12 to 09:30:05; more than one 4096-record chunk),
lets TOOL load the day, and compares the day block, the day counts and the per-input counts with
the ones computed here, byte for byte.
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import store_oracle as so  # noqa: E402

DAY = (124, 2, 15)        # 15 March 2024: years since 1900, month 0-11, day
BEFORE = (124, 2, 14)
AFTER = (124, 2, 16)
BLOCK_SIZE = 35816
COUNTS_SIZE = 5856


def record(date, h, m, s, inp, offset):
    tail = b"cam" + bytes([ord("A") + inp % 26])
    return struct.pack("<BB4sHBBBBB3sIHHHH", inp, 1, tail, date[0], date[1], date[2], h, m, s, b"\0\0\0",
                       offset, 0, 352, 288, 0)


def write_page(root, page, frames):
    """frames: (date, h, m, s, input); blocks of 300 bytes chained from offset 0."""
    idx = bytearray()
    data = bytearray()
    for (date, h, m, s, inp) in frames:
        off = len(data)
        payload = b"FMPG" + bytes(296)
        data += struct.pack("<I", len(payload)) + payload
        idx += record(date, h, m, s, inp, off)
    with open(so.drive_path(root, "c:/capture/vtd%04d.idx" % page), "r+b") as f:
        f.write(idx)
    with open(so.drive_path(root, "c:/capture/vtd%04d.vd" % page), "r+b") as f:
        f.write(data)
    return len(frames), len(data)


def day_frames():
    page1 = []
    # A first chunk wholly of the day before, then the rest of the day before.
    for i in range(4100):
        t = 23 * 3600 + i % 3600
        page1.append((BEFORE, t // 3600, t // 60 % 60, t % 60, i % 3))
    page1 += [(DAY, 0, 0, 0, 0), (DAY, 0, 0, 0, 1), (DAY, 0, 0, 5, 2), (DAY, 30, 0, 0, 0),
              (DAY, 0, 61, 0, 0), (DAY, 0, 0, 60, 1)]
    for i in range(5000):  # hour 3 in more than one chunk, four inputs
        t = 3 * 3600 + i // 2
        page1.append((DAY, t // 3600, t // 60 % 60, t % 60, i % 4))
        if i == 2500:  # an impossible second inside a minute's frames
            page1.append((DAY, t // 3600, t // 60 % 60, 99, 2))
    page1 += [(DAY, 7, 59, 59, 0), (DAY, 8, 30, 10, 0), (DAY, 8, 30, 11, 1), (DAY, 8, 30, 12, 0)]
    page0 = [(DAY, 9, 30, 5, 1), (DAY, 9, 30, 6, 0), (DAY, 9, 45, 0, 255), (DAY, 10, 0, 0, 3),
             (DAY, 9, 50, 0, 0),  # back into hour 9 after hour 10 (an earlier frame later in the ring)
             (AFTER, 0, 0, 1, 0), (AFTER, 0, 0, 2, 1)]
    return page0, page1


def expected_tables(pages_in_order, date):
    """The loading rules: records of the date only, hour <= 23, minute and second <= 59."""
    block = bytearray(BLOCK_SIZE)
    hours = [dict(frames=0, first=None, ftime=None, last=None, ltime=None) for _ in range(24)]
    minutes = {}
    day = [0] * (24 + 1440)
    inputs = {}
    run_hour = run_minute = None
    q = None
    for (page, frames) in pages_in_order:
        for k, (d, h, m, s, inp) in enumerate(frames):
            if d != date or h > 23 or m > 59 or s > 59:
                continue
            p = (0, page, k)
            t = (h << 16) | (m << 8) | s
            if h != run_hour:
                if run_hour is not None:
                    e = hours[run_hour]
                    if e["ltime"] is None or e["ltime"] < q[1]:
                        e["last"], e["ltime"] = q
                run_hour = h
                e = hours[h]
                if e["ftime"] is None or t < e["ftime"]:
                    e["first"], e["ftime"] = p, t
            hours[h]["frames"] += 1
            day[h] += 1
            day[24 + 60 * h + m] += 1
            if (h, m) != run_minute:
                if run_minute is not None:
                    minutes[run_minute]["last"] = q[0]
                minutes.setdefault((h, m), {})["first"] = p
                run_minute = (h, m)
            c = inputs.setdefault(inp, [0] * (24 + 1440))
            c[h] += 1
            c[24 + 60 * h + m] += 1
            q = (p, t)
    if q is None:
        return 0, block, day, inputs
    hours[run_hour]["last"], hours[run_hour]["ltime"] = q
    minutes[run_minute]["last"] = q[0]

    def pos(p):
        return struct.pack("<BBHI", p[0], 0, p[1], p[2])

    for h, e in enumerate(hours):
        if e["first"] is None:
            continue
        at = 16 + 52 * h
        block[at:at + 4] = struct.pack("<I", e["frames"])
        block[at + 4:at + 12] = pos(e["first"])
        block[at + 20:at + 23] = bytes([e["ftime"] >> 16, (e["ftime"] >> 8) & 255, e["ftime"] & 255])
        block[at + 24:at + 32] = pos(e["last"])
        block[at + 40:at + 43] = bytes([e["ltime"] >> 16, (e["ltime"] >> 8) & 255, e["ltime"] & 255])
    for (h, m), e in minutes.items():
        at = 1256 + 24 * (60 * h + m)
        block[at:at + 8] = pos(e["first"])
        block[at + 12:at + 20] = pos(e["last"])
    return 1, block, day, inputs


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="playback-oracle-") as data_dir:
        so.lay_out(data_dir, [("c", 2)])
        root = os.path.join(data_dir, "drives")
        page0, page1 = day_frames()
        n0, end0 = write_page(root, 0, page0)
        n1, _ = write_page(root, 1, page1)
        counters = [n0, n1] + [0] * 510
        with open(so.drive_path(root, "c:/capture/master.hcp"), "wb") as f:
            f.write(struct.pack("<512I", *counters))
        # Writing at the end of page 0: the ring's oldest page, visited first, is page 1.
        with open(so.drive_path(root, "c:/vantor/vantor.idx"), "wb") as f:
            f.write(struct.pack("<BBHHHII", 0, 0, 0, 0, n0 & 0xFFFF, end0, n0))
        out = os.path.join(data_dir, "tables.bin")
        env = dict(os.environ)
        env.pop("DVR_DRIVES", None)
        r = subprocess.run([tool, "dayload", "2024", "3", "15", out], cwd=data_dir, env=env, timeout=120)
        if r.returncode != 0:
            print("store_tool dayload ended with %d" % r.returncode)
            return 1
        got = open(out, "rb").read()
        result, block, day, inputs = expected_tables([(1, page1), (0, page0)], DAY)
        want = struct.pack("<I", result) + bytes(block) + struct.pack("<%dI" % (24 + 1440), *day)
        for i in range(256):
            want += struct.pack("<%dI" % (24 + 1440), *inputs.get(i, [0] * (24 + 1440)))
        if got == want:
            print("day tables equal: result %d, %d frames of the day" % (result, sum(day[:24])))
            return 0
        for name, a, b in (("result", 0, 4), ("day block", 4, 4 + BLOCK_SIZE),
                           ("day counts", 4 + BLOCK_SIZE, 4 + BLOCK_SIZE + COUNTS_SIZE),
                           ("input counts", 4 + BLOCK_SIZE + COUNTS_SIZE, len(want))):
            if got[a:b] != want[a:b]:
                first = next(i for i in range(b - a) if got[a + i] != want[a + i])
                print("%s differs at byte %d: engine %s, expected %s" %
                      (name, first, got[a + first:a + first + 8].hex(), want[a + first:a + first + 8].hex()))
        return 1


if __name__ == "__main__":
    sys.exit(main())
