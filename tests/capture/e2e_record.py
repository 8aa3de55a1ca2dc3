#!/usr/bin/env python3
"""The recorder's main road from outside: a headless recorder whose start-up script adds a test
board with two cameras and starts capture records for a few seconds; then the ring is read back
from the byte layouts alone and ffprobe decodes each camera's stored pictures.

Usage: e2e_record.py <dvr_console> <work dir>
"""
import os
import shutil
import struct
import subprocess
import sys
import time

PAGE_INDEX_SIZE = 0x300000
PAGE_DATA_SIZE = 0x1FF00000
RECORD = struct.Struct("<BB4s HBB BBB 3x I H HH 2x")  # the 28-byte index record
CAMERAS = {0: ("gate01", 10), 5: ("yard02", 10)}  # input: (identifier, frame rate)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def make_data_dir(root, lines=None):
    """A data directory with a two-page store and a start-up script of the given lines (a test
    board with the two cameras by default)."""
    if os.path.exists(root):
        shutil.rmtree(root)
    drives = os.path.join(root, "drives")
    os.makedirs(os.path.join(drives, "c", "vantor"))
    with open(os.path.join(drives, "c", "vantor", "vantor.drv"), "w") as f:
        f.write("d\n2\n###\n")
    for page in range(2):
        sparse(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), PAGE_INDEX_SIZE)
        sparse(os.path.join(drives, "d", "capture", "vtd%04d.vd" % page), PAGE_DATA_SIZE)
    if lines is None:
        lines = ["addcard null board1"]
        for inp, (ident, rate) in CAMERAS.items():
            lines.append("addcamera board1 %d %s %d" % (inp, ident, rate))
        lines.append("start")
    with open(os.path.join(root, "autoexec.vtd"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return drives


def first_frame_written(drives):
    for page in range(2):
        with open(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), "rb") as f:
            if any(f.read(RECORD.size)):
                return True
    return False


def stored_per_input(drives):
    """Counts the index records written so far on the two pages (unwritten records are zero)."""
    counts = {}
    for page in range(2):
        try:
            with open(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), "rb") as f:
                index = f.read(4096 * RECORD.size)
        except OSError:
            continue
        for k in range(len(index) // RECORD.size):
            r = RECORD.unpack_from(index, k * RECORD.size)
            if r[11]:  # width
                counts[r[0]] = counts.get(r[0], 0) + 1
    return counts


def run_recorder(console, root, drives, seconds, inputs=(), minimum=8, longest=60):
    """Records for at least `seconds`; on a loaded machine (a slow start under sanitizers) it goes on,
    up to `longest` seconds, until every input in `inputs` has `minimum` frames stored."""
    env = dict(os.environ, DVR_DRIVES=drives)
    env.pop("DISPLAY", None)
    before = time.time()
    p = subprocess.Popen([console], cwd=root, env=env, stdin=subprocess.PIPE)
    # The recording time counts from the first stored frame: a loaded machine may take seconds to
    # start the recorder.
    deadline = time.time() + 60
    while not first_frame_written(drives) and time.time() < deadline and p.poll() is None:
        time.sleep(0.05)
    time.sleep(seconds)
    while time.time() - before < longest and p.poll() is None:
        counts = stored_per_input(drives)
        if all(counts.get(i, 0) >= minimum for i in inputs):
            break
        time.sleep(0.5)
    p.communicate(b"quit\n", timeout=120)
    after = time.time()
    if p.returncode != 0:
        fail("the recorder ended with %s" % p.returncode)
    return before, after


def read_ring(drives):
    with open(os.path.join(drives, "d", "capture", "master.hcp"), "rb") as f:
        counters = struct.unpack("<512I", f.read())
    frames = []
    for page in range(2):
        count = counters[page]
        if not count:
            continue
        with open(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), "rb") as f:
            index = f.read(count * RECORD.size)
        with open(os.path.join(drives, "d", "capture", "vtd%04d.vd" % page), "rb") as data:
            for k in range(count):
                r = RECORD.unpack_from(index, k * RECORD.size)
                (inp, key, tail, year, month, day, hour, minute, second, offset, _tick, width, height) = r
                data.seek(offset)
                (length,) = struct.unpack("<I", data.read(4))
                if not 202 < length <= 0x1FFFC:
                    fail("frame %d of page %d has block length %d" % (k, page, length))
                payload = data.read(length)
                frames.append(dict(input=inp, key=key, tail=tail, date=(year, month, day),
                                   time=(hour, minute, second), width=width, height=height, payload=payload))
    return frames


def local_moment(year, month, day, hour, minute, second):
    return time.mktime((1900 + year, month + 1, day, hour, minute, second, 0, 0, -1))


def write_and_probe(root, ident, mine, width, height):
    """Writes a camera's stored pictures as one MPEG-4 stream; ffprobe must decode every one at the
    camera's size. Returns the stream's path."""
    stream = os.path.join(root, ident + ".m4v")
    with open(stream, "wb") as s:
        for f in mine:
            s.write(f["payload"][202:])
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-f", "m4v", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", stream],
        capture_output=True, text=True, timeout=120)
    if probe.returncode != 0:
        fail("ffprobe refused %s: %s" % (stream, probe.stderr))
    seen = dict(line.split("=", 1) for line in probe.stdout.split())
    if (seen.get("width"), seen.get("height")) != (str(width), str(height)):
        fail("ffprobe sees %s: %s" % (ident, probe.stdout))
    if seen.get("nb_read_frames") != str(len(mine)):
        fail("ffprobe decodes %s frames of %s, the index holds %d" % (seen.get("nb_read_frames"), ident, len(mine)))
    return stream


def main():
    console, work = sys.argv[1], sys.argv[2]
    root = os.path.join(work, "e2e_record")
    drives = make_data_dir(root)
    before, after = run_recorder(console, root, drives, 4, inputs=tuple(CAMERAS))
    frames = read_ring(drives)
    if not frames:
        fail("nothing was recorded")
    for inp, (ident, _rate) in CAMERAS.items():
        mine = [f for f in frames if f["input"] == inp]
        if len(mine) < 5:
            fail("camera %s recorded only %d frames" % (ident, len(mine)))
        for f in mine:
            if f["tail"] != ident[-4:].encode():
                fail("camera %s frame carries the identifier tail %r" % (ident, f["tail"]))
            if (f["width"], f["height"]) != (352, 288):
                fail("camera %s frame is %dx%d" % (ident, f["width"], f["height"]))
            if f["payload"][:4] != b"FMPG" or not f["key"]:
                fail("camera %s frame is not an FMPG key frame" % ident)
            moment = local_moment(*f["date"], *f["time"])
            if not before - 2 <= moment <= after + 2:
                fail("camera %s frame is dated %s %s, outside the run" % (ident, f["date"], f["time"]))
        write_and_probe(root, ident, mine, 352, 288)
        print("%s: %d frames recorded and decoded" % (ident, len(mine)))
    if any(f["input"] not in CAMERAS for f in frames):
        fail("a frame carries an input no camera has")
    shutil.rmtree(root)
    print("PASS")


if __name__ == "__main__":
    main()
