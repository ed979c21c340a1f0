#!/usr/bin/env python3
"""Draws TOLVI's 32 x 32 mark (a dark ring around a "T", on transparency) as an 8-bit
RGBA PNG and as raw RGBA pixels. Run from this folder; the outputs are committed."""
import math
import struct
import zlib

SIZE, SUB = 32, 8
INK = (0x1F, 0x24, 0x30)


def covered(x, y):
    cx = cy = SIZE / 2
    r = math.hypot(x - cx, y - cy)
    if 12.0 <= r <= 15.0:
        return True
    # The "T": a bar and a stem.
    if 9.0 <= y <= 12.0 and 9.5 <= x <= 22.5:
        return True
    return 14.5 <= x <= 17.5 and 12.0 <= y <= 23.5


def pixels():
    out = bytearray()
    for py in range(SIZE):
        for px in range(SIZE):
            hits = sum(
                covered(px + (i + 0.5) / SUB, py + (j + 0.5) / SUB)
                for i in range(SUB) for j in range(SUB))
            alpha = round(255 * hits / (SUB * SUB))
            out += bytes(INK) + bytes([alpha]) if alpha else bytes(4)
    return bytes(out)


def png(rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + rgba[y * SIZE * 4:(y + 1) * SIZE * 4] for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


rgba = pixels()
open("symbol-32.rgba", "wb").write(rgba)
open("symbol-32.png", "wb").write(png(rgba))
