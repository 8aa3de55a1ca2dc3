#!/usr/bin/env python3
"""The real recorder with a camera that records only on motion, killed by SIGKILL a second after a
pause. The store is a ring of three small pages (DVR_STORE_PAGE_LIMIT) whose earlier pass was
recorded in the minutes before; the camera moves until the write page is nearly full, is still for
20 s (longer than any capture-time window, and the millisecond tick's turn is no help either), then
moves again: in one row its first picture after the pause is too large for the room left, so the
ring moves to the next page with it; in the other it fits. A second after the motion the recorder
is killed and started again. Every frame recorded before the kill must still be there, record and
bytes, listed, with no frame of the earlier pass taken as newer than them; the start resumes
after the newest; the store checks out after the restart's SIGTERM.

  dvr_motion_pause.py DVR SEND_KEY DATA_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvr_motion  # noqa: E402
import dvr_run  # noqa: E402

PAGE_LIMIT = 300000
ROOM = 30000  # bytes left on the write page at the start
# The camera is stilled with less room left than this: a few flat frames still fit after it (and
# the frame the change to the still picture makes), a detailed one does not.
STILL_BELOW = 8000
PAUSE = 20.0
KILL_AFTER = 1.0  # seconds after the motion resumes

CASES = [
    ("the first frame after the pause starts a new page", dvr_motion.DETAILED, True),
    ("the first frame after the pause fits the write page", dvr_motion.FLAT, False),
]


def run_case(dvr, send_key, data, template, index, name, pictures, moves):
    s = dvr_motion.Setup(dvr, data, index, PAGE_LIMIT, ROOM)
    problems, notes = [], []
    try:
        s.camera.show(dvr_motion.FLAT)
        s.start()
        page = s.start_at[0]
        walk = s.walk()
        if not s.wait(lambda: (walk.advance(), PAGE_LIMIT - walk.end() < STILL_BELOW)[1]):
            return name, ["the write page did not fill: %d frames recorded" % len(walk.frames)]
        s.camera.show([dvr_motion.STILL])
        paused = time.monotonic()
        time.sleep(1.0)  # the pictures on their way are recorded
        walk.advance()
        before_pause = len(walk.frames)
        if walk.page != page:
            return name, ["fixture: the ring left page %d before the pause" % page]
        while time.monotonic() < paused + PAUSE and s.rec.running():
            time.sleep(dvr_motion.POLL)
        walk.advance()
        if len(walk.frames) != before_pause:
            return name, ["fixture: %d frames were recorded while the picture was still"
                          % (len(walk.frames) - before_pause)]
        s.camera.show(pictures)
        resumed = time.monotonic()
        if not s.wait(lambda: (walk.advance(), len(walk.frames) > before_pause)[1], 30):
            return name, ["no frame recorded after the pause"]
        seen = time.monotonic() - resumed
        while time.monotonic() < resumed + KILL_AFTER:
            time.sleep(dvr_motion.POLL)
        s.rec.kill()
        killed = time.monotonic() - resumed
        before = s.snapshot()
        first_after = before[before_pause][0] if len(before) > before_pause else None
        if (first_after != page) != moves:
            return name, ["fixture: the first frame after the pause is on page %s (write page %d)" % (first_after,
                                                                                                   page)]
        notes.append("%d frames, the first after the pause seen %.1f s and killed %.1f s after the motion, "
                     "%d frames on the page after"
                     % (len(before), seen, killed, sum(1 for f in before if f[0] != page)))
        s.start()
        s.record_more(10, problems, "restart")
        s.check_kept(before, problems)
        lines = dvr_motion.store_lines(s.run_log())
        notes += ["restart log: " + l for l in lines[-6:]]
        return "%s\n    %s" % (name, "\n    ".join(notes)), problems
    finally:
        s.close()


if __name__ == "__main__":
    sys.exit(dvr_run.run_table(__doc__, CASES, run_case, workers=2))
