#!/usr/bin/env python3
"""Cameras on simulated capture boards record like test-board cameras: a headless recorder with a
simulation file of two HiCap boards (the first a HiCap100), an XeCap board of 8 inputs in two
groups and a USBCap device adds the boards with "addallcards", puts cameras on HiCap inputs 0 and 5,
XeCap inputs 1 and 2 (at 352 x 288 and 180 x 144) and the USBCap input, and records for 10 s. The
ring is read back from its byte layouts, ffprobe decodes every camera's stored pictures at its size
with the index's frame count, and ffmpeg's decode of each picture shows that camera's own mark.

Usage: e2e_boards.py <dvr_console> <work dir>
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_record as rec  # noqa: E402

SIM = """# the boards of this run
hicap 3 0x00C0FFEE
hicap 12
xecap 3 8
usbcap
"""
# identifier: (board, input, resolution choice or None, width, height, family)
CAMERAS = {
    "hc00": ("HiCap", 0, None, 352, 288, 1),
    "hc05": ("HiCap", 5, None, 352, 288, 1),
    "xe01": ("XeCap", 1, 7, 352, 288, 2),
    "xe02": ("XeCap", 2, 9, 180, 144, 2),
    "usb0": ("USBCap", 0, None, 352, 288, 3),
}
CELL = 16
BITS = 10


def make_data_dir(root):
    if os.path.exists(root):
        shutil.rmtree(root)
    drives = os.path.join(root, "drives")
    os.makedirs(os.path.join(drives, "c", "vantor"))
    with open(os.path.join(drives, "c", "vantor", "vantor.drv"), "w") as f:
        f.write("d\n2\n###\n")
    for page in range(2):
        rec.sparse(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), rec.PAGE_INDEX_SIZE)
        rec.sparse(os.path.join(drives, "d", "capture", "vtd%04d.vd" % page), rec.PAGE_DATA_SIZE)
    with open(os.path.join(root, "boards.sim"), "w") as f:
        f.write(SIM)
    lines = ["addallcards"]
    for ident, (board, inp, choice, _w, _h, _f) in CAMERAS.items():
        lines.append("addcamera %s %d %s 10" % (board, inp, ident))
        if choice is not None:
            lines.append("set camera %s resolution int %d" % (ident, choice))
    lines.append("start")
    with open(os.path.join(root, "autoexec.vtd"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return drives


def mark_of(luma, width):
    """The mark word from the cells of one decoded picture (grey bytes, rows top-down)."""
    word = 0
    for c in range(BITS):
        total = 0
        for y in range(4, 12):
            row = luma[y * width + c * CELL + 4:y * width + c * CELL + 12]
            total += sum(row)
        word = (word << 1) | (1 if total / 64 > 128 else 0)
    return word


def main():
    console, work = sys.argv[1], sys.argv[2]
    root = os.path.join(work, "e2e_boards")
    drives = make_data_dir(root)
    os.environ["DVR_BOARD_SIM"] = os.path.join(root, "boards.sim")
    before, after = rec.run_recorder(console, root, drives, 10, inputs=tuple({c[1] for c in CAMERAS.values()}))
    log = open(os.path.join(root, "vantor.log"), encoding="utf-8", errors="replace").read()
    frames = rec.read_ring(drives)
    if not frames:
        rec.fail("nothing was recorded\n" + log)
    for ident, (_board, inp, _choice, width, height, family) in CAMERAS.items():
        mine = [f for f in frames if f["tail"] == ident.encode()]
        if len(mine) < 5:
            rec.fail("camera %s recorded only %d frames\n%s" % (ident, len(mine), log))
        for f in mine:
            if f["input"] != inp:
                rec.fail("camera %s frame carries input %d" % (ident, f["input"]))
            if (f["width"], f["height"]) != (width, height):
                rec.fail("camera %s frame is %dx%d" % (ident, f["width"], f["height"]))
            if f["payload"][:4] != b"FMPG" or not f["key"]:
                rec.fail("camera %s frame is not an FMPG key frame" % ident)
            moment = rec.local_moment(*f["date"], *f["time"])
            if not before - 2 <= moment <= after + 2:
                rec.fail("camera %s frame is dated %s %s, outside the run" % (ident, f["date"], f["time"]))
        stream = rec.write_and_probe(root, ident, mine, width, height)
        decoded = subprocess.run(["ffmpeg", "-v", "error", "-f", "m4v", "-i", stream, "-f", "rawvideo", "-pix_fmt",
                                  "gray", "-"], capture_output=True, timeout=120)
        if decoded.returncode != 0:
            rec.fail("ffmpeg refused %s: %s" % (stream, decoded.stderr))
        size = width * height
        pictures = [decoded.stdout[k:k + size] for k in range(0, len(decoded.stdout), size)]
        expected = (family << 8) | (0 << 5) | inp
        marks = {mark_of(p, width) for p in pictures}
        if marks != {expected}:
            rec.fail("camera %s shows the marks %s, its own is %s" % (ident, sorted(marks), expected))
        print("%s: %d frames recorded and decoded, each with its own mark" % (ident, len(mine)))
    known = {ident.encode() for ident in CAMERAS}
    if any(f["tail"] not in known for f in frames):
        rec.fail("a frame carries an identifier no camera has")
    shutil.rmtree(root)
    print("PASS")


if __name__ == "__main__":
    main()
