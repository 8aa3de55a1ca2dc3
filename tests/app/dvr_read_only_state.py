#!/usr/bin/env python3
"""The real recorder on a store whose state folder cannot be written after a clean stop. The
recorder records (a camera that records on motion, on the ring of the clock-step test) and stops
by SIGTERM; then its state folder and the files in it are made unwritable, even for root (the
immutable attribute, or else a read-only bind mount in a mount namespace of the test's own); it
starts, the camera moves, and it is killed by SIGKILL. That start must not record on the drive and
must say why in one log line. Then the folder is made writable again and the recorder records and
stops: every frame recorded before is where it was, listed, and the store checks out.

  dvr_read_only_state.py DVR SEND_KEY DATA_DIR

Exits 77 (skipped) where neither way of making a folder unwritable for root works.
"""
import errno
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvr_motion  # noqa: E402
import dvr_run  # noqa: E402

SKIP = 77
INSIDE = "DVR_READ_ONLY_NAMESPACE"
PAGE_LIMIT = 300000
ROOM = 150000
GRABS = 40  # pictures the camera delivers with motion to the start that must not record
COMMON = ("Program started.", "Exiting.", "Recorder stopped.")


def blocked(folder):
    """Whether root can neither add a file to the folder nor remove or change one in it."""
    name = os.listdir(folder)[0]
    for attempt in (lambda: open(os.path.join(folder, "probe"), "wb").close(),
                    lambda: os.unlink(os.path.join(folder, name)),
                    lambda: open(os.path.join(folder, name), "r+b").close()):
        try:
            attempt()
            return False
        except OSError as e:
            if e.errno not in (errno.EPERM, errno.EACCES, errno.EROFS):
                raise
    return True


class Lock:
    """Makes a folder unwritable and writable again: by the immutable attribute (the folder and its
    files), or inside a private mount namespace by a read-only bind mount."""

    def __init__(self, way):
        self.way, self.folder = way, None

    def set(self, folder):
        self.folder = folder
        if self.way == "chattr":
            names = [os.path.join(folder, n) for n in sorted(os.listdir(folder))]
            subprocess.run(["chattr", "+i"] + names + [folder], check=True, capture_output=True)
        else:
            subprocess.run(["mount", "--bind", folder, folder], check=True, capture_output=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True, capture_output=True)
        return blocked(folder)

    def clear(self):
        if self.folder is None:
            return
        if self.way == "chattr":
            names = [os.path.join(self.folder, n) for n in sorted(os.listdir(self.folder))]
            subprocess.run(["chattr", "-i", self.folder] + names, capture_output=True)
        else:
            subprocess.run(["umount", self.folder], capture_output=True)
        self.folder = None


def chattr_works():
    with tempfile.TemporaryDirectory(prefix="dvr-immutable-") as folder:
        open(os.path.join(folder, "f"), "wb").close()
        lock = Lock("chattr")
        try:
            return lock.set(folder)
        except (subprocess.CalledProcessError, OSError):
            return False
        finally:
            lock.clear()


def new_lines(lines, earlier):
    """The lines of a start, without their time, that no earlier start logged, other than the
    program's start and stop and the camera's own."""
    strip = lambda l: re.sub(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", "", l)
    seen = {strip(l) for l in earlier}
    return [l for l in lines if strip(l) not in seen and strip(l) not in COMMON
            and not strip(l).startswith("Camera %s" % dvr_motion.CAMERA)]


def run_case(dvr, send_key, data, template, index, name, way):
    s = dvr_motion.Setup(dvr, data, index, PAGE_LIMIT, ROOM)
    lock = Lock(way)
    problems, notes = [], []
    try:
        s.camera.show([dvr_motion.STILL])
        s.start()
        s.record_more(10, problems, "first run")
        first_log = s.run_log()
        before = s.snapshot()
        if problems:
            return name, problems

        if not lock.set(os.path.join(s.rec.dir, "drives", "c", "vantor")):
            return name, ["fixture: the state folder can still be written by root (%s)" % way]
        s.start()
        grabs = s.camera.grabs()
        s.camera.show(dvr_motion.FLAT)
        if not s.wait(lambda: s.camera.grabs() >= grabs + GRABS):
            problems.append("read-only start: the camera was not asked for %d pictures in 60 s" % GRABS)
        s.rec.kill()
        after = s.snapshot()
        if after != before:
            problems.append("read-only start: %d frames recorded, %d of the first run's changed"
                            % (max(len(after) - len(before), 0), sum(1 for a, b in zip(before, after) if a != b)))
        said = new_lines(s.run_log(), first_log)
        notes += ["read-only start log: " + l for l in said]
        # One line says why it does not record; the start's own save, refused by the same folder, is
        # told once as well, as every failed save is.
        why = [l for l in said if "recording does not start" in l]
        others = [l for l in said if l not in why]
        if len(why) != 1:
            problems.append("read-only start: %d log lines say why it does not record, not one" % len(why))
        if len(others) > 1 or any("state is not saved" not in l for l in others):
            problems.append("read-only start: other lines besides the failed save: %s" % others)
        lock.clear()

        s.start()
        s.record_more(10, problems, "writable again")
        # What the read-only start recorded all the same must not be lost either.
        s.check_kept(after, problems)
        notes += ["writable again log: " + l for l in dvr_motion.store_lines(s.run_log())]
        if problems:
            problems += ["log: " + l for l in s.rec.log().splitlines()[-20:]]
        return "%s: %d frames before\n    %s" % (name, len(before), "\n    ".join(notes)), problems
    finally:
        lock.clear()
        s.close()


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    if os.environ.get(INSIDE) == "1":
        way = "bind"
    elif chattr_works():
        way = "chattr"
    elif os.geteuid() == 0 and subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                                              capture_output=True).returncode == 0:
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                              env=env).returncode
    else:
        print("skipped: the file system has no immutable attribute and no private mount namespace can be made "
              "for a read-only bind mount")
        return SKIP
    name = "state folder unwritable (%s) after a clean stop, then record and kill -9" % (
        "immutable" if way == "chattr" else "read-only bind mount")
    return dvr_run.run_table(__doc__, [(name, way)], run_case)


if __name__ == "__main__":
    sys.exit(main())
