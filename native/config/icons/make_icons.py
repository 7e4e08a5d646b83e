#!/usr/bin/env python3
"""Draws the application icon (two facing pages on a teal tile) at the sizes
the Linux bundle and the window need. Run once; the outputs are committed."""
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def pixel(x, y, size):
    # Coordinates in a 0..1 square, sampled at the pixel centre.
    u, v = (x + 0.5) / size, (y + 0.5) / size
    r = 0.18
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    tile = (31, 111, 120, 255)
    # Two pages with a gutter in the middle.
    if 0.2 <= v <= 0.8:
        if 0.16 <= u <= 0.48 or 0.52 <= u <= 0.84:
            # Text lines on the pages.
            line = int((v - 0.3) / 0.09)
            in_line = 0.3 <= v <= 0.75 and (v - 0.3) % 0.09 < 0.035
            left = u <= 0.48
            if in_line and (0.22 <= u <= 0.42 if left else 0.58 <= u <= 0.78) and line < 5:
                return (120, 160, 168, 255)
            return (250, 246, 236, 255)
    return tile


def rgba(size):
    return bytes(c for y in range(size) for x in range(size) for c in pixel(x, y, size))


def png(size):
    raw = rgba(size)
    rows = b"".join(b"\0" + raw[y * size * 4:(y + 1) * size * 4] for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
    (HERE / name).write_bytes(png(size))
(HERE / "window-icon-32x32.rgba").write_bytes(rgba(32))
