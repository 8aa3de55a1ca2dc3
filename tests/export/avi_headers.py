#!/usr/bin/env python3
"""Prints the first video stream's strf bitmap header of an AVI file, read from the RIFF layout
alone: "width height planes bits compression" (compression as four characters or 0)."""
import struct
import sys


def chunks(data, start, end):
    at = start
    while at + 8 <= end:
        fourcc, size = struct.unpack_from("<4sI", data, at)
        yield fourcc, at + 8, size
        at += 8 + size + (size & 1)


def find_strf(data, start, end):
    for fourcc, body, size in chunks(data, start, end):
        if fourcc == b"LIST" and data[body:body + 4] in (b"hdrl", b"strl"):
            found = find_strf(data, body + 4, body + size)
            if found is not None:
                return found
        elif fourcc == b"strf":
            return body
    return None


def main():
    data = open(sys.argv[1], "rb").read()
    riff, _, kind = struct.unpack_from("<4sI4s", data, 0)
    if riff != b"RIFF" or kind != b"AVI ":
        print("not an AVI file")
        return 1
    body = find_strf(data, 12, len(data))
    if body is None:
        print("no strf")
        return 1
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, body)
    name = struct.pack("<I", compression).decode("latin-1") if compression else "0"
    print(width, height, planes, bits, name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
