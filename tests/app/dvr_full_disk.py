#!/usr/bin/env python3
"""The real recorder on a small file system that fills up: drive c is an 8 MiB tmpfs of its own
(mounted in a private mount namespace) holding a two-page store whose page files are not
reserved. The recorder records, stops; then the disk is filled but for a little room, and it
records again until no page has room, for a while, and stops; then room is made and it records
once more. After every stop the store checks out (position, counters, chain, days), and every
frame stored before the disk filled is still there, byte for byte.

  dvr_full_disk.py DVR SEND_KEY DATA_DIR

Exits 77 (skipped) where no private tmpfs can be mounted.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "store"))
import store_oracle  # noqa: E402

SKIP = 77
INSIDE = "DVR_FULL_DISK_NAMESPACE"
DISK = "8m"
STOP_LIMIT = 20.0  # as dvr_run: sanitizer checks at exit included
CAMERA = "addcard Null nb\naddcamera nb 0 cam1 10\nstart\n"
FULL_LINE = "is full: recording stops until space is free"
FULL_FOR = 8.0  # seconds the recorder goes on without room


def namespace_command():
    """The command prefix that gives this script a private mount namespace, or None."""
    for prefix in (["unshare", "--mount", "--propagation", "private"] if os.geteuid() == 0 else [],
                   ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"]):
        if not prefix:
            continue
        probe = subprocess.run(prefix + ["true"], capture_output=True)
        if probe.returncode == 0:
            return prefix
    return None


class Run:
    def __init__(self, dvr, work):
        self.dvr, self.dir = dvr, work

    def log(self):
        try:
            with open(os.path.join(self.dir, "vantor.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def record(self, until, seconds):
        """Starts the recorder, waits until until() (at most `seconds`), stops it with SIGTERM:
        the problems met."""
        problems = []
        env = dict(os.environ)
        env.pop("DVR_DRIVES", None)
        with open(os.path.join(self.dir, "stderr.txt"), "a") as err:
            proc = subprocess.Popen([self.dvr], cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=err)
            try:
                deadline = time.monotonic() + seconds
                while not until() and time.monotonic() < deadline and proc.poll() is None:
                    time.sleep(0.2)
                if proc.poll() is not None:
                    problems.append("ended by itself with status %s" % proc.returncode)
                elif not until():
                    problems.append("the wait ran out after %.0f s" % seconds)
                proc.send_signal(signal.SIGTERM)
                code = proc.wait(STOP_LIMIT)
                if code != 0:
                    problems.append("exit status %d" % code)
            except subprocess.TimeoutExpired:
                problems.append("still running %.0f s after SIGTERM" % STOP_LIMIT)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        return problems

    def check(self):
        """The frames in ring order, or the check's complaint."""
        try:
            ring, _ = store_oracle.check_store(self.dir, recorded=True)
            return ring, None
        except (store_oracle.StoreError, OSError, ValueError) as e:
            return [], "store check: %s" % e


def identity(frames):
    return [(f["where"], f["record"], f["crc"]) for f in frames]


def saved_count(work):
    try:
        with open(os.path.join(work, "drives", "c", "capture", "master.hcp"), "rb") as f:
            b = f.read()
        return sum(int.from_bytes(b[i:i + 4], "little") for i in range(0, 16, 4))
    except OSError:
        return 0


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def scenario(dvr, data):
    work = tempfile.mkdtemp(prefix="dvr-full-")
    disk = os.path.join(work, "drives", "c")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + DISK, "tmpfs", disk], capture_output=True)
    if mounted.returncode != 0:
        shutil.rmtree(work, ignore_errors=True)
        print("no tmpfs can be mounted here: %s" % mounted.stderr.decode().strip())
        return SKIP
    problems = []
    try:
        for name in ("resources", "languages"):
            os.symlink(os.path.join(data, name), os.path.join(work, name))
        with open(os.path.join(work, "autoexec.vtd"), "w") as f:
            f.write("set global global startmode int 1\n" + CAMERA)
        for p in range(2):
            store_oracle.make_sparse(os.path.join(disk, "capture", "vtd%04d.idx" % p), store_oracle.PAGE_INDEX_SIZE)
            store_oracle.make_sparse(os.path.join(disk, "capture", "vtd%04d.vd" % p), store_oracle.PAGE_DATA_SIZE)
        os.makedirs(os.path.join(disk, "vantor"))
        with open(os.path.join(disk, "vantor", "vantor.drv"), "w") as f:
            f.write("c\n2\n###\n")
        run = Run(dvr, work)

        # 1. Room enough: a few seconds of frames.
        problems += ["first run: " + p for p in run.record(lambda: saved_count(work) >= 30, 90)]
        first, why = run.check()
        if why:
            problems.append("first run: " + why)

        # 2. The disk fills: a little room is left, the recorder fills it and goes on without room.
        filler = os.path.join(disk, "filler")
        room = 600 * 1024
        with open(filler, "wb") as f:
            f.write(b"\0" * max(free_bytes(disk) - room, 0))
        said = run.log().count(FULL_LINE)
        full_at = []

        def full_for(seconds):
            if run.log().count(FULL_LINE) == said:
                return False
            if not full_at:
                full_at.append(time.monotonic())
            return time.monotonic() - full_at[0] >= seconds

        problems += ["full run: " + p for p in run.record(lambda: full_for(FULL_FOR), 120)]
        if run.log().count(FULL_LINE) != said + 1:
            problems.append("full run: the log says %d times that the drive is full" % (run.log().count(FULL_LINE) - said))
        second, why = run.check()
        if why:
            problems.append("full run: " + why)
        if identity(second)[:len(first)] != identity(first):
            kept = sum(1 for a, b in zip(identity(first), identity(second)) if a == b)
            problems.append("full run: %d of the %d frames stored before the disk filled are kept" % (kept, len(first)))

        # 3. Started on the full disk, then room is made: recording goes on after what was there.
        said = run.log().count(FULL_LINE)
        before = saved_count(work)
        room_made = []

        def room_again():
            if not room_made:
                if run.log().count(FULL_LINE) > said:
                    os.remove(filler)
                    room_made.append(True)
                return False
            return "has room again" in run.log() and saved_count(work) >= before + 30

        problems += ["room run: " + p for p in run.record(room_again, 120)]
        third, why = run.check()
        if why:
            problems.append("room run: " + why)
        if identity(third)[:len(second)] != identity(second):
            problems.append("room run: the frames stored before are not all kept")
        print("frames: %d before the disk filled, %d after %.0f s without room and a stop, %d after room came back"
              % (len(first), len(second), FULL_FOR, len(third)))
        for line in run.log().splitlines():
            if FULL_LINE in line or "room again" in line or "not stored" in line or "keeps failing" in line:
                print("  log: " + line)
        if problems:
            print("log tail: " + run.log()[-1500:])
    finally:
        subprocess.run(["umount", disk])
        shutil.rmtree(work, ignore_errors=True)
    for p in problems:
        print("    " + p)
    print("FAILED" if problems else "passed")
    return 1 if problems else 0


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    dvr, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[3])
    if os.environ.get(INSIDE) == "1":
        return scenario(dvr, data)
    prefix = namespace_command()
    if prefix is None:
        print("no private mount namespace can be made here: skipped")
        return SKIP
    env = dict(os.environ, **{INSIDE: "1"})
    return subprocess.run(prefix + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
