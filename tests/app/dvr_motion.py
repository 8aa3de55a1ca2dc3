"""A camera that records only on motion, for the real recorder's tests: the local snapshot camera
serves a picture the test chooses; while the test makes motion it changes the picture every
150 ms, while it is still the picture stays. The store is the ring of the clock-step test (an
earlier pass on three pages, the write page near its end), read back by record and bytes."""
import os
import random
import subprocess
import sys
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "store"))
import dvr_clock_steps as ring  # noqa: E402
import dvr_run  # noqa: E402
import store_oracle  # noqa: E402

SERVER = os.path.join(HERE, "..", "capture", "http_camera_server.py")
CAMERA = "mcam"
# Flat pictures make frames of under 1.5 kB, detailed ones of over 12 kB (352 x 288).
FLAT = ["red.jpg", "blue.jpg"]
STILL = "green.jpg"
DETAILED = ["detail1.jpg", "detail2.jpg", "detail3.jpg"]
CHANGE = 0.15  # seconds between two pictures while there is motion
POLL = 0.05


def make_pictures(folder):
    for colour in ("red", "blue", "green"):
        ffmpeg(folder, "color=c=%s:s=352x288" % colour, "%s.jpg" % colour)
    for i in (1, 2, 3):
        ffmpeg(folder, "testsrc2=s=352x288:r=1", "detail%d.jpg" % i, ["-ss", str(i)])


def ffmpeg(folder, source, name, extra=()):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, *extra,
                    "-frames:v", "1", "-q:v", "2", os.path.join(folder, name)], check=True, timeout=120)


class MotionCamera:
    """The snapshot camera and the thread that changes its picture."""

    def __init__(self, folder):
        self.server = subprocess.Popen([sys.executable, SERVER, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.server.stdout.readline())
        self.lock = threading.Lock()
        self.pictures = [STILL]
        self.changed = time.monotonic()
        self.ending = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def script(self):
        return ("set global global startmode int 1\naddcard http web\naddcamera web 1 %s 10\n"
                "set camera %s url string http://127.0.0.1:%d/cam\nset camera %s enable int 1\nstart\n"
                % (CAMERA, CAMERA, self.port, CAMERA))

    def show(self, pictures):
        """From now on the camera shows these pictures in turn (one: it is still)."""
        with self.lock:
            self.pictures = list(pictures)
            self.changed = time.monotonic()

    def run(self):
        i = 0
        while not self.ending:
            with self.lock:
                name = self.pictures[i % len(self.pictures)]
            try:
                urllib.request.urlopen("http://127.0.0.1:%d/control/show?file=%s" % (self.port, name), timeout=10).read()
            except OSError:
                pass
            i += 1
            time.sleep(CHANGE)

    def grabs(self):
        """How many pictures the recorder has fetched so far."""
        try:
            text = urllib.request.urlopen("http://127.0.0.1:%d/control/log" % self.port, timeout=10).read()
        except OSError:
            return 0
        return sum(1 for l in text.decode().splitlines() if l.startswith("/cam"))

    def close(self):
        self.ending = True
        self.thread.join(30)
        self.server.stdin.close()
        self.server.wait(30)


class Setup:
    """A recorder in a data directory of its own on the crafted ring, with the motion camera."""

    def __init__(self, dvr, data, index, page_limit, room):
        self.page_limit = page_limit
        self.rec = dvr_run.Recorder(dvr, data)
        pictures = os.path.join(self.rec.dir, "pictures")
        os.makedirs(pictures)
        make_pictures(pictures)
        self.camera = MotionCamera(pictures)
        self.crafted, self.start_at = ring.craft_store(self.rec.dir, random.Random(2000 + index), page_limit, room, 1)
        self.rec.write("autoexec.vtd", self.camera.script())

    def start(self):
        self.log_from = len(self.rec.log())
        self.rec.start({"DVR_STORE_PAGE_LIMIT": str(self.page_limit), "no_proxy": "*", "NO_PROXY": "*"})

    def run_log(self):
        """The lines this start logged."""
        return self.rec.log()[self.log_from:].splitlines()

    def walk(self):
        w = ring.Walk(self.rec.dir, self.crafted, self.start_at, self.page_limit)
        w.advance()
        return w

    def snapshot(self):
        return ring.snapshot(self.rec.dir, self.crafted, self.start_at, self.page_limit)

    def wait(self, test, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.rec.running():
            if test():
                return True
            time.sleep(POLL)
        return False

    def record_more(self, frames, problems, what):
        """Motion until the recorder has recorded `frames` more, then SIGTERM."""
        have = len(self.walk().frames)
        self.camera.show(FLAT)
        if not self.wait(lambda: len(self.walk().frames) >= have + frames):
            problems.append("%s: did not record %d frames in 60 s" % (what, frames))
        code = self.rec.stop() if self.rec.running() else self.rec.proc.returncode
        if code != 0:
            problems.append("%s: exit status %s" % (what, code))

    def check_kept(self, before, problems):
        """Every frame of `before` is where it was, listed, and in ring order after every frame of
        the earlier pass; the store checks out; the last start resumed after the newest of them."""
        overwritten, hidden = ring.compare(self.rec.dir, before, self.crafted)
        order = ring.ring_order(self.rec.dir)
        rank = {key: i for i, key in enumerate(order)}
        ours = [rank[(p, k)] for p, k, _, _ in before if (p, k) in rank]
        # A frame of the earlier pass listed after one of this test's is taken as new.
        taken = sum(1 for key in order if key in self.crafted and ring.frame_now(self.rec.dir, *key)[0] ==
                    self.crafted[key] and ours and rank[key] > min(ours))
        if overwritten or hidden or taken:
            problems.append("of %d frames recorded before: %d overwritten, %d hidden; %d frames of the earlier "
                            "pass taken as new" % (len(before), overwritten, hidden, taken))
        after = self.snapshot()
        if after[:len(before)] != before or len(after) <= len(before):
            problems.append("the restart did not resume after page %s frame %s, the newest frame before it"
                            % (before[-1][:2] if before else ("?", "?")))
        try:
            store_oracle.check_store(self.rec.dir, recorded=True)
        except (store_oracle.StoreError, OSError, ValueError) as e:
            problems.append("store check: %s" % e)

    def close(self):
        self.camera.close()
        self.rec.close()


def store_lines(lines):
    """The log lines about the store's start and its pages."""
    words = ("resum", "Page ", "page ", "state", "save", "record", "drive", "refused")
    return [l for l in lines if any(w in l for w in words)]
