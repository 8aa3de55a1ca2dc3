#!/usr/bin/env python3
"""Independent reader of the recording store's files, written from their byte tables alone.

  store_oracle.py ring TOOL    lays out a small store, lets TOOL record a ring scenario, checks it
  store_oracle.py crash TOOL   records with TOOL, kills it with SIGKILL at varied moments, restarts
                               it, and checks that nothing recorded was lost, corrupted or overwritten
                               beyond the frames still queued at each kill
  store_oracle.py check DIR    checks the store of a data directory
  store_oracle.py check-recorded DIR   the same for frames a camera recorded (any payload)
"""
import os
import random
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PAGE_INDEX_SIZE = 0x300000
PAGE_DATA_SIZE = 0x1FF00000
DATA_LIMIT = 0x1FEFFFFA
MAX_STORED = 0x1FFFC
DTE_SIZE = 0x140000
SLOT_FREE = 0x63
QUEUE_ROOM = 18


class StoreError(Exception):
    pass


def fail(msg):
    raise StoreError(msg)


def drive_path(root, system_path):
    # "c:/rest" -> <root>/c/rest
    return os.path.join(root, system_path[0].lower(), system_path[3:])


def buffered_lines(text):
    """Lines as a 63-byte line buffer delivers them: at most 62 characters each."""
    pos = 0
    while pos < len(text):
        end = pos
        while end < len(text) and end - pos < 62:
            end += 1
            if text[end - 1] == "\n":
                break
        yield text[pos:end]
        pos = end


def atoi(s):
    s = s.lstrip(" \t\r\n\v\f")
    sign, i = 1, 0
    if s[:1] in "+-" and s[:1]:
        sign = -1 if s[0] == "-" else 1
        i = 1
    v = 0
    while i < len(s) and s[i].isdigit():
        v = v * 10 + int(s[i])
        i += 1
    return sign * v


def parse_drive_list(text):
    drives = []
    lines = buffered_lines(text)
    while True:
        letter = next(lines, None)
        if letter is None or letter.startswith("#"):
            break
        count = next(lines, None)
        if count is None or count.startswith("#"):
            break
        l = letter[0].lower()
        n = atoi(count)
        if not ("a" <= l <= "z") or any(d[0] == l for d in drives) or n < 1 or len(drives) >= 16:
            continue
        drives.append((l, min(n, 512)))
    return drives


def read(path):
    with open(path, "rb") as f:
        return f.read()


def decode_record(b):
    (inp, key, tail, year, month, day, hour, minute, second, r1, offset, tick, width, height,
     r2) = struct.unpack("<BB4sHBBBBB3sIHHHH", b)
    return dict(input=inp, key=key, tail=tail, date=(year, month, day), time=(hour, minute, second),
                reserved=(r1, r2), offset=offset, width=width, height=height)


def date_key(d):
    return (d[0] << 16) | (d[1] << 8) | d[2]


def full_time(rec):
    h, m, s = rec["time"]
    return (date_key(rec["date"]) << 24) | (h << 16) | (m << 8) | s


def check_payload(p):
    """Our test frames: "FMPG", 198 motion bytes, serial u64, filler, CRC-32 at the end."""
    if len(p) < 218 or p[:4] != b"FMPG":
        fail("payload does not start with FMPG")
    if zlib.crc32(p[:-4]) & 0xFFFFFFFF != struct.unpack("<I", p[-4:])[0]:
        fail("payload checksum mismatch")
    return struct.unpack("<Q", p[202:210])[0]


MARKER_HEAD = struct.Struct("<4sIQBBH28sI")


def check_marker(root, drives):
    """The save marker, when there is one, names every state file with the size and CRC-32 of what it
    holds, and no save left a new file waiting beside an old one. Returns whether it says the stop
    saved everything (None without a marker: a store of an older build)."""
    names = ["c:/vantor/vantor.idx", "c:/vantor/vantor.dte"] + ["%s:/capture/master.hcp" % l for l, _ in drives]
    for name in names:
        if os.path.exists(drive_path(root, name) + ".new"):
            fail("%s.new is left beside %s" % (name, name))
    path = drive_path(root, "c:/vantor/vantor.sav")
    if not os.path.exists(path):
        return None
    m = read(path)
    if len(m) < MARKER_HEAD.size + 4 or zlib.crc32(m[:-4]) & 0xFFFFFFFF != struct.unpack("<I", m[-4:])[0]:
        fail("vantor.sav is damaged")
    magic, version, _, flags, _, _, _, count = MARKER_HEAD.unpack(m[:MARKER_HEAD.size])
    if magic != b"VSAV" or version != 1:
        fail("vantor.sav is not a save marker")
    at, named = MARKER_HEAD.size, {}
    for _ in range(count):
        n = m[at]
        name = m[at + 1:at + 1 + n].decode("latin-1")
        named[name] = struct.unpack("<II", m[at + 1 + n:at + 9 + n])
        at += 9 + n
    if at != len(m) - 4:
        fail("vantor.sav has %d bytes after its entries" % (len(m) - 4 - at))
    for name in names:
        if name not in named:
            fail("vantor.sav does not name %s" % name)
        content = read(drive_path(root, name))
        if (len(content), zlib.crc32(content) & 0xFFFFFFFF) != named[name]:
            fail("%s is not what vantor.sav names" % name)
    return bool(flags & 1)


def check_store(data_dir, recorded=False, times=True):
    """Checks every invariant of the store in data_dir; returns the frames in ring order, oldest first.
    recorded: the frames are a camera's, not the tests' own: their payloads carry no serial.
    times: record times never go back (False for a recording whose clock was set back)."""
    root = os.path.join(data_dir, "drives")
    drives = parse_drive_list(read(drive_path(root, "c:/vantor/vantor.drv")).decode("latin-1"))
    if not drives:
        fail("no drives")
    clean = check_marker(root, drives)
    counters = []
    for letter, pages in drives:
        m = read(drive_path(root, "%s:/capture/master.hcp" % letter))
        if len(m) != 2048:
            fail("master.hcp of %s has %d bytes" % (letter, len(m)))
        counters.append(struct.unpack("<512I", m))
    idx = read(drive_path(root, "c:/vantor/vantor.idx"))
    if len(idx) != 16:
        fail("vantor.idx has %d bytes" % len(idx))
    wdrive, reserved, page_a, page_b, low16, woffset, wframe = struct.unpack("<BBHHHII", idx)
    if reserved != 0 or page_a != page_b or low16 != (wframe & 0xFFFF):
        fail("vantor.idx groups disagree: %r" % (idx,))
    if wdrive >= len(drives) or page_b >= drives[wdrive][1]:
        fail("write position outside the drive list")
    if wframe != counters[wdrive][page_b]:
        fail("write position frame %d but the page counter is %d" % (wframe, counters[wdrive][page_b]))
    dte = read(drive_path(root, "c:/vantor/vantor.dte"))
    if len(dte) != DTE_SIZE:
        fail("vantor.dte has %d bytes" % len(dte))

    def slots_of(d, p):
        base = ((d * 1024 + p) * 10) * 8
        return [struct.unpack("<HBBHBB", dte[base + 8 * s: base + 8 * s + 8]) for s in range(10)]

    free = (0, 0, 0, 0, SLOT_FREE, 0)
    pages = {}
    for d, (letter, page_count) in enumerate(drives):
        for p in range(page_count):
            c = counters[d][p]
            frames = []
            if c:
                ix = read(drive_path(root, "%s:/capture/vtd%04d.idx" % (letter, p)))
                if len(ix) < c * 28:
                    fail("%s page %d counts %d frames, its index file holds %d" % (letter, p, c, len(ix) // 28))
                with open(drive_path(root, "%s:/capture/vtd%04d.vd" % (letter, p)), "rb") as vd:
                    expected = None
                    last = -1
                    for k in range(c):
                        rec = decode_record(ix[k * 28:(k + 1) * 28])
                        where = "%s page %d frame %d" % (letter, p, k)
                        if expected is not None and rec["offset"] != expected:
                            fail("%s: block at %d, chain expects %d" % (where, rec["offset"], expected))
                        if rec["reserved"] != (b"\0\0\0", 0):
                            fail("%s: reserved bytes not zero" % where)
                        h, mi, s = rec["time"]
                        y, mo, da = rec["date"]
                        if h > 23 or mi > 59 or s > 59 or mo > 11 or not 1 <= da <= 31:
                            fail("%s: impossible time %r %r" % (where, rec["date"], rec["time"]))
                        if times and full_time(rec) < last:
                            fail("%s: time goes back" % where)
                        last = full_time(rec)
                        vd.seek(rec["offset"])
                        (length,) = struct.unpack("<I", vd.read(4))
                        if not 1 <= length <= MAX_STORED or rec["offset"] + length > DATA_LIMIT:
                            fail("%s: block length %d at %d" % (where, length, rec["offset"]))
                        block = vd.read(length)
                        if recorded:
                            if len(block) != length or block[:4] != b"FMPG":
                                fail("%s: block of %d bytes is not a stored frame" % (where, length))
                            serial = None
                        else:
                            serial = check_payload(block)
                        expected = rec["offset"] + 4 + length
                        frames.append(dict(serial=serial, time=last, date=rec["date"], where=where,
                                           record=ix[k * 28:(k + 1) * 28], crc=zlib.crc32(block)))
                if (d, p) == (wdrive, page_b) and woffset != expected:
                    fail("write position offset %d, the page's last block ends at %d" % (woffset, expected))
            # Date slots: the page's distinct days in order of first appearance, at most ten.
            days = []
            for f in frames:
                if f["date"] not in days:
                    days.append(f["date"])
            want = [(y, mo, da, 0, 0, 0) for (y, mo, da) in days[:10]]
            want += [free] * (10 - len(want))
            if slots_of(d, p) != want:
                fail("%s page %d date slots %r, records say %r" % (letter, p, slots_of(d, p), want))
            pages[(d, p)] = frames
    # Slots of pages outside the drive list are never used.
    for d in range(16):
        for p in range(1024):
            if d < len(drives) and p < drives[d][1]:
                continue
            if slots_of(d, p) != [free] * 10:
                fail("date slots of drive index %d page %d are used" % (d, p))
    # Ring order: from the page after the write position round to the write page.
    order = [(d, p) for d, (_, n) in enumerate(drives) for p in range(n)]
    at = order.index((wdrive, page_b))
    ring = []
    for key in order[at + 1:] + order[:at + 1]:
        ring.extend(pages[key])
    for a, b in zip(ring, ring[1:]):
        if (not recorded and b["serial"] <= a["serial"]) or (times and b["time"] < a["time"]):
            fail("ring order broken between %s (serial %s) and %s (serial %s)" %
                 (a["where"], a["serial"], b["where"], b["serial"]))
    return ring, dict(drives=drives, counters=counters, position=(wdrive, page_b, wframe, woffset), clean=clean)


def make_sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def lay_out(data_dir, drives, position=None):
    root = os.path.join(data_dir, "drives")
    text = ""
    for letter, pages in drives:
        for p in range(pages):
            make_sparse(drive_path(root, "%s:/capture/vtd%04d.idx" % (letter, p)), PAGE_INDEX_SIZE)
            make_sparse(drive_path(root, "%s:/capture/vtd%04d.vd" % (letter, p)), PAGE_DATA_SIZE)
        text += "%s\n%d\n" % (letter, pages)
    os.makedirs(drive_path(root, "c:/vantor"), exist_ok=True)
    with open(drive_path(root, "c:/vantor/vantor.drv"), "w") as f:
        f.write(text + "###\n")
    if position:
        d, p, k, o = position
        with open(drive_path(root, "c:/vantor/vantor.idx"), "wb") as f:
            f.write(struct.pack("<BBHHHII", d, 0, p, p, k & 0xFFFF, o, k))


def child_env():
    env = dict(os.environ)
    env.pop("DVR_DRIVES", None)
    return env


def run_ring(tool):
    with tempfile.TemporaryDirectory(prefix="store-ring-") as data_dir:
        lay_out(data_dir, [("c", 2), ("d", 1)])
        r = subprocess.run([tool, "ring"], cwd=data_dir, env=child_env(), timeout=240)
        if r.returncode != 0:
            fail("store_tool ring ended with %d" % r.returncode)
        ring, state = check_store(data_dir)
        # What the scenario must leave: the wrap cleared the first page's older frames.
        serials = [f["serial"] for f in ring]
        if serials != list(range(21, 53)):
            fail("frames in ring order %r" % serials)
        if state["counters"][0][1] != 0 or state["counters"][1][0] != 4:
            fail("page counters %r %r" % (state["counters"][0][:2], state["counters"][1][:1]))
        if state["position"][:3] != (0, 0, 28):
            fail("write position %r" % (state["position"],))
        if state["clean"] is not True:
            fail("the last stop's save marker does not say it saved everything")
        print("ring: %d frames checked" % len(ring))


def read_lines(proc, until, lines):
    """Collects the child's lines until the deadline (or its end)."""
    buf = b""
    fd = proc.stdout.fileno()
    while True:
        left = until - time.monotonic()
        if left <= 0:
            break
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        buf += chunk
        *done, buf = buf.split(b"\n")
        lines.extend(l.decode() for l in done)
    return buf


def record_and_kill(tool, data_dir, args, hold, last, stderr=None, env=None):
    """Runs `TOOL record ARGS...` until it has taken a frame, lets it record `hold` seconds more and
    kills it with SIGKILL, or ends it cleanly when last: its output lines and the moment of the end
    (monotonic, ms)."""
    proc = subprocess.Popen([tool, "record"] + args, cwd=data_dir, env=dict(child_env(), **(env or {})),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr)
    lines = []
    deadline = time.monotonic() + 60
    while not any(l.startswith("Q") for l in lines) and time.monotonic() < deadline and proc.poll() is None:
        read_lines(proc, time.monotonic() + 0.02, lines)
    read_lines(proc, time.monotonic() + hold, lines)
    ended_ms = time.monotonic() * 1000
    if last:
        proc.stdin.close()
    else:
        os.kill(proc.pid, signal.SIGKILL)
    tail = read_lines(proc, time.monotonic() + 120, lines)
    code = proc.wait(timeout=120)
    if tail:
        lines.append(tail.decode())  # a line cut by the kill
    if last and (code != 0 or "END" not in lines):
        fail("the last run did not stop cleanly (%d)" % code)
    return lines, ended_ms


def run_crash(tool):
    rng = random.Random(20240315)
    runs = 9
    with tempfile.TemporaryDirectory(prefix="store-crash-") as data_dir:
        # Recording starts 2 MB before the end of the last page, so the ring wraps early on.
        lay_out(data_dir, [("c", 2)], position=(0, 1, 0, DATA_LIMIT - 2000000))
        logs = []
        for run in range(runs):
            lines, _ = record_and_kill(tool, data_dir, [str(run)], rng.uniform(0.05, 0.9), run == runs - 1)
            logs.append(lines)
        ring, _ = check_store(data_dir)
        stored = {}
        for f in ring:
            stored.setdefault(f["serial"] // 1000000, []).append(f["serial"])
        for run, lines in enumerate(logs):
            tried = [int(l[2:]) for l in lines if l.startswith("T ") and l[2:].isdigit()]
            dropped = {int(l[2:]) for l in lines if l.startswith("D ") and l[2:].isdigit()}
            taken = [int(l.split()[1]) for l in lines if l.startswith("Q ") and len(l.split()) == 3]
            sequence = [s for s in tried if s not in dropped]
            got = stored.get(run, [])
            if got != sequence[:len(got)]:
                fail("run %d: stored frames are not the frames handed over, in order" % run)
            missing = len(taken) - len([s for s in got if s in set(taken)])
            limit = 0 if run == runs - 1 else QUEUE_ROOM
            if missing > limit:
                fail("run %d: %d frames taken by the store are missing (at most %d may be)" %
                     (run, missing, limit))
            print("run %d: %d taken, %d stored, %d lost at the kill" % (run, len(taken), len(got), missing))
        print("crash: %d frames checked" % len(ring))


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("ring", "crash", "check", "check-recorded"):
        print(__doc__)
        return 2
    try:
        if sys.argv[1] == "ring":
            run_ring(sys.argv[2])
        elif sys.argv[1] == "crash":
            run_crash(sys.argv[2])
        else:
            ring, _ = check_store(sys.argv[2], sys.argv[1] == "check-recorded")
            print("%d frames checked" % len(ring))
    except StoreError as e:
        print("store check failed: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
