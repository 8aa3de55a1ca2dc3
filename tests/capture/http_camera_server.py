#!/usr/bin/env python3
"""A snapshot camera for the HTTP camera tests, on 127.0.0.1 with a port the system chooses.

Usage: http_camera_server.py <folder with small.jpg, large.jpg, huge.jpg, giant.jpg>

Prints the port on the first line of standard output and ends when standard input closes (the
test that started it ends it that way, or by its process id).

  /cam                   the picture chosen by /control/show?file=<name> (small.jpg at first)
  /jpg/fullsize.jpg, /fullsize.jpg   small.jpg   (an Axis camera's two sizes)
  /jpg/hugesize.jpg, /hugesize.jpg   large.jpg
  /small.jpg, /large.jpg, /huge.jpg, /giant.jpg  the files
  /text                  a body that is not a picture
  /slow                  answers only after two minutes (or when the server ends)
  /big                   a body of 2 MiB that starts like a JPEG picture
  /missing (or anything else)        404
  /control/log           the request lines served so far (paths with their queries), one a line
  /control/slow          how many /slow requests have begun
"""
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = sys.argv[1]
STATE = {"show": "small.jpg", "log": [], "slow": 0}
LOCK = threading.Lock()


def read(name):
    with open(os.path.join(FOLDER, name), "rb") as f:
        return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, code, body, kind):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        if path.startswith("/control/"):
            if path == "/control/show":
                name = urllib.parse.parse_qs(parts.query).get("file", ["small.jpg"])[0]
                with LOCK:
                    STATE["show"] = os.path.basename(name)
                return self.answer(200, b"ok", "text/plain")
            if path == "/control/log":
                with LOCK:
                    text = "\n".join(STATE["log"])
                return self.answer(200, text.encode(), "text/plain")
            if path == "/control/slow":
                with LOCK:
                    text = str(STATE["slow"])
                return self.answer(200, text.encode(), "text/plain")
            return self.answer(404, b"no such control", "text/plain")

        with LOCK:
            STATE["log"].append(self.path)
            show = STATE["show"]
        files = {
            "/cam": show,
            "/jpg/fullsize.jpg": "small.jpg",
            "/fullsize.jpg": "small.jpg",
            "/jpg/hugesize.jpg": "large.jpg",
            "/hugesize.jpg": "large.jpg",
            "/small.jpg": "small.jpg",
            "/large.jpg": "large.jpg",
            "/huge.jpg": "huge.jpg",
            "/giant.jpg": "giant.jpg",
        }
        if path in files:
            return self.answer(200, read(files[path]), "image/jpeg")
        if path == "/text":
            return self.answer(200, b"<html>This is not a picture.</html>\n", "text/html")
        if path == "/big":
            return self.answer(200, b"\xff\xd8" + b"\0" * (2 << 20), "image/jpeg")
        if path == "/slow":
            with LOCK:
                STATE["slow"] += 1
            time.sleep(120)
            return self.answer(200, read("small.jpg"), "image/jpeg")
        return self.answer(404, b"not found", "text/plain")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with the test: its end of the pipe closes however it finishes.
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
