"""The real recorder in a data directory of its own, on the display the test runs under: started, its
windows waited for, stopped by SIGTERM within a bounded wait, and its store read back."""
import concurrent.futures
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "store"))
import store_faults  # noqa: E402
from store_oracle import decode_record  # noqa: E402

# From SIGTERM to the process's end, whatever window is open; the sanitizers' own checks at exit
# are part of it, so the bound is generous for a loaded machine.
STOP_LIMIT = 20.0
# A camera on the test board that records at once.
CAMERA = "addcard Null nb\naddcamera nb 0 cam1 10\nstart\n"
TEMPLATE_YEAR = 124  # the year the store's template frames carry (2024)


class Recorder:
    def __init__(self, dvr, data, template=None):
        """template: the store to start on (a copy of it); None leaves the drives to the caller."""
        self.dvr = dvr
        self.dir = tempfile.mkdtemp(prefix="dvr-run-")
        for name in ("resources", "languages"):
            os.symlink(os.path.join(data, name), os.path.join(self.dir, name))
        if template is not None:
            store_faults.copy_sparse(template.root, os.path.join(self.dir, "drives"))
            self.store = store_faults.Store(os.path.join(self.dir, "drives"))
            for name in ("pages", "live", "end", "tick", "last_seconds"):
                setattr(self.store, name, getattr(template, name))
        self.proc = None
        self.err = None

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def read(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def start(self, extra_env=None):
        env = dict(os.environ)
        env.pop("DVR_DRIVES", None)
        env.update(extra_env or {})
        if self.err is None:
            self.err = open(os.path.join(self.dir, "stderr.txt"), "w")
        self.proc = subprocess.Popen([self.dvr], cwd=self.dir, env=env, stdout=subprocess.DEVNULL, stderr=self.err)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait_for(self, test, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if test():
                return True
            if not self.running():
                return False
            time.sleep(0.1)
        return False

    def log(self):
        return (self.read("vantor.log") or b"").decode(errors="replace")

    def stop(self):
        """SIGTERM; the exit status, or None when the process had not ended within the bound."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(STOP_LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def kill(self):
        """SIGKILL: the process ends at once, whatever it was writing."""
        self.proc.kill()
        self.proc.wait()

    def new_frames(self):
        """(drive, page, first, count) of the runs of records this run wrote, in the listed part of each page."""
        found = []
        counters = store_faults.saved_counters(self.store)
        for d, (_, pages) in enumerate(store_faults.DRIVES):
            for p in range(pages):
                if not store_faults.regular(self.store.index(d, p)):
                    continue
                n = counters[d][p] if counters[d] is not None else 0
                with open(self.store.index(d, p), "rb") as f:
                    data = f.read(n * 28)
                ours = [k for k in range(len(data) // 28)
                        if decode_record(data[k * 28:k * 28 + 28])["date"][0] not in (0, TEMPLATE_YEAR)]
                if ours:
                    found.append((d, p, ours[0], len(ours)))
        return found

    def saved_position(self):
        """(drive, page, frame) of the saved write position."""
        b = self.read(os.path.join("drives", "c", "vantor", "vantor.idx"))
        if not b or len(b) != 16:
            return None
        drive, _, page, _, _, _, frame = struct.unpack("<BBHHHII", b)
        return drive, page, frame

    def close(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        if self.err is not None:
            self.err.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def template_store():
    """The fault-injection test's pristine store, built once in a folder of its own."""
    holder = tempfile.TemporaryDirectory(prefix="dvr-store-")
    store = store_faults.Store(os.path.join(holder.name, "drives"))
    store.build()
    store.holder = holder
    return store


def windows():
    """Names of the display's top-level windows."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("0x") and '"' in line:
            names.append(line.split('"')[1])
    return names


def geometry(name):
    """(x, y, width, height) of the client area of the window of that name."""
    out = subprocess.run(["xwininfo", "-name", name], capture_output=True, text=True).stdout
    get = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        get[key] = value.strip()
    return (int(get["Absolute upper-left X"]), int(get["Absolute upper-left Y"]), int(get["Width"]),
            int(get["Height"]))


def stop_and_check(rec):
    """SIGTERM to a running recorder: (exit status or None, problems with its stop and saved position)."""
    problems = []
    running = rec.running()
    code = rec.stop() if running else rec.proc.returncode
    if not running:
        problems.append("ended by itself with status %s" % code)
    elif code is None:
        problems.append("still running %.0f s after SIGTERM" % STOP_LIMIT)
    elif code != 0:
        problems.append("exit status %d" % code)
    if "Recorder stopped." not in rec.log():
        problems.append("no stop line")
    frames = rec.new_frames()
    position = rec.saved_position()
    if not frames:
        problems.append("nothing recorded")
    elif position not in [(d, p, k + n) for d, p, k, n in frames]:
        problems.append("the saved position %s follows none of the recorded runs %s" % (position, frames))
    return code, problems


def run_table(doc, cases, run, workers=1):
    """The test program: run(dvr, send_key, data, template, index, *case) gives (summary, problems)."""
    if len(sys.argv) != 4:
        print(doc)
        return 2
    dvr, send_key, data = sys.argv[1:]
    template = template_store()
    failed = 0
    # Each recorder holds its single-instance name in its own data directory.
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for summary, problems in pool.map(lambda c: run(dvr, send_key, data, template, c[0], *c[1]), enumerate(cases)):
            print(summary + ("  FAILED" if problems else ""))
            for p in problems:
                print("    " + p)
            failed += bool(problems)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0
