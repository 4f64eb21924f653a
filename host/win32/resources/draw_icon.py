#!/usr/bin/env python3
"""Draws the program's icon, korvix.ico: a violet rounded square with a white "K" whose upper arm
ends in a dot. Standard library only; run it again after changing the drawing."""
import struct
import sys
import zlib

ACCENT = (0x78, 0x64, 0xF6)
WHITE = (0xFF, 0xFF, 0xFF)
SIZES = (16, 24, 32, 48, 256)
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y):
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(x, y, pts):
    hit = False
    for i in range(len(pts)):
        x1, y1 = pts[i]
        x2, y2 = pts[(i + 1) % len(pts)]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            hit = not hit
    return hit


STEM = [(0.27, 0.22), (0.40, 0.22), (0.40, 0.78), (0.27, 0.78)]
UPPER_ARM = [(0.38, 0.52), (0.62, 0.30), (0.70, 0.39), (0.46, 0.61)]
LOWER_ARM = [(0.39, 0.50), (0.52, 0.40), (0.76, 0.78), (0.61, 0.78), (0.39, 0.64)]
DOT = (0.71, 0.27, 0.085)


def white_at(x, y):
    dx, dy, dr = DOT
    return (inside_polygon(x, y, STEM) or inside_polygon(x, y, UPPER_ARM)
            or inside_polygon(x, y, LOWER_ARM) or (x - dx) ** 2 + (y - dy) ** 2 <= dr * dr)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            cover = white = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    if inside_rounded_square(x, y):
                        cover += 1
                        if white_at(x, y):
                            white += 1
            n = SAMPLES * SAMPLES
            if cover == 0:
                row += bytes(4)
                continue
            t = white / cover
            rgb = [round(a + (b - a) * t) for a, b in zip(ACCENT, WHITE)]
            row += bytes(rgb + [round(255 * cover / n)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(out):
    images = [render(s) for s in SIZES]
    offset = 6 + 16 * len(images)
    directory = b""
    for size, data in zip(SIZES, images):
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "korvix.ico")
