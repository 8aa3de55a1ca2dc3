#!/usr/bin/env python3
"""The README's own board simulation example as a new user tries it: "addallcards", one HiCap
camera and "start". The USBCap device then has no camera on its input, and a board with nothing to
capture must not keep the others from recording: frames of the HiCap camera are stored.

Usage: e2e_readme_sim.py <dvr_console> <README.md> <work dir>
"""
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_record as rec  # noqa: E402


def readme_example(readme):
    """The fenced block that follows "Example:" in the README's section on the simulation file."""
    text = open(readme, encoding="utf-8").read()
    section = text[text.index("## The board simulation file"):]
    match = re.search(r"Example:\s*```\n(.*?)```", section, re.S)
    if not match:
        rec.fail("the README has no example simulation file")
    return match.group(1)


def main():
    console, readme, work = sys.argv[1], sys.argv[2], sys.argv[3]
    root = os.path.join(work, "e2e_readme_sim")
    drives = rec.make_data_dir(root, ["addallcards", "addcamera HiCap 0 cam1 10", "start"])
    with open(os.path.join(root, "boards.sim"), "w") as f:
        f.write(readme_example(readme))
    os.environ["DVR_BOARD_SIM"] = os.path.join(root, "boards.sim")
    rec.run_recorder(console, root, drives, 3, inputs=(0,), minimum=5, longest=40)
    log = open(os.path.join(root, "vantor.log"), encoding="utf-8", errors="replace").read()
    mine = [f for f in rec.read_ring(drives) if f["tail"] == b"cam1"]
    if len(mine) < 5:
        rec.fail("camera cam1 recorded %d frames\n%s" % (len(mine), log))
    if "failed to start capture" in log:
        rec.fail("a board failed to start\n" + log)
    shutil.rmtree(root)
    print("PASS: cam1 recorded %d frames" % len(mine))


if __name__ == "__main__":
    main()
