#!/usr/bin/env python3
"""A client written from the remote protocol's tables alone (little-endian u32 words, fixed
records), against a headless recorder that records two test-board cameras and serves them on
127.0.0.1: two logins, the camera list, 50 live pictures decoded by ffprobe with key frames every
"keyframerate", a recorded day whose tables agree with the page files, an hour's index records
and frame blocks equal to the page files' bytes, and remote playback steps.

Usage: protocol_client.py <dvr_console> <work dir>
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

PAGE_INDEX_SIZE = 0x300000
PAGE_DATA_SIZE = 0x1FF00000
RECORD = struct.Struct("<BB4sHBBBBB3xIHHH2x")  # 28-byte index record
CAMERAS = [("gate01", 0), ("yard02", 1)]
USER, PASSWORD = "alice", "s3cret-pw"
KEYFRAMERATE = 5


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def sparse(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def make_data_dir(root, port):
    if os.path.exists(root):
        shutil.rmtree(root)
    drives = os.path.join(root, "drives")
    os.makedirs(os.path.join(drives, "c", "vantor"))
    with open(os.path.join(drives, "c", "vantor", "vantor.drv"), "w") as f:
        f.write("d\n2\n###\n")
    for page in range(2):
        sparse(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), PAGE_INDEX_SIZE)
        sparse(os.path.join(drives, "d", "capture", "vtd%04d.vd" % page), PAGE_DATA_SIZE)
    lines = ["addcard null board1"]
    for ident, inp in CAMERAS:
        lines.append("addcamera board1 %d %s 10" % (inp, ident))
    lines += ["adduser %s" % USER, "set user %s pass string %s" % (USER, PASSWORD),
              "set user %s c_remote int 1" % USER, "addcard server srv", "set board srv maxconns int 4",
              "set board srv port int %d" % port, "start"]
    with open(os.path.join(root, "autoexec.vtd"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return drives


class Connection:
    def __init__(self, port):
        deadline = time.time() + 30
        while True:
            try:
                self.s = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.time() > deadline:
                    fail("the server does not listen on port %d" % port)
                time.sleep(0.2)
        self.s.settimeout(30)

    def send(self, data):
        self.s.sendall(data)

    def recv(self, n):
        out = b""
        while len(out) < n:
            chunk = self.s.recv(n - len(out))
            if not chunk:
                fail("the server closed the connection")
            out += chunk
        return out

    def words(self, n=8):
        return struct.unpack("<%dI" % n, self.recv(4 * n))

    def params(self, *words):
        self.send(struct.pack("<8I", *(list(words) + [0] * (8 - len(words)))))

    def status(self):
        ok, text = struct.unpack("<I128s", self.recv(132))
        return ok, text.split(b"\0", 1)[0].decode()

    def request(self, code, arg=0):
        self.send(struct.pack("<II", code, arg))
        ok, text = self.status()
        check(ok == 1 and text == "", "request %d answered %d %r" % (code, ok, text))

    def login(self, user, password, keyframerate, quality):
        self.request(10, 72)
        self.send(struct.pack("<32s32sII", user.encode(), password.encode(), keyframerate, quality))
        return self.status()

    def camera_record(self, ident):
        return struct.pack("<64s128sIIII", ident.encode(), b"", 0, 0, 0, 0)


def camera_list(c):
    c.request(40)
    (count,) = c.words()[:1]
    cameras = []
    for _ in range(count):
        ident, name, width, height, fmt, reserved = struct.unpack("<64s128sIIII", c.recv(208))
        (length,) = c.words()[:1]
        script = c.recv(length + 1)
        check(script[-1:] == b"\0" and b"\0" not in script[:-1], "a settings script is not one NUL-ended text")
        cameras.append((ident.split(b"\0", 1)[0].decode(), width, height, fmt, reserved, script[:-1].decode()))
    return cameras


def live_pictures(c, ident, count, root):
    path = os.path.join(root, "live_%s.m4v" % ident)
    flags, tags = [], []
    with open(path, "wb") as out:
        while len(flags) < count:
            c.request(42)
            c.send(c.camera_record(ident))
            w = c.words()
            check(w[0] == 1, "live picture of %s refused: %s" % (ident, w))
            size, width, height, fmt, tag, key = w[1:7]
            check((width, height) == (352, 288), "live picture %dx%d" % (width, height))
            check(0 < size <= 0x40000, "live picture of %d bytes" % size)
            out.write(c.recv(size))
            flags.append(key)
            tags.append(tag)
    check(all(b >= a for a, b in zip(tags, tags[1:])), "live tags go back: %s" % tags)
    want = [1 if i % KEYFRAMERATE == 0 else 0 for i in range(count)]
    check(flags == want, "key-frame flags %s, not every %d" % (flags, KEYFRAMERATE))
    probe = subprocess.run(["ffprobe", "-v", "error", "-f", "m4v", "-show_entries", "frame=key_frame,width,height",
                            "-of", "csv=p=0", path], capture_output=True, text=True, timeout=120)
    check(probe.returncode == 0, "ffprobe refused the live pictures: " + probe.stderr)
    frames = [line.split(",") for line in probe.stdout.split()]
    check(len(frames) == count, "ffprobe decodes %d of %d live pictures" % (len(frames), count))
    check(all(f[1:3] == ["352", "288"] for f in frames), "ffprobe sees live frames %s" % frames[:3])
    keys = [int(f[0]) for f in frames]
    check(keys == want, "ffprobe sees key frames %s" % keys)


def read_index(drives):
    records = []
    for page in range(2):
        with open(os.path.join(drives, "d", "capture", "vtd%04d.idx" % page), "rb") as f:
            data = f.read(PAGE_INDEX_SIZE)
        for k in range(PAGE_INDEX_SIZE // 28):
            raw = data[k * 28:(k + 1) * 28]
            if raw == b"\0" * 28:
                break
            records.append((page, k, raw, RECORD.unpack(raw)))
    return records


def position(raw):
    drive, _reserved, page, frame = struct.unpack("<BBHI", raw[:8])
    return drive, page, frame


def day_index(c, year, month, day):
    c.request(106)
    c.params(year, month, day)
    (size,) = c.words()[:1]
    check(size == 35816, "day block of %d bytes" % size)
    block = c.recv(35816)
    w = c.words()
    check(w[0] == 5856, "day counts of %d bytes" % w[0])
    inputs = [struct.unpack("<24I1440I", c.recv(5856)) for _ in range(w[1])]
    head = struct.unpack("<60I", c.recv(240))
    minutes = struct.unpack("<1440I", c.recv(5760))
    return block, inputs, head, minutes


def main():
    console, work = sys.argv[1], sys.argv[2]
    root = os.path.join(work, "protocol_client")
    port = free_port()
    drives = make_data_dir(root, port)
    env = dict(os.environ, DVR_DRIVES=drives, DVR_SERVER_ADDRESS="127.0.0.1")
    env.pop("DISPLAY", None)
    recorder = subprocess.Popen([console], cwd=root, env=env, stdin=subprocess.PIPE)
    try:
        control, data = Connection(port), Connection(port)
        for c in (control, data):
            ok, text = c.login(USER, PASSWORD, KEYFRAMERATE, 60)
            check(ok == 1 and text == "", "login refused: %r" % text)
        cameras = camera_list(control)
        check([x[0] for x in cameras] == [x[0] for x in CAMERAS], "camera list %s" % [x[0] for x in cameras])
        for ident, width, height, fmt, reserved, script in cameras:
            check((width, height, reserved) == (352, 288, 0), "camera %s listed as %dx%d" % (ident, width, height))
            check("set camera tmpID name string" in script, "camera %s script: %r" % (ident, script[:200]))
        live_pictures(data, "gate01", 50, root)

        # Recording stops, so the store's files hold what the server reads.
        recorder.stdin.write(b"stop\n")
        recorder.stdin.flush()
        time.sleep(1.5)
        records = read_index(drives)
        check(len(records) > 20, "only %d frames recorded" % len(records))
        today = records[-1][3][3:6]

        control.request(105)
        ok, count, size = control.words()[:3]
        check(ok == 1 and size == 8 and count >= 1, "recorded days answer %s" % ((ok, count, size),))
        days = [struct.unpack("<HBBHBB", control.recv(8)) for _ in range(count)]
        check(days[-1][:3] == today and all(d[4] == 0 for d in days), "recorded days %s, today %s" % (days, today))

        empty = day_index(control, 90, 0, 1)
        check(empty[0] == b"\0" * 35816 and all(not any(x) for x in empty[1]) and not any(empty[2])
              and not any(empty[3]), "an empty day has tables that are not zero")

        block, inputs, head, minutes = day_index(control, *today)
        mine = [r for r in records if r[3][3:6] == today]
        total = len(mine)
        hours = [struct.unpack_from("<I", block, 16 + 52 * h)[0] for h in range(24)]
        check(len(inputs) == len(CAMERAS), "%d input counts for %d cameras" % (len(inputs), len(CAMERAS)))
        check(sum(hours) == total and sum(head[:24]) == total and sum(minutes) == total,
              "day sums: hours %d, head %d, minutes %d, page files %d" % (sum(hours), sum(head[:24]),
                                                                          sum(minutes), total))
        check(list(head[24:]) == list(minutes[:36]), "the head's minutes differ from the minute table")
        for ident, inp in CAMERAS:
            n = len([r for r in mine if r[3][0] == inp])
            check(sum(inputs[inp][:24]) == n and sum(inputs[inp][24:]) == n,
                  "input %d counts %d, page files %d" % (inp, sum(inputs[inp][:24]), n))
        for h in range(24):
            check(hours[h] == head[h] == len([r for r in mine if r[3][6] == h]), "hour %d counts differ" % h)

        # The busiest hour, record by record and block by block.
        hour = max(range(24), key=lambda h: hours[h])
        entry = block[16 + 52 * hour:16 + 52 * (hour + 1)]
        first, last = position(entry[4:12]), position(entry[24:32])
        check(first[0] == 0 and first[1] == last[1], "hour %d spans %s..%s" % (hour, first, last))
        payloads = {inp: b"" for _, inp in CAMERAS}
        counts = {inp: 0 for _, inp in CAMERAS}
        page_data = os.path.join(drives, "d", "capture", "vtd%04d.vd" % first[1])
        with open(page_data, "rb") as pd:
            for page, k, raw, r in mine:
                if page != first[1] or not first[2] <= k <= last[2] or r[6] != hour:
                    continue
                control.request(110)
                control.params(0, page, k)
                w = control.words()
                check(w[:2] == (1, 28), "index record %d answered %s" % (k, w[:2]))
                check(control.recv(28) == raw, "index record %d differs from the page file" % k)
                offset = r[9]
                control.request(142)
                control.params(0, page, offset)
                w = control.words()
                pd.seek(offset)
                (length,) = struct.unpack("<I", pd.read(4))
                check(w[:2] == (1, length), "frame block at %d answered %s, the file holds %d" % (offset, w[:2],
                                                                                                  length))
                blob = control.recv(length)
                check(blob == pd.read(length), "frame block at %d differs from the page file" % offset)
                payloads[r[0]] += blob[202:]
                counts[r[0]] += 1
        for ident, inp in CAMERAS:
            path = os.path.join(root, "recorded_%s.m4v" % ident)
            with open(path, "wb") as f:
                f.write(payloads[inp])
            probe = subprocess.run(
                ["ffprobe", "-v", "error", "-f", "m4v", "-count_frames", "-show_entries",
                 "stream=width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", path],
                capture_output=True, text=True, timeout=120)
            seen = dict(line.split("=", 1) for line in probe.stdout.split())
            check(probe.returncode == 0 and (seen.get("width"), seen.get("height")) == ("352", "288")
                  and seen.get("nb_read_frames") == str(counts[inp]),
                  "ffprobe on the fetched frames of %s: %s %s (%d fetched)" % (ident, probe.stdout, probe.stderr,
                                                                               counts[inp]))

        # Remote playback: seek the hour, play, one step, its list, and the position moved on.
        control.request(160)
        control.params(hour, 0)
        control.request(131)
        at = control.recv(12)
        check(position(at) == first, "after the hour seek the position is %s, the hour begins at %s" %
              (position(at), first))
        control.request(139, 5)
        control.request(139, 14)
        control.request(109)
        count, size = control.words()[:2]
        check(size == 12 and 1 <= count <= 8, "playback list answer %s" % ((count, size),))
        items = [position(control.recv(12)) for _ in range(count)]
        control.request(131)
        moved = position(control.recv(12))
        check(moved[:2] == first[:2] and moved[2] > first[2], "the position did not move on: %s" % (moved,))
        check(all(i[:2] == first[:2] for i in items), "playback list %s" % items)

        print("50 live pictures decoded; day of %d frames; hour %d: %s frames fetched and decoded; playback %s -> %s"
              % (total, hour, counts, first, moved))
        for c in (data, control):
            c.send(struct.pack("<II", 99, 0))
        recorder.stdin.write(b"quit\n")
        recorder.stdin.flush()
        recorder.wait(timeout=60)
        check(recorder.returncode == 0, "the recorder ended with %s" % recorder.returncode)
        with open(os.path.join(root, "vantor.log"), encoding="utf-8", errors="replace") as f:
            log = f.read()
        check(PASSWORD not in log, "the password reached the log")
        check(log.count("[SERVER] Accepted a connection.") == 2, "the log does not show two accepts")
    finally:
        if recorder.poll() is None:
            recorder.kill()
            recorder.wait()
    shutil.rmtree(root)
    print("PASS")


if __name__ == "__main__":
    main()
