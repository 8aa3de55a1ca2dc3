#!/usr/bin/env python3
"""The real recorder while its system clock steps and its monotonic clock runs true (libfaketime,
re-reading the clock's offset from a file at every call). The store is a ring of three small pages
(DVR_STORE_PAGE_LIMIT) on drive c whose earlier pass was recorded in the minutes before; the write
page is close to its end, so the ring wraps a few seconds after the start. Four test-board cameras
record. Each row steps the clock at moments set by the page moves, stops the recorder by SIGTERM
or SIGKILL and starts it again, as many times as the row says. After every stop the frames
recorded so far are compared, record and bytes, with what was there after the stop before: none
may be overwritten or hidden (not counted, or placed in the ring before frames of the earlier
pass), and each start resumes right after the newest of them. The store checks out after every
SIGTERM.

  dvr_clock_steps.py DVR SEND_KEY DATA_DIR
"""
import glob
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvr_run  # noqa: E402
import store_faults  # noqa: E402
import store_oracle  # noqa: E402
from store_oracle import DATA_LIMIT, DTE_SIZE, MAX_STORED, SLOT_FREE  # noqa: E402

PAGES = 3
# Pages of about 18 s of recording: no row goes round the whole ring.
PAGE_LIMIT = 6000000
ROOM = 3000000  # bytes left on the write page at the start
CAMERAS = 4
AUTOEXEC = ("set global global startmode int 1\naddcard Null nb\n" +
            "".join("addcamera nb %d cam%d 25\n" % (i, i + 1) for i in range(CAMERAS)) + "start\n")
RESTART_FRAMES = 300  # frames a start records before its stop
WAIT_LIMIT = 60.0  # for any event of a run
POLL = 0.05


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1") + glob.glob("/usr/lib/faketime/libfaketimeMT.so.1"))
    return found[0] if found else None


class Clock:
    """The offset of the recorder's system clock, in a file libfaketime reads at every call."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "clock-offset")
        self.set("+0")

    def set(self, offset):
        # Replaced whole, so no read sees half a line.
        with open(self.path + ".new", "w") as f:
            f.write(offset + "\n")
        os.rename(self.path + ".new", self.path)

    def env(self, library):
        asan = os.environ.get("ASAN_OPTIONS", "")
        return {"LD_PRELOAD": library, "FAKETIME_TIMESTAMP_FILE": self.path, "FAKETIME_NO_CACHE": "1",
                "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                # The preloaded library comes before the sanitizer's runtime.
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


PROBE = r"""
import os, sys, time
r0, m0 = time.time(), time.monotonic()
with open(sys.argv[1] + ".new", "w") as f:
    f.write("-600\n")
os.rename(sys.argv[1] + ".new", sys.argv[1])
print(time.time() - r0, time.monotonic() - m0)
"""


def clock_problem(library, folder):
    """Why libfaketime cannot step the clock as the test needs; None when it can."""
    if library is None:
        return "libfaketime is not installed (scripts/deps.sh installs it)"
    clock = Clock(folder)
    env = dict(os.environ, **clock.env(library))
    out = subprocess.run([sys.executable, "-c", PROBE, clock.path], env=env, capture_output=True, text=True)
    try:
        real, mono = (float(x) for x in out.stdout.split())
    except ValueError:
        return "the clock probe failed: %s" % out.stderr[-300:]
    if not -605 < real < -595 or not 0 <= mono < 5:
        return "libfaketime moved the system clock by %.1f s and the monotonic clock by %.1f s" % (real, mono)
    return None


# ---- The store of the earlier pass --------------------------------------------------------------

def local_fields(t):
    tm = time.localtime(t)
    return (tm.tm_year - 1900, tm.tm_mon - 1, tm.tm_mday), (tm.tm_hour, tm.tm_min, tm.tm_sec)


def craft_store(work, rng, page_limit=PAGE_LIMIT, room=ROOM, cameras=CAMERAS):
    """Pages 0, 1, 2 each recorded for three minutes, one after the other, in the nine minutes before
    now, the first two full; page 2 ends `room` bytes before its end and is the saved write page. The
    records, by page and frame, and the saved write position (page, frame, offset)."""
    store_oracle.lay_out(work, [("c", PAGES)])
    root = os.path.join(work, "drives")
    now, mono = time.time(), time.monotonic()
    crafted = {}
    dte = bytearray(struct.pack("<HBBHBB", 0, 0, 0, 0, SLOT_FREE, 0) * (DTE_SIZE // 8))
    serial = 0
    counters = []
    for p in range(PAGES):
        lengths, used = [], 0
        while True:
            n = rng.randint(1000, 4000)
            if used + 4 + n > (page_limit if p < PAGES - 1 else page_limit - room):
                break
            lengths.append(n)
            used += 4 + n
        counters.append(len(lengths))
        offset = 0
        days = []
        with open(os.path.join(root, "c", "capture", "vtd%04d.idx" % p), "r+b") as ix, \
                open(os.path.join(root, "c", "capture", "vtd%04d.vd" % p), "r+b") as vd:
            for k, n in enumerate(lengths):
                t = now - 540 + 180 * p + k * 175.0 / len(lengths)
                date, hms = local_fields(t)
                tick = int((mono - (now - t)) * 1000) & 0xFFFF
                rec = store_faults.RECORD.pack(k % cameras, 1, b"\0\0\0" + bytes([0x31 + k % cameras]), *date, *hms,
                                               b"\0\0\0", offset, tick, 352, 288, 0)
                ix.seek(k * 28)
                ix.write(rec)
                vd.seek(offset)
                vd.write(struct.pack("<I", n) + store_faults.payload(n, serial))
                crafted[(p, k)] = rec
                if date not in days:
                    days.append(date)
                offset += 4 + n
                serial += 1
        for s, day in enumerate(days[:10]):
            at = (p * 10 + s) * 8
            dte[at:at + 8] = struct.pack("<HBBHBB", *day, 0, 0, 0)
    with open(os.path.join(root, "c", "capture", "master.hcp"), "wb") as f:
        f.write(struct.pack("<512I", *(counters + [0] * (512 - PAGES))))
    with open(os.path.join(root, "c", "vantor", "vantor.idx"), "wb") as f:
        f.write(struct.pack("<BBHHHII", 0, 0, PAGES - 1, PAGES - 1, counters[-1] & 0xFFFF, offset, counters[-1]))
    with open(os.path.join(root, "c", "vantor", "vantor.dte"), "wb") as f:
        f.write(dte)
    return crafted, (PAGES - 1, counters[-1], offset)


# ---- Reading what was recorded ------------------------------------------------------------------

class Walk:
    """The frames recorded since the earlier pass, in the order written: from the saved write
    position along the chain of blocks, and into the next page's first frame only where the frame
    did not fit the page before. Advances as the recorder writes."""

    def __init__(self, work, crafted, start, page_limit=PAGE_LIMIT):
        self.work, self.crafted, self.page_limit = work, crafted, page_limit
        self.page, self.frame, self.offset = start
        self.entered = {self.page}
        self.frames = []  # (page, frame, record bytes, block offset, block length)
        self.moves = []  # when each page move was first seen (monotonic)

    def files(self, p):
        base = os.path.join(self.work, "drives", "c", "capture", "vtd%04d" % p)
        return base + ".idx", base + ".vd"

    def block_length(self, p, offset):
        with open(self.files(p)[1], "rb") as vd:
            vd.seek(offset)
            head = vd.read(8)
        if len(head) < 8 or head[4:8] != b"FMPG":
            return None
        (n,) = struct.unpack("<I", head[:4])
        return n if 1 <= n <= MAX_STORED and offset + n <= DATA_LIMIT else None

    def record(self, p, k):
        with open(self.files(p)[0], "rb") as ix:
            ix.seek(k * 28)
            return ix.read(28)

    def frame_at(self, p, k, offset):
        """(record, length) of a new frame k of page p whose block is at offset, else None."""
        rec = self.record(p, k)
        if len(rec) < 28 or rec == bytes(28) or self.crafted.get((p, k)) == rec:
            return None
        if store_oracle.decode_record(rec)["offset"] != offset:
            return None
        n = self.block_length(p, offset)
        return None if n is None else (rec, n)

    def advance(self):
        while True:
            got = self.frame_at(self.page, self.frame, self.offset)
            if got is not None:
                rec, n = got
                self.frames.append((self.page, self.frame, rec, self.offset, n))
                self.frame += 1
                self.offset += 4 + n
                continue
            nxt = (self.page + 1) % PAGES
            if nxt in self.entered:
                return
            got = self.frame_at(nxt, 0, 0)
            if got is None or self.offset + got[1] <= self.page_limit:
                return
            self.entered.add(nxt)
            self.moves.append(time.monotonic())
            self.page, self.frame, self.offset = nxt, 0, 0

    def end(self):
        return self.frames[-1][3] + 4 + self.frames[-1][4] if self.frames else self.offset


def snapshot(work, crafted, start, page_limit=PAGE_LIMIT):
    """The recorded frames, each as (page, frame, record, CRC-32 of its block)."""
    walk = Walk(work, crafted, start, page_limit)
    walk.advance()
    return [(p, k, rec, block_crc(work, p, off, n)) for p, k, rec, off, n in walk.frames]


def block_crc(work, p, offset, n):
    with open(os.path.join(work, "drives", "c", "capture", "vtd%04d.vd" % p), "rb") as vd:
        vd.seek(offset)
        return zlib.crc32(vd.read(4 + n))


def saved_counters(work):
    try:
        with open(os.path.join(work, "drives", "c", "capture", "master.hcp"), "rb") as f:
            return struct.unpack("<512I", f.read())[:PAGES]
    except (OSError, struct.error):
        return None


def frame_now(work, p, k):
    """(record, CRC-32 of the block it names) of frame k of page p as it is now."""
    with open(os.path.join(work, "drives", "c", "capture", "vtd%04d.idx" % p), "rb") as ix:
        ix.seek(k * 28)
        rec = ix.read(28)
    if len(rec) < 28:
        return None
    offset = store_oracle.decode_record(rec)["offset"]
    with open(os.path.join(work, "drives", "c", "capture", "vtd%04d.vd" % p), "rb") as vd:
        vd.seek(offset)
        head = vd.read(4)
    if len(head) < 4 or not 1 <= struct.unpack("<I", head)[0] <= MAX_STORED:
        return rec, None
    return rec, block_crc(work, p, offset, struct.unpack("<I", head)[0])


def saved_position(work):
    try:
        with open(os.path.join(work, "drives", "c", "vantor", "vantor.idx"), "rb") as f:
            _, _, _, page, _, _, frame = struct.unpack("<BBHHHII", f.read())
        return page, frame
    except (OSError, struct.error):
        return None


def ring_order(work):
    """The listed frames, (page, frame), oldest first: from the page after the saved write page
    round to it."""
    counters, position = saved_counters(work), saved_position(work)
    if counters is None or position is None or position[0] >= PAGES:
        return []
    pages = [(position[0] + 1 + i) % PAGES for i in range(PAGES)]
    return [(p, k) for p in pages for k in range(counters[p])]


def compare(work, before, crafted):
    """(overwritten, hidden) of the frames of `before`: changed in their place, or intact but not
    listed, or listed before a frame of the earlier pass, which the ring overwrites after them."""
    order = ring_order(work)
    rank = {key: i for i, key in enumerate(order)}
    last_old = max([i for i, key in enumerate(order) if key in crafted and frame_now(work, *key)[0] == crafted[key]],
                   default=-1)
    overwritten = hidden = 0
    for p, k, rec, crc in before:
        if frame_now(work, p, k) != (rec, crc):
            overwritten += 1
        else:
            hidden += rank.get((p, k), -1) < last_old or (p, k) not in rank
    return overwritten, hidden


# ---- The rows -----------------------------------------------------------------------------------
# A run: the clock's offset at its start (None: as it is), then its events, each (trigger, value,
# action). Triggers: "left" (the estimated seconds before the next page move), "moved" (seconds
# after the next page move), "after" (seconds after the event before), "frames" (frames this run
# has recorded).
# Actions: a clock offset for libfaketime, or "TERM" / "KILL", which end the run.

def restart(offset=None):
    return (offset, [("frames", RESTART_FRAMES, "TERM")])


CASES = [
    ("10 min back 1.3 s before the wrap, SIGTERM 3 s later",
     [(None, [("left", 1.3, "-600"), ("after", 3, "TERM")]), restart()]),
    ("10 min back 1.3 s before the wrap, kill -9 3 s later",
     [(None, [("left", 1.3, "-600"), ("after", 3, "KILL")]), restart()]),
    ("2 h back 0.7 s after the wrap, SIGTERM 3 s later",
     [(None, [("moved", 0.7, "-7200"), ("after", 3, "TERM")]), restart()]),
    ("2 h back 0.7 s after the wrap, kill -9 20 s later",
     [(None, [("moved", 0.7, "-7200"), ("after", 20, "KILL")]), restart()]),
    ("2 h ahead for the page after the wrap, corrected 1 s into the next, SIGTERM 3 s later",
     [(None, [("moved", 0, "+7200"), ("moved", 1, "+0"), ("after", 3, "TERM")]), restart()]),
    ("10 min back while stopped after the wrap, then two starts",
     [(None, [("moved", 2, "TERM")]), restart("-600"), restart()]),
]


class Run:
    """One start of the recorder and its events; what it saw of them."""

    def __init__(self, rec, clock, library, walk):
        self.rec, self.clock, self.library, self.walk = rec, clock, library, walk
        self.history = []  # (monotonic, bytes recorded)
        self.notes = []

    def bytes_recorded(self):
        return sum(4 + f[4] for f in self.walk.frames)

    def seconds_left(self):
        """Estimated seconds until the frame that does not fit the write page, or None."""
        now = time.monotonic()
        self.history.append((now, self.bytes_recorded()))
        old = [h for h in self.history if h[0] <= now - 1.5]
        if not old:
            return None
        rate = (self.history[-1][1] - old[-1][1]) / (now - old[-1][0])
        return (PAGE_LIMIT - self.walk.end()) / rate if rate > 0 else None

    def wait(self, trigger, value, since, frames_before):
        moves = len(self.walk.moves)
        deadline = time.monotonic() + WAIT_LIMIT + (value if trigger in ("after", "moved") else 0)
        counted = sum(saved_counters(self.walk.work) or ())
        while time.monotonic() < deadline and self.rec.running():
            self.walk.advance()
            now = time.monotonic()
            if trigger == "after" and now >= since + value:
                return True
            if trigger == "moved" and len(self.walk.moves) > moves and now >= self.walk.moves[moves] + value:
                return True
            if trigger == "left":
                left = self.seconds_left()
                if left is not None and left <= value:
                    return True
            # Frames stored elsewhere are counted too, by their saved counters, with room for
            # the frames a start finds after the last save.
            if trigger == "frames" and (len(self.walk.frames) - frames_before >= value or
                                        sum(saved_counters(self.walk.work) or ()) >= counted + 2 * value):
                return True
            time.sleep(POLL)
        return False

    def play(self, offset, events):
        """Runs the events; the problems met."""
        problems = []
        if offset is not None:
            self.clock.set(offset)
        self.rec.start(dict(self.clock.env(self.library), DVR_STORE_PAGE_LIMIT=str(PAGE_LIMIT)))
        frames_before = len(self.walk.frames)
        since = time.monotonic()
        steps = []
        for trigger, value, action in events:
            if not self.wait(trigger, value, since, frames_before):
                problems.append("%s %s: %s" % (trigger, value, "the recorder ended" if not self.rec.running()
                                               else "not seen in %.0f s" % WAIT_LIMIT))
                if not self.rec.running():
                    return problems
            since = time.monotonic()
            if action == "KILL":
                self.rec.kill()
            elif action == "TERM":
                code = self.rec.stop()
                if code != 0:
                    problems.append("SIGTERM: exit status %s" % code)
            else:
                self.clock.set(action)
                steps.append((since, action))
        self.walk.advance()
        for at, action in steps:
            if self.walk.moves:
                move = min(self.walk.moves, key=lambda m: abs(at - m))
                self.notes.append("%s at %+.1f s from a page move" % (action, at - move))
        return problems


def run_case(dvr, send_key, data, template, index, name, runs):
    rng = random.Random(1000 + index)
    rec = dvr_run.Recorder(dvr, data)
    library = faketime_library()
    problems, summary = [], []
    try:
        crafted, start = craft_store(rec.dir, rng)
        clock = Clock(rec.dir)
        rec.write("autoexec.vtd", AUTOEXEC)
        before = []
        for r, (offset, events) in enumerate(runs):
            # Each start follows the frames recorded before it from where the fixture began.
            run = Run(rec, clock, library, Walk(rec.dir, crafted, start))
            run.walk.advance()
            said = run.play(offset, events)
            stop = events[-1][2]
            after = snapshot(rec.dir, crafted, start)
            overwritten, hidden = compare(rec.dir, before, crafted)
            if before and (after[:len(before)] != before or len(after) <= len(before)):
                said.append("the start did not resume after page %d frame %d, the newest frame before it; its stop "
                            "saved page %s frame %s" % (before[-1][:2] + (saved_position(rec.dir) or ("?", "?"))))
            if overwritten or hidden:
                said.append("frames recorded before: %d overwritten, %d hidden" % (overwritten, hidden))
            if stop == "TERM":
                try:
                    store_oracle.check_store(rec.dir, recorded=True, times=False)
                except (store_oracle.StoreError, OSError, ValueError) as e:
                    said.append("store check: %s" % e)
                _, unlisted = compare(rec.dir, after[len(before):], crafted)
                if unlisted and after[:len(before)] == before:
                    said.append("%d frames of this run are not counted after its stop" % unlisted)
            problems += ["start %d: %s" % (r + 1, p) for p in said]
            summary.append("%s %d->%d%s" % (stop, len(before), len(after),
                                            "".join(" (%s)" % n for n in run.notes)))
            before = after
        if problems:
            lines = [l for l in rec.log().splitlines() if "resumes" in l or "Page " in l or "refused" in l]
            problems += ["log: " + l for l in lines[-8:]]
        return "%-82s %s" % (name, ", ".join(summary)), problems
    finally:
        rec.close()


def main():
    if len(sys.argv) == 4:
        with tempfile.TemporaryDirectory(prefix="dvr-clock-") as folder:
            why = clock_problem(faketime_library(), folder)
        if why:
            print(why)
            return 1
    return dvr_run.run_table(__doc__, CASES, run_case, workers=2)


if __name__ == "__main__":
    sys.exit(main())
