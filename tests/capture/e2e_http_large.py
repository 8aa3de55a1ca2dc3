#!/usr/bin/env python3
"""A snapshot camera that delivers 4096 x 4096 pictures, recorded by the headless recorder: the
pictures enter the camera scaled to 1920 x 1920, are recorded at that size (read back from the
byte layouts), the log says so once, and the recorder's peak memory stays under 300 MB.

Usage: e2e_http_large.py <dvr_console> <work dir>
"""
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_record import fail, first_frame_written, make_data_dir, read_ring  # noqa: E402

PEAK_LIMIT_KB = 300 * 1024


def start_server(folder):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=yellow:s=4096x4096",
                    "-frames:v", "1", "-q:v", "2", os.path.join(folder, "giant.jpg")], check=True, timeout=120)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_camera_server.py")
    server = subprocess.Popen([sys.executable, script, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    port = int(server.stdout.readline())
    return server, port


def main():
    console, work = sys.argv[1], sys.argv[2]
    root = os.path.join(work, "e2e_http_large")
    pictures = os.path.join(work, "e2e_http_large_pictures")
    os.makedirs(pictures, exist_ok=True)
    server, port = start_server(pictures)
    try:
        drives = make_data_dir(root, [
            "addcard http web",
            "addcamera web 1 giantcam",
            "set camera giantcam url string http://127.0.0.1:%d/giant.jpg" % port,
            "set camera giantcam enable int 1",
            "start",
        ])
        env = dict(os.environ, DVR_DRIVES=drives, no_proxy="*", NO_PROXY="*")
        env.pop("DISPLAY", None)
        # Under the address sanitizer, freed blocks are held back for a while; that is the
        # sanitizer's memory, not the recorder's.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        recorder = subprocess.Popen([console], cwd=root, env=env, stdin=subprocess.PIPE)
        deadline = time.time() + 60
        while not first_frame_written(drives) and time.time() < deadline and recorder.poll() is None:
            time.sleep(0.05)
        time.sleep(3)
        recorder.stdin.write(b"quit\n")
        recorder.stdin.close()
        _pid, status, usage = os.wait4(recorder.pid, 0)
        recorder.returncode = 0
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            fail("the recorder ended with status %d" % status)
    finally:
        server.stdin.close()
        server.wait(timeout=30)
    frames = read_ring(drives)
    sizes = sorted({(f["width"], f["height"]) for f in frames})
    with open(os.path.join(root, "vantor.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    said = len(re.findall(r"Camera giantcam: pictures of 4096 x 4096 from http://127\.0\.0\.1:%d/giant\.jpg\S* are "
                          r"scaled to 1920 x 1920\." % port, log))
    print("recorded %d frames of sizes %s; peak memory %d MB; scaling logged %d time(s)"
          % (len(frames), sizes, usage.ru_maxrss // 1024, said))
    if not frames:
        fail("nothing was recorded")
    if sizes != [(1920, 1920)]:
        fail("frames were recorded at %s" % sizes)
    if said != 1:
        fail("the scaling was logged %d times" % said)
    if usage.ru_maxrss > PEAK_LIMIT_KB:
        fail("peak memory %d MB" % (usage.ru_maxrss // 1024))
    print("PASS")


if __name__ == "__main__":
    main()
