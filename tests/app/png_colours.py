#!/usr/bin/env python3
"""Counts pixels of given colours inside a rectangle of a PNG screenshot (8-bit RGB or RGBA).

usage: png_colours.py FILE X Y W H RRGGBB [RRGGBB ...]
Prints one count per colour; exit status 0 when every colour has at least 20 pixels there.
"""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                sys.exit("only 8-bit RGB/RGBA, not interlaced")
            step = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    stride = width * step
    rows, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b = prior[i]
            c = prior[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row)
        prior = row
    return width, height, step, rows


def main():
    path, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    colours = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in sys.argv[6:]]
    width, height, step, rows = read_png(path)
    counts = [0] * len(colours)
    for yy in range(max(0, y), min(height, y + h)):
        row = rows[yy]
        for xx in range(max(0, x), min(width, x + w)):
            px = tuple(row[xx * step:xx * step + 3])
            for k, c in enumerate(colours):
                if all(abs(px[i] - c[i]) <= 4 for i in range(3)):
                    counts[k] += 1
    print(" ".join(map(str, counts)))
    return 0 if all(n >= 20 for n in counts) else 1


if __name__ == "__main__":
    sys.exit(main())
