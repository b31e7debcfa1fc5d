#!/usr/bin/env python3
"""Draws the product mark (a speech bubble with two sound bars on a rounded square)
and writes the icon files under assets/icons. Run again after changing the drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "assets", "icons")


def inside_round_rect(x, y, size, radius):
    rx = min(max(x, radius), size - radius)
    ry = min(max(y, radius), size - radius)
    return (x - rx) ** 2 + (y - ry) ** 2 <= radius ** 2


def pixel(x, y, size):
    """Colour (r, g, b, a) of a point in a size x size square."""
    if not inside_round_rect(x, y, size, size * 0.22):
        return (0, 0, 0, 0)
    t = (x + y) / (2 * size)
    bg = (int(88 + (124 - 88) * t), int(101 + (58 - 101) * t), int(242 + (237 - 242) * t))
    cx, cy, r = size * 0.5, size * 0.46, size * 0.28
    # bubble body and tail
    in_bubble = (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2
    tx, ty = x - size * 0.30, y - size * 0.64
    in_tail = 0 <= ty <= size * 0.16 and 0 <= tx <= size * 0.14 - ty * 0.9
    if in_bubble or in_tail:
        # two sound bars cut out of the bubble
        for bx, h in ((0.43, 0.16), (0.57, 0.24)):
            if abs(x - size * bx) <= size * 0.035 and abs(y - cy) <= size * h / 2:
                return bg + (255,)
        return (255, 255, 255, 255)
    return bg + (255,)


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    p = pixel(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples, size)
                    for i in range(4):
                        acc[i] += p[i]
            n = samples * samples
            row += bytes(int(round(v / n)) for v in acc)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    os.makedirs(OUT, exist_ok=True)
    pngs = {size: render(size) for size in (16, 32, 128, 256, 512)}
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(pngs[size])
    # .ico holding PNG images
    sizes = (16, 32, 128, 256)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries, blobs = b"", b""
    for s in sizes:
        data = pngs[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(header + entries + blobs)
    # .icns with PNG entries (ic07 128, ic08 256, ic09 512)
    body = b""
    for kind, s in ((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)):
        body += kind + struct.pack(">I", 8 + len(pngs[s])) + pngs[s]
    with open(os.path.join(OUT, "icon.icns"), "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)


if __name__ == "__main__":
    main()
