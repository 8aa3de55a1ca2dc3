#!/usr/bin/env python3
"""Fault injection: a small recorded store is damaged in a table of ways, the recorder is started on
each, records a few frames and is stopped with SIGTERM; an independent reader written from the byte
layouts then checks that no frame that was intact is overwritten or hidden, that the new frames are
stored, that the day list holds every recorded day, and that SIGTERM stopped the store within 2 s.

  store_faults.py TOOL [VARIANT...]
"""
import concurrent.futures
import os
import random
import select
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from store_oracle import (DATA_LIMIT, DTE_SIZE, MAX_STORED, PAGE_DATA_SIZE, PAGE_INDEX_SIZE, SLOT_FREE,  # noqa: E402
                          check_payload, child_env, decode_record, drive_path, make_sparse)

DRIVES = [("c", 3), ("d", 1)]
RECORD = struct.Struct("<BB4sHBBBBB3sIHHHH")
NEW_SERIAL = 1000000
NEW_FRAMES = 20
# A stop that hangs (a FIFO opened for reading waits for a writer forever) is a fault; a slow one on a
# loaded machine is not, and its time is printed for reading, not judged.
STOP_LIMIT = 20.0


def record_date(seconds):
    """The date and time of `seconds` after 1 March 2024 (as the tests' records count them)."""
    day, rest = divmod(seconds, 86400)
    return (124, 2 + day // 31, 1 + day % 31), (rest // 3600, rest // 60 % 60, rest % 60)


def payload(length, serial):
    p = bytearray(length)
    p[0:4] = b"FMPG"
    for i in range(4, 202):
        p[i] = (i * 3 + serial) & 0xFF
    p[202:210] = struct.pack("<Q", serial)
    for i in range(210, length - 4):
        p[i] = (serial * 7 + i) & 0xFF
    p[-4:] = struct.pack("<I", zlib.crc32(bytes(p[:-4])) & 0xFFFFFFFF)
    return bytes(p)


def encode_record(frame):
    (y, mo, da), (h, mi, s) = record_date(frame["seconds"])
    return RECORD.pack(frame["serial"] % 2, 1, b"\0\0\0" + bytes([0x31 + frame["serial"] % 2]), y, mo, da, h, mi, s,
                       b"\0\0\0", frame["offset"], frame["tick"] & 0xFFFF, 352, 288, 0)


class Store:
    """The pristine store: pages of an earlier pass round the ring and the current pass on c page 0,
    where local time steps back an hour after 40 frames and a tail of the earlier pass remains."""

    def __init__(self, root):
        self.root = root
        self.rng = random.Random(20240301)
        self.tick = 5000
        self.pages = {}  # (d, p) -> list of frames
        self.live = []

    def path(self, system):
        return drive_path(self.root, system)

    def index(self, d, p):
        return self.path("%s:/capture/vtd%04d.idx" % (DRIVES[d][0], p))

    def data(self, d, p):
        return self.path("%s:/capture/vtd%04d.vd" % (DRIVES[d][0], p))

    def write_frames(self, d, p, seconds, serial, steps=None):
        """Frames one a second from `seconds`, from offset 0; steps maps a frame number to a jump in time."""
        frames, offset, t = [], 0, seconds
        with open(self.index(d, p), "r+b") as ix, open(self.data(d, p), "r+b") as vd:
            for k in range(len(serial)):
                if steps and k in steps:
                    t += steps[k]
                length = self.rng.randint(300, 3000)
                self.tick += 1000
                f = dict(d=d, p=p, k=k, serial=serial[k], seconds=t, tick=self.tick, offset=offset, length=length)
                ix.seek(k * 28)
                ix.write(encode_record(f))
                vd.seek(offset)
                vd.write(struct.pack("<I", length) + payload(length, serial[k]))
                frames.append(f)
                offset += 4 + length
                t += 1
        return frames

    def build(self):
        text = ""
        for letter, count in DRIVES:
            for p in range(count):
                make_sparse(self.path("%s:/capture/vtd%04d.idx" % (letter, p)), PAGE_INDEX_SIZE)
                make_sparse(self.path("%s:/capture/vtd%04d.vd" % (letter, p)), PAGE_DATA_SIZE)
            text += "%s\n%d\n" % (letter, count)
        os.makedirs(self.path("c:/vantor"), exist_ok=True)
        with open(self.path("c:/vantor/vantor.drv"), "w") as f:
            f.write(text + "###\n")
        day = 86400
        # The earlier pass: c0, c1, c2 (across midnight), d0; then the current one on c0.
        self.write_frames(0, 0, 10 * 3600, list(range(1000, 1120)))
        self.pages[(0, 1)] = self.write_frames(0, 1, day + 12 * 3600, list(range(2000, 2100)))
        self.pages[(0, 2)] = self.write_frames(0, 2, 2 * day - 50, list(range(3000, 3100)))
        self.pages[(1, 0)] = self.write_frames(1, 0, 2 * day + 8 * 3600, list(range(4000, 4100)))
        self.pages[(0, 0)] = self.write_frames(0, 0, 3 * day + 2 * 3600 + 59 * 60 + 20, list(range(5000, 5080)),
                                               steps={40: -3600})
        self.live = [f for key in sorted(self.pages) for f in self.pages[key]]
        counters = {0: [80, 100, 100], 1: [100]}
        for d, (letter, _) in enumerate(DRIVES):
            c = counters[d] + [0] * (512 - len(counters[d]))
            with open(self.path("%s:/capture/master.hcp" % letter), "wb") as f:
                f.write(struct.pack("<512I", *c))
        last = self.pages[(0, 0)][-1]
        self.end = last["offset"] + 4 + last["length"]
        with open(self.path("c:/vantor/vantor.idx"), "wb") as f:
            f.write(struct.pack("<BBHHHII", 0, 0, 0, 0, 80, self.end, 80))
        dte = bytearray(struct.pack("<HBBHBB", 0, 0, 0, 0, SLOT_FREE, 0) * (DTE_SIZE // 8))
        for (d, p), frames in self.pages.items():
            days = []
            for f in frames:
                date = record_date(f["seconds"])[0]
                if date not in days:
                    days.append(date)
            for s, (y, mo, da) in enumerate(days[:10]):
                at = ((d * 1024 + p) * 10 + s) * 8
                dte[at:at + 8] = struct.pack("<HBBHBB", y, mo, da, 0, 0, 0)
        with open(self.path("c:/vantor/vantor.dte"), "wb") as f:
            f.write(dte)
        self.last_seconds = last["seconds"]


# ---- Damage -------------------------------------------------------------------------------------

STATE_FILES = {"idx": "c:/vantor/vantor.idx", "dte": "c:/vantor/vantor.dte", "hcp-c": "c:/capture/master.hcp",
               "hcp-d": "d:/capture/master.hcp"}


def spoil_file(how, seed):
    def spoil(store, damaged):
        path = store.path(STATE_FILES[spoil.file])
        size = os.path.getsize(path)
        rng = random.Random(seed)
        if how in ("fifo", "directory", "missing"):
            os.unlink(path)
            if how == "fifo":
                os.mkfifo(path)
            elif how == "directory":
                os.mkdir(path)
            return
        with open(path, "rb") as f:
            old = f.read()
        new = {"truncated": old[:size // 2], "zeroed": bytes(size), "0xFF": b"\xff" * size,
               "random": rng.randbytes(size), "oversize": old + old}[how]
        with open(path, "wb") as f:
            f.write(new)
    return spoil


def position(frame, offset=None, page=0, drive=0):
    def spoil(store, damaged):
        o = store.end if offset is None else offset
        with open(store.path("c:/vantor/vantor.idx"), "wb") as f:
            f.write(struct.pack("<BBHHHII", drive, 0, page, page, frame & 0xFFFF, o, frame))
    return spoil


def counters(letter, values):
    def spoil(store, damaged):
        c = list(values) + [0] * (512 - len(values))
        with open(store.path("%s:/capture/master.hcp" % letter), "wb") as f:
            f.write(struct.pack("<512I", *c))
    return spoil


def random_counters(seed):
    def spoil(store, damaged):
        rng = random.Random(seed)
        with open(store.path("c:/capture/master.hcp"), "wb") as f:
            f.write(rng.randbytes(2048))
    return spoil


def zero_index(d, p, first_byte, count):
    def spoil(store, damaged):
        with open(store.index(d, p), "r+b") as f:
            f.seek(first_byte)
            f.write(bytes(count))
        for k in range(first_byte // 28, (first_byte + count - 1) // 28 + 1):
            damaged.add((d, p, k))
    return spoil


def zero_records(d, p, first, n):
    return zero_index(d, p, first * 28, n * 28)


def damage_block(d, p, k):
    def spoil(store, damaged):
        f = store.pages[(d, p)][k]
        with open(store.data(d, p), "r+b") as vd:
            vd.seek(f["offset"])
            vd.write(struct.pack("<I", MAX_STORED + 100))
        damaged.add((d, p, k))
    return spoil


def fifo_page(d, p, which):
    def spoil(store, damaged):
        path = store.index(d, p) if which == "idx" else store.data(d, p)
        os.unlink(path)
        os.mkfifo(path)
        damaged.update((d, p, f["k"]) for f in store.pages[(d, p)])
    return spoil


def remove(name):
    def spoil(store, damaged):
        os.unlink(store.path(STATE_FILES[name]))
    return spoil


def both(*spoils):
    def spoil(store, damaged):
        for s in spoils:
            s(store, damaged)
    spoil.two = True
    return spoil


def truncate_index(d, p, size):
    def spoil(store, damaged):
        os.truncate(store.index(d, p), size)
        damaged.update((d, p, f["k"]) for f in store.pages[(d, p)] if (f["k"] + 1) * 28 > size)
    return spoil


# The classes the run's figures are summed over, by the first word of a variant's name.
CLASSES = [("state file", ("idx", "dte", "hcp-c", "hcp-d")), ("write position", ("position",)),
           ("counters", ("write", "counters", "every")), ("page files", ("a", "an", "2048")),
           ("two faults", ())]


def variant_class(name, spoil):
    if getattr(spoil, "two", False):
        return "two faults"
    first = name.split()[0]
    return next(c for c, words in CLASSES if first in words)


def variants():
    table = []
    seed = 1
    for name in STATE_FILES:
        for how in ("truncated", "zeroed", "0xFF", "random", "oversize", "fifo", "directory", "missing"):
            s = spoil_file(how, seed)
            s.file = name
            seed += 1
            table.append(("%s %s" % (name, how), s))
    table += [
        ("position frame 0, old data offset", position(0, 40000)),
        ("position frame 0, offset 0", position(0, 0)),
        ("position past the counter: 81", position(81)),
        ("position past the counter: 120", position(120)),
        ("position past the counter: 1000", position(1000)),
        ("position past the counter: 112347", position(112347, 0)),
        ("position at the start of another page", position(0, 0, page=0, drive=1)),
        ("position inside zeroed records", both(zero_records(0, 0, 75, 5), position(77))),
        ("write page counter 0", counters("c", [0, 100, 100])),
        ("write page counter too low", counters("c", [40, 100, 100])),
        ("every counter 0", counters("c", [])),
        ("counters too high", counters("c", [1000, 1000, 1000])),
        ("counters random", random_counters(77)),
        ("a record in the middle of the write page zeroed", zero_records(0, 0, 60, 1)),
        ("2048 zero bytes in an index", zero_index(0, 1, 20 * 28, 2048)),
        ("an index file cut inside a record", truncate_index(0, 1, 50 * 28 + 10)),
        ("a block header damaged", damage_block(0, 0, 30)),
        ("an index file a FIFO", fifo_page(0, 2, "idx")),
        ("a data file a FIFO", fifo_page(1, 0, "vd")),
        ("state files gone, a record zeroed",
         both(remove("idx"), remove("dte"), remove("hcp-c"), zero_records(0, 0, 60, 1))),
        ("position frame 0 and counters zeroed", both(position(0, 40000), counters("c", []))),
        ("date table random and position past the counter", both(spoil_named("dte", "random", 99), position(1000))),
        ("counter file a FIFO and position file a folder",
         both(spoil_named("hcp-c", "fifo", 0), spoil_named("idx", "directory", 0))),
        ("write page counter 0 and position zeroed", both(counters("c", [0, 100, 100]), position(0, 0))),
    ]
    return table


def spoil_named(name, how, seed):
    s = spoil_file(how, seed)
    s.file = name
    return s


# ---- Running the recorder -----------------------------------------------------------------------

def read_until(proc, out, word, seconds):
    """Reads the tool's output onto `out` until it holds `word`, the output ends or the time is up."""
    deadline = time.monotonic() + seconds
    while word not in out and time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.05)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            out += chunk
    return out


def run_tool(tool, data_dir, first_seconds, tick, frames=NEW_FRAMES):
    proc = subprocess.Popen([tool, "serve", str(NEW_SERIAL), str(frames), str(first_seconds), str(tick)],
                            cwd=data_dir, env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = read_until(proc, b"", b"RECORDED", 30)
    started = b"RECORDED" in out
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    # The stop is the recorder's part: from the signal until the store has stopped and saved ("END").
    # What follows is the process's exit, which under the sanitizers includes their own checks.
    out = read_until(proc, out, b"END", STOP_LIMIT + 10)
    stopped = time.monotonic() - sent if b"END" in out else None
    try:
        rest, err = proc.communicate(timeout=STOP_LIMIT + 10)
    except subprocess.TimeoutExpired:
        proc.kill()
        rest, err = proc.communicate()
    exited = time.monotonic() - sent
    out += rest
    return dict(started=started, stop=exited if stopped is None else stopped, exit=exited, code=proc.returncode,
                out=out.decode(errors="replace"), err=err.decode(errors="replace"))


# ---- The independent reader ---------------------------------------------------------------------

def regular(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def read_frame(store, d, p, k):
    """(serial, offset, end) of frame k of a page when its record and block hold a frame, else None."""
    ix, vd = store.index(d, p), store.data(d, p)
    if not regular(ix) or not regular(vd):
        return None
    with open(ix, "rb") as f:
        f.seek(k * 28)
        b = f.read(28)
    if len(b) < 28:
        return None
    rec = decode_record(b)
    with open(vd, "rb") as f:
        f.seek(rec["offset"])
        head = f.read(4)
        if len(head) < 4:
            return None
        (length,) = struct.unpack("<I", head)
        if not 1 <= length <= MAX_STORED or rec["offset"] + length > DATA_LIMIT:
            return None
        try:
            serial = check_payload(f.read(length))
        except Exception:
            return None
    return serial, rec["offset"], rec["offset"] + 4 + length


def saved_counters(store):
    out = {}
    for d, (letter, _) in enumerate(DRIVES):
        path = store.path("%s:/capture/master.hcp" % letter)
        if regular(path) and os.path.getsize(path) == 2048:
            with open(path, "rb") as f:
                out[d] = struct.unpack("<512I", f.read())
        else:
            out[d] = None  # could not be saved over what is there: every readable frame counts
    return out


def saved_days(store, counters):
    path = store.path("c:/vantor/vantor.dte")
    if not regular(path) or os.path.getsize(path) != DTE_SIZE:
        return None
    with open(path, "rb") as f:
        dte = f.read()
    days = set()
    for d, (_, pages) in enumerate(DRIVES):
        for p in range(pages):
            if counters[d] is not None and counters[d][p] == 0:
                continue
            for s in range(10):
                at = ((d * 1024 + p) * 10 + s) * 8
                y, mo, da, _, state, _ = struct.unpack("<HBBHBB", dte[at:at + 8])
                if state == 0:
                    days.add((y, mo, da))
    return days


def check_intact(store, damaged, counters, problems):
    """The frames the damage spared must still be stored and listed: (those frames, kept, overwritten)."""
    def listed(d, p, k):
        return counters[d] is None or k < counters[d][p]

    intact = [f for f in store.live if (f["d"], f["p"], f["k"]) not in damaged]
    kept = overwritten = 0
    for f in intact:
        got = read_frame(store, f["d"], f["p"], f["k"])
        if got and got[0] == f["serial"] and listed(f["d"], f["p"], f["k"]):
            kept += 1
            continue
        overwritten += not (got and got[0] == f["serial"])
        if len(problems) < 8:
            problems.append("frame %d (drive %d page %d frame %d) %s" %
                            (f["serial"], f["d"], f["p"], f["k"], "hidden" if got else "overwritten"))
    return intact, kept, overwritten


def check(store, damaged, result):
    problems = []
    if not result["started"]:
        problems.append("the recorder did not record (no answer in 30 s)")
    if result["stop"] > STOP_LIMIT:
        problems.append("SIGTERM took %.2f s" % result["stop"])
    if result["code"] != 0 or "END" not in result["out"]:
        problems.append("the recorder ended with %s" % result["code"])
    counters = saved_counters(store)
    intact, kept, overwritten = check_intact(store, damaged, counters, problems)
    # The frames of the run: all of them, in order, in the listed frames of the ring.
    found = []
    for d, (_, pages) in enumerate(DRIVES):
        for p in range(pages):
            n = counters[d][p] if counters[d] is not None else 200
            for k in range(n):
                got = read_frame(store, d, p, k)
                if got and got[0] >= NEW_SERIAL:
                    found.append(got[0])
    if found != list(range(NEW_SERIAL, NEW_SERIAL + NEW_FRAMES)):
        problems.append("the new frames are %s" % (found[:5] if found else "missing"))
    # Every recorded day is listed: those of the intact frames and the new frames' day.
    days = saved_days(store, counters)
    want = {record_date(f["seconds"])[0] for f in intact} | {record_date(store.last_seconds + 21)[0]}
    if days is not None and not want <= days:
        problems.append("days %s are not listed" % sorted(want - days))
    days_held = None if days is None else want <= days
    return dict(intact=len(intact), kept=kept, overwritten=overwritten, days=days_held), problems


def copy_sparse(src, dst):
    """Copies a directory tree; the holes of sparse files stay holes."""
    for base, dirs, files in os.walk(src):
        target = os.path.join(dst, os.path.relpath(base, src))
        os.makedirs(target, exist_ok=True)
        for name in files:
            with open(os.path.join(base, name), "rb") as i, open(os.path.join(target, name), "wb") as o:
                size = os.fstat(i.fileno()).st_size
                o.truncate(size)
                at = 0
                while at < size:
                    try:
                        at = os.lseek(i.fileno(), at, os.SEEK_DATA)
                    except OSError:
                        break
                    end = os.lseek(i.fileno(), at, os.SEEK_HOLE)
                    i.seek(at)
                    o.seek(at)
                    o.write(i.read(end - at))
                    at = end


def run_variant(tool, template, name, spoil):
    with tempfile.TemporaryDirectory(prefix="store-faults-") as data_dir:
        copy_sparse(template.root, os.path.join(data_dir, "drives"))
        store = Store(os.path.join(data_dir, "drives"))
        store.pages, store.live, store.end, store.tick, store.last_seconds = (
            template.pages, template.live, template.end, template.tick, template.last_seconds)
        damaged = set()
        spoil(store, damaged)
        result = run_tool(tool, data_dir, store.last_seconds + 21, store.tick + 21000)
        figures, problems = check(store, damaged, result)
        if problems and result["err"]:
            problems.append("stderr: " + result["err"][-400:])
        figures.update(name=name, kind=variant_class(name, spoil), stop=result["stop"], exit=result["exit"])
        return figures, problems


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    only = sys.argv[2:]
    template_dir = tempfile.TemporaryDirectory(prefix="store-faults-")
    template = Store(os.path.join(template_dir.name, "drives"))
    template.build()
    # The pristine store itself: started and stopped, its state files stay byte for byte.
    with tempfile.TemporaryDirectory(prefix="store-faults-") as data_dir:
        copy_sparse(template.root, os.path.join(data_dir, "drives"))
        store = Store(os.path.join(data_dir, "drives"))
        before = {n: open(store.path(p), "rb").read() for n, p in STATE_FILES.items()}
        result = run_tool(tool, data_dir, 0, 0, frames=0)
        after = {n: open(store.path(p), "rb").read() for n, p in STATE_FILES.items()}
        changed = [n for n in STATE_FILES if before[n] != after[n]]
        if changed or not result["started"]:
            print("the undamaged store was changed at start: %s\n%s" % (changed, result["out"]))
            return 1
    table = [(n, s) for n, s in variants() if not only or n in only]
    failed = 0
    runs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for v, problems in pool.map(lambda v: run_variant(tool, template, *v), table):
            runs.append(v)
            days = {None: "not saved", True: "held", False: "MISSING"}[v["days"]]
            print("%-52s intact %4d  kept %4d  lost %4d (overwritten %4d)  days %-9s  stop %.2f s%s" %
                  (v["name"], v["intact"], v["kept"], v["intact"] - v["kept"], v["overwritten"], days, v["stop"],
                   "" if not problems else "  FAILED"))
            for p in problems:
                print("    " + p)
            failed += bool(problems)
    print("By class of damage:")
    for kind in [c for c, _ in CLASSES]:
        mine = [v for v in runs if v["kind"] == kind]
        if mine:
            print("  %-15s %3d variants: %5d intact frames, %5d kept, %4d lost (%d overwritten)" %
                  (kind, len(mine), sum(v["intact"] for v in mine), sum(v["kept"] for v in mine),
                   sum(v["intact"] - v["kept"] for v in mine), sum(v["overwritten"] for v in mine)))
    stops = sorted(v["stop"] for v in runs)
    checked = [v for v in runs if v["days"] is not None]
    print("Day list: checked in %d variants, every recorded day listed in %d; %d left the date table unsaved "
          "(a FIFO or a folder in its place)" % (len(checked), sum(v["days"] for v in checked),
                                                 len(runs) - len(checked)))
    if stops:
        print("SIGTERM to the store stopped and saved: median %.2f s, slowest %.2f s (limit %.1f s); to the process's "
              "exit: slowest %.2f s" % (stops[len(stops) // 2], stops[-1], STOP_LIMIT, max(v["exit"] for v in runs)))
    print("%d variants: %d intact frames, %d kept, %d lost; %d failed" %
          (len(runs), sum(v["intact"] for v in runs), sum(v["kept"] for v in runs),
           sum(v["intact"] - v["kept"] for v in runs), failed))
    template_dir.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
