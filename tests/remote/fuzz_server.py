#!/usr/bin/env python3
"""A fuzzer of the network server written from the remote protocol's tables alone: tables of
hostile requests and random streams of every request code with hostile words and lengths, before
and after a login, against a headless recorder built with the sanitizers. Afterwards: no crash or
sanitizer report, no canary line ran (neither before a login nor, after it, outside the camera and
dome forms), every accepted connection ended, and a fresh client logs in and lists the days.

Usage: fuzz_server.py <dvr_console> <work dir>
"""
import os
import re
import random
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time

USER, PASSWORD = "alice", "fuzz-pw-1"
SEEDS = range(1, 41)
CODES = [10, 40, 41, 42, 74, 99, 105, 106, 109, 110, 131, 132, 139, 141, 142, 160]
NUMBERS = [0, 1, 5, 7, 8, 12, 23, 24, 28, 59, 60, 64, 72, 127, 128, 255, 256, 257, 1023, 1024, 8190, 8191, 8192,
           0x1FFFF, 0x20000, 0x20001, 0x3FFFF, 0x40000, 0x40001, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]
WORDS = ["", "gate01", "gate", "01", "g", "%s%s%n%x", "A" * 63, "A" * 64, "A" * 127, "A" * 200, "\xff\xfe\xfd",
         "\u00e4\u00f6", "../../../etc/passwd", "tmpID", "\x01\x02\x1b[2J", "quit", "set user alice pass string x"]
# Lines that must never run; each leaves a mark in the saved settings if it did.
CANARY_BEFORE = ["set global global customer string CANARYPRE", "addcard null canarypre", "adduser canarypre",
                 "set camera gate01 name string CANARYPRE", "quit"]
CANARY_AFTER = ["set global global customer string CANARYPOST", "addcard null canarypost",
                "adduser canarypost", "set user alice c_remote int 0", "quit", "delcards", "delcard srv",
                "run autoexec", "savesettings canarypost.vtd", "set board srv port int 1",
                "set camera gate01 name", "set\tcamera gate01 name string CANARYPOST",
                "set camera gate01 name string CANARYPOST\nquit", "openwindow live", "logout"]
ACCEPTED = "set camera gate01 name string FUZZOK"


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


def make_data_dir(root, port):
    if os.path.exists(root):
        shutil.rmtree(root)
    os.makedirs(root)
    lines = ["addcard null board1", "addcamera board1 0 gate01 10", "addcamera board1 1 yard02 10",
             "adduser %s" % USER, "set user %s pass string %s" % (USER, PASSWORD), "set user %s c_remote int 1" % USER,
             "addcard server srv", "set board srv maxconns int 2", "set board srv port int %d" % port, "start"]
    with open(os.path.join(root, "autoexec.vtd"), "w") as f:
        f.write("\n".join(lines) + "\n")


def header(code, arg=0):
    return struct.pack("<II", code & 0xFFFFFFFF, arg & 0xFFFFFFFF)


def params(*words):
    words = list(words)[:8]
    return struct.pack("<8I", *[w & 0xFFFFFFFF for w in words + [0] * (8 - len(words))])


def login_body(user, password, kfr=25, quality=60):
    return struct.pack("<32s32sII", user.encode("utf-8", "replace")[:32], password.encode("utf-8", "replace")[:32],
                       kfr & 0xFFFFFFFF, quality & 0xFFFFFFFF)


def camera_record(ident, fill=0):
    raw = ident.encode("utf-8", "replace")[:64]
    return raw + bytes([fill]) * (64 - len(raw)) + bytes(128) + struct.pack("<4I", 0, 0, 0, 0)


def command(line, length=None):
    raw = line.encode("utf-8", "replace") + b"\0"
    return params(len(raw) if length is None else length) + raw


def good_login():
    return header(10, 72) + login_body(USER, PASSWORD, 5, 60)


def exchange(port, data, linger_reset=False):
    """Sends data (from a thread, while the answer is read), then half-closes; reads until the
    server ends the connection. Returns the bytes read."""
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.settimeout(30)

    def send():
        try:
            s.sendall(data)
            if linger_reset:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
                return
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=send)
    t.start()
    got = bytearray()
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    t.join()
    try:
        s.close()
    except OSError:
        pass
    return bytes(got)


def random_request(rnd, logged_in):
    code = rnd.choice(CODES + [rnd.randrange(1, 1024), 0, 1024, 0xFFFFFFFF] if rnd.random() < 0.2 else CODES)
    arg = rnd.choice(NUMBERS + [0] * 8)
    word = lambda: rnd.choice(NUMBERS) if rnd.random() < 0.7 else rnd.getrandbits(32)
    text = lambda: rnd.choice(WORDS) if rnd.random() < 0.8 else "".join(chr(rnd.randrange(1, 0x250))
                                                                          for _ in range(rnd.randrange(0, 80)))
    body = b""
    if code == 10:
        arg = 72 if rnd.random() < 0.8 else arg
        body = login_body(text(), text(), word(), word()) if rnd.random() < 0.8 else os.urandom(rnd.randrange(0, 80))
    elif code in (41, 42):
        body = camera_record(text(), rnd.choice([0, 0x41, 0xFF]))
    elif code == 74:
        lines = CANARY_AFTER if logged_in else CANARY_BEFORE
        line = rnd.choice(lines + [text(), ACCEPTED])
        length = None if rnd.random() < 0.7 else word()
        body = command(line, length)
        if length is not None and length < 0x10000:
            body = body[:32] + (body[32:] + bytes(length))[:length]
    elif code in (106, 110, 142, 160):
        body = params(word(), word(), word(), word())
    elif code == 132:
        body = struct.pack("<BBHII", rnd.getrandbits(8), rnd.getrandbits(8), rnd.getrandbits(16), word(), word())
    elif code == 139:
        arg = rnd.choice(list(range(0, 20)) + NUMBERS)
    elif code == 141:
        arg = word()
    elif code not in CODES:
        body = os.urandom(rnd.randrange(0, 64))
    if rnd.random() < 0.1:
        body = body[:rnd.randrange(0, len(body) + 1)]  # cut short
    return header(code, arg) + body


def table(port):
    """Hostile requests with a known outcome: each either ends the connection or is answered."""
    before = [header(c) for c in CODES if c != 10] + [header(10, 64), header(10, 0xFFFFFFFF), header(0),
                                                       header(1024), header(0xFFFFFFFF)]
    for case in before + [header(74) + command(line) for line in CANARY_BEFORE]:
        got = exchange(port, case)
        check(len(got) <= 132, "a request before login got %d bytes" % len(got))
    after = [
        header(74) + params(0xFFFFFFFF),
        header(74) + params(8192) + b"x" * 8192,
        header(41) + camera_record(""),
        header(41) + camera_record("nosuchcamera"),
        header(42) + camera_record(""),
        header(42) + camera_record("A" * 64, 0x41),
        header(106) + params(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
        header(106) + params(125, 11, 31) + header(109) + header(131) + header(132) +
        struct.pack("<BBHII", 255, 255, 65535, 0xFFFFFFFF, 0) + header(160) + params(0xFFFFFFFF, 0xFFFFFFFF) +
        header(139, 0xFFFFFFFF) + header(141, 0x80000000) + header(139, 14) + header(109),
        header(110) + params(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
        header(142) + params(0, 0, 0xFFFFFFFF),
        header(142) + params(0, 0xFFFF, 0),
        header(10, 72) + login_body("A" * 32, "B" * 32, 0xFFFFFFFF, 0xFFFFFFFF),
    ] + [header(74) + command(line) for line in CANARY_AFTER]
    for i, case in enumerate(after):
        # Every third also resets its connection while the server may still be answering.
        exchange(port, good_login() + case, linger_reset=i % 3 == 2)


def main():
    console, work = sys.argv[1], sys.argv[2]
    root = os.path.join(work, "fuzz_server")
    port = free_port()
    make_data_dir(root, port)
    env = dict(os.environ, DVR_SERVER_ADDRESS="127.0.0.1", DVR_SERVER_LOGIN_LIMITS="100000:60:1:0")
    env.pop("DISPLAY", None)
    stderr_path = os.path.join(root, "stderr.txt")
    with open(stderr_path, "wb") as err:
        recorder = subprocess.Popen([console], cwd=root, env=env, stdin=subprocess.PIPE, stderr=err)
    try:
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
                break
            except OSError:
                check(time.time() < deadline, "the server does not listen")
                time.sleep(0.2)
        table(port)
        started = time.time()
        for seed in SEEDS:
            rnd = random.Random(seed)
            logged_in = rnd.random() < 0.6
            stream = good_login() if logged_in else b""
            for _ in range(rnd.randrange(1, 12)):
                stream += random_request(rnd, logged_in)
            exchange(port, stream, linger_reset=rnd.random() < 0.2)
            check(recorder.poll() is None, "the recorder ended during seed %d" % seed)
        print("%d random streams in %.1f s" % (len(SEEDS), time.time() - started))
        # A line of the two forms runs, on the tick. The last random streams' connections may still
        # hold the server's two places, and a connection without a place is closed unheard: the
        # line goes again until its login was answered.
        deadline = time.time() + 60
        while True:
            got = exchange(port, good_login() + header(74) + command(ACCEPTED) + header(99))
            if len(got) >= 264 and struct.unpack_from("<II", got[:4] + got[132:136]) == (1, 1):
                break
            check(time.time() < deadline, "no login was answered after the random streams")
            time.sleep(0.2)
        time.sleep(1.0)

        # A fresh client logs in and lists the days.
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.settimeout(30)

        def recv(n):
            out = b""
            while len(out) < n:
                chunk = s.recv(n - len(out))
                check(chunk, "the server closed the fresh client's connection")
                out += chunk
            return out

        s.sendall(good_login())
        check(struct.unpack_from("<I", recv(132))[0] == 1 and struct.unpack_from("<I", recv(132))[0] == 1,
              "the fresh client's login was refused")
        s.sendall(header(105))
        check(struct.unpack_from("<I", recv(132))[0] == 1, "recorded days refused")
        ok, count, size = struct.unpack("<8I", recv(32))[:3]
        check(ok == 1 and size == 8, "recorded days answer %s" % ((ok, count, size),))
        recv(8 * count)
        s.sendall(header(99))
        s.close()

        check(recorder.poll() is None, "the recorder ended")
        recorder.stdin.write(b"savesettings fuzz_saved.vtd\n")
        recorder.stdin.flush()
        saved = os.path.join(root, "fuzz_saved.vtd")
        for _ in range(100):
            if os.path.exists(saved):
                break
            time.sleep(0.1)
        time.sleep(0.5)
        recorder.stdin.write(b"quit\n")
        recorder.stdin.flush()
        recorder.wait(timeout=60)
        check(recorder.returncode == 0, "the recorder ended with %s" % recorder.returncode)
    finally:
        if recorder.poll() is None:
            recorder.kill()
            recorder.wait()
    with open(stderr_path, encoding="utf-8", errors="replace") as f:
        err = f.read()
    for mark in ("AddressSanitizer", "runtime error", "LeakSanitizer", "UndefinedBehaviorSanitizer"):
        check(mark not in err, "sanitizer report: " + err[-3000:])
    with open(saved, encoding="utf-8", errors="replace") as f:
        settings = f.read()
    for canary in ("CANARYPRE", "canarypre", "CANARYPOST", "canarypost"):
        check(canary not in settings, "a line that must not run ran: " + canary)
    check("FUZZOK" in settings, "the camera line of a logged-in client did not run")
    check("set user alice c_remote int 1" in settings, "a peer changed a user's right")
    check("set board srv port int %d" % port in settings, "a peer changed the server's port")
    check(not os.path.exists(os.path.join(root, "canarypost.vtd")), "a peer saved the settings")
    with open(os.path.join(root, "vantor.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    # Connects of one address are logged a few a second; the next line logged counts those left out,
    # and a connection's end is logged when its accept was.
    accepts = re.findall(r"\[SERVER\] Accepted a connection\.(?: \((\d+) similar messages left out\))?", log)
    accepted, lost = len(accepts), log.count("[SERVER] Connection lost!")
    connections = accepted + sum(int(n) for n in accepts if n)
    check(accepted == lost and connections > len(SEEDS), "%d connections (%d accepts logged), %d ends logged"
          % (connections, accepted, lost))
    check(PASSWORD not in log, "the password reached the log")
    print("%d connections, all ended; %d command lines refused" % (connections, log.count("Refused a command line")))
    shutil.rmtree(root)
    print("PASS")


if __name__ == "__main__":
    main()
