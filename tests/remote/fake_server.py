#!/usr/bin/env python3
"""A recorder's server written from the remote protocol's tables alone (little-endian u32 words,
fixed records), with hostile replies chosen by a mode. It listens on 127.0.0.1, prints its port,
and serves until its standard input closes.

Usage: fake_server.py <mode>
"""
import socket
import struct
import sys
import threading

MODE = sys.argv[1] if len(sys.argv) > 1 else "good"
STATUS_OK = struct.pack("<I128s", 1, b"")
WIDTH, HEIGHT = 64, 48


def words(*w):
    w = list(w) + [0] * (8 - len(w))
    return struct.pack("<8I", *w)


def camera_record(ident, name):
    return struct.pack("<64s128s4I", ident.encode(), name.encode(), WIDTH, HEIGHT, 3, 0)


def read(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def camera_list(conn):
    ids = ["front_cam1", "back_cam1"] if MODE == "same_tail" else ["cam1", "cam2"]
    count = 257 if MODE == "cameras257" else len(ids)
    conn.sendall(words(count))
    for i in range(min(count, len(ids))):
        conn.sendall(camera_record(ids[i], "Camera %d" % i))
        if MODE == "script_huge":
            conn.sendall(words(0xFFFFFFFF))
            return
        script = "set camera tmpID brightness int 41\nset global tmpID com1 int 9600\nquit\n"
        conn.sendall(words(len(script)) + script.encode() + b"\0")


def live(conn, state):
    rec = read(conn, 208)
    ident = rec[:64].split(b"\0")[0].decode()
    state["asked"].add(ident)
    if MODE == "silent42":
        threading.Event().wait()
    if MODE == "close42":
        raise EOFError
    if MODE == "empty_one" and ident == "cam2":
        conn.sendall(words(0))
        return
    if MODE == "size_big":
        conn.sendall(words(1, 0x40001, WIDTH, HEIGHT, 3, 0, 1))
        return
    if MODE == "wide":
        conn.sendall(words(1, 16, 100000, HEIGHT, 3, 0, 1))
        return
    # Not a decodable picture: the client must survive it.
    conn.sendall(words(1, 16, WIDTH, HEIGHT, 3, 0, 1) + b"\x00" * 16)


def serve(conn, state):
    try:
        while True:
            code, arg = struct.unpack("<II", read(conn, 8))
            if code == 99:
                return
            if MODE == "silent":
                threading.Event().wait()
            conn.sendall(STATUS_OK)
            if code == 10:
                read(conn, 72)
                conn.sendall(STATUS_OK)
            elif code == 40:
                camera_list(conn)
            elif code == 42:
                live(conn, state)
            elif code == 74:
                n = struct.unpack("<8I", read(conn, 32))[0]
                state["lines"].append(read(conn, n).rstrip(b"\0").decode())
            elif code == 105:
                conn.sendall(words(1, 257, 8) if MODE == "days257" else words(1, 0, 8))
            elif code == 106:
                read(conn, 32)
                conn.sendall(words(35816) + b"\0" * 35816)
                conn.sendall(words(5856, 257 if MODE == "day_n257" else 0))
                if MODE != "day_n257":
                    conn.sendall(b"\0" * 240 + b"\0" * 5760)
            elif code == 109:
                conn.sendall(words(9, 12) if MODE == "list9" else words(0, 12))
            elif code == 110:
                read(conn, 32)
                conn.sendall(words(1, 24 if MODE == "idx24" else 28) + b"\0" * 28)
            elif code == 142:
                read(conn, 32)
                conn.sendall(words(1, 0x20001) if MODE == "frame_big" else words(0, 0))
            elif code in (131,):
                conn.sendall(b"\0" * 12)
            elif code in (132,):
                read(conn, 12)
            elif code == 160:
                read(conn, 32)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    state = {"asked": set(), "lines": []}
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn, state), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    # Each line on standard input asks for the command lines received so far.
    for _ in sys.stdin:
        print("|".join(state["lines"]), flush=True)
    listener.close()


main()
