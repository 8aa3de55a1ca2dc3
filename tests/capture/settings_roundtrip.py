#!/usr/bin/env python3
"""The settings file read back by a fresh recorder and saved again must come out byte for byte the
same, hold no clear password, and every stored password must verify with hashlib alone."""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile

CONSOLE = sys.argv[1]

PASSWORDS = {
    "Ann": "Sommer 2024!",
    "bob": "b0b-pw",
    # 34 bytes: the recorder keeps 31 at most, cut before a character would be split.
    "longpw": "\u00e4" * 17,
}

CONFIG = [
    "set global global customer string Main  Gate   North",
    "set global global stmode int 9",
    "set global global showstatus int 1",
    "set global global hrstop float 1.5",
    "addcard null nb2",
    "addcard null nb",
    "set board nb videostd int 0",
    "addcamera nb2 1 cam10 3",
    "addcamera nb 0 cam1 5",
    "set camera cam1 brightness int 100",
    "set camera cam10 brightness int 50",
    "set camera cam1 name string Front door",
    "set camera cam10 name string ",
    "adduser Ann",
    "set user Ann name string Ann  Smith",
    "set user Ann pass string " + PASSWORDS["Ann"],
    "set user Ann c_live int 1",
    "adduser bob",
    "set user bob pass string " + PASSWORDS["bob"],
    "adduser longpw",
    "set user longpw pass string " + PASSWORDS["longpw"],
    "adduser eve",
]

HASH = re.compile(r"^\$pbkdf2-sha256\$([1-9][0-9]*)\$([A-Za-z0-9+/]{22}==)\$([A-Za-z0-9+/]{43}=)$")

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(directory, lines):
    env = dict(os.environ)
    env["DVR_DRIVES"] = os.path.join(directory, "drives")
    proc = subprocess.run([CONSOLE], cwd=directory, input="\n".join(lines + ["quit"]) + "\n",
                          text=True, timeout=120, env=env)
    check(proc.returncode == 0, "console exit status %d in %s" % (proc.returncode, directory))


def cut_utf8(text, limit):
    data = text.encode("utf-8")
    if len(data) <= limit:
        return data
    n = limit
    while n > 0 and (data[n] & 0xC0) == 0x80:
        n -= 1
    return data[:n]


def pass_values(content):
    values = {}
    for line in content.split("\n"):
        m = re.match(r"^set user (\S+) pass string (.*)$", line)
        if m:
            values[m.group(1)] = m.group(2)
    return values


def verify(stored, clear):
    m = HASH.match(stored)
    if not m:
        return False
    iterations = int(m.group(1))
    salt = base64.b64decode(m.group(2), validate=True)
    digest = base64.b64decode(m.group(3), validate=True)
    return len(salt) == 16 and hashlib.pbkdf2_hmac("sha256", cut_utf8(clear, 31), salt, iterations) == digest


with tempfile.TemporaryDirectory() as first_dir, tempfile.TemporaryDirectory() as second_dir:
    run(first_dir, CONFIG + ["savesettings first.vtd"])
    first_path = os.path.join(first_dir, "first.vtd")
    check(os.path.exists(first_path), "first.vtd written")
    if os.path.exists(first_path):
        check(os.stat(first_path).st_mode & 0o777 == 0o600, "first.vtd has mode 0600")
        first = open(first_path, "rb").read()
        with open(os.path.join(second_dir, "first.vtd"), "wb") as f:
            f.write(first)
        run(second_dir, ["run first.vtd", "savesettings second.vtd"])
        second_path = os.path.join(second_dir, "second.vtd")
        second = open(second_path, "rb").read() if os.path.exists(second_path) else b""
        check(first == second, "the second save is byte-identical to the first")
        for name, clear in PASSWORDS.items():
            for label, content in (("first", first), ("second", second)):
                check(clear.encode("utf-8") not in content, "no clear password of %s in %s" % (name, label))
        text = first.decode("utf-8")
        values = pass_values(text)
        check(set(values) == {"Ann", "bob", "longpw", "eve"}, "a pass line for every user: %s" % sorted(values))
        for name, clear in PASSWORDS.items():
            check(verify(values.get(name, ""), clear), "hashlib verifies the password of %s" % name)
            check(not verify(values.get(name, ""), "x" + clear), "a wrong password of %s does not verify" % name)
        check(values.get("eve") == "", "a user without a password keeps an empty pass value")
        check(text.endswith("set locale default a b c\n"), "the locale line comes last")
        for needle in ("addcamera nb2 1 cam10 3\n", "addcamera nb 0 cam1 5\n", "set camera cam1 brightness int 100\n",
                       "set camera cam10 brightness int 50\n", "set global global customer string Main  Gate   North\n",
                       "set camera cam10 name string \n"):
            check(needle in text, "the file holds %r" % needle)

with tempfile.TemporaryDirectory() as old_dir:
    with open(os.path.join(old_dir, "old.vtd"), "w") as f:
        f.write("# written before passwords were hashed\nadduser kim\nset user kim pass string Old-Clear-1\n")
    run(old_dir, ["run old.vtd", "savesettings settings.vtd"])
    path = os.path.join(old_dir, "settings.vtd")
    content = open(path, "rb").read() if os.path.exists(path) else b""
    check(b"Old-Clear-1" not in content, "a clear password from an older file is not saved again")
    check(verify(pass_values(content.decode("utf-8")).get("kim", ""), "Old-Clear-1"),
          "the older file's password is saved as a hash that verifies")

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("settings round trip: all checks passed")
