#!/usr/bin/env python3
"""Writes the placeholder textures as small DXT1-compressed DDS images.

Run from anywhere: python3 data/Textures/make_textures.py
The images are procedural (hull panels, solar cells, char, soft glows) so the
files stay a few kilobytes and are reproducible byte for byte.
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def rgb565(c):
    r, g, b = (max(0, min(255, int(round(v)))) for v in c)
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)


def unpack565(v):
    r = (v >> 11) & 31
    g = (v >> 5) & 63
    b = v & 31
    return (r * 255 / 31, g * 255 / 63, b * 255 / 31)


def encode_block(px):
    """px: 16 (r, g, b) tuples, row-major. Returns 8 bytes of DXT1."""
    lum = [0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] for p in px]
    hi = px[lum.index(max(lum))]
    lo = px[lum.index(min(lum))]
    c0, c1 = rgb565(hi), rgb565(lo)
    if c0 < c1:
        c0, c1 = c1, c0
    if c0 == c1:
        return struct.pack("<HHI", c0, c1, 0)
    p0, p1 = unpack565(c0), unpack565(c1)
    pal = [p0, p1,
           tuple((2 * a + b) / 3 for a, b in zip(p0, p1)),
           tuple((a + 2 * b) / 3 for a, b in zip(p0, p1))]
    bits = 0
    for i, p in enumerate(px):
        best = min(range(4), key=lambda k: sum((p[j] - pal[k][j]) ** 2 for j in range(3)))
        bits |= best << (2 * i)
    return struct.pack("<HHI", c0, c1, bits)


def write_dds(rel, w, h, shade):
    """shade(x, y) -> (r, g, b) in 0..255 for pixel column x, row y."""
    assert w % 4 == 0 and h % 4 == 0
    header = struct.pack(
        "<4sIIIIIII44sII4sIIIIIIIIII",
        b"DDS ", 124,
        0x1 | 0x2 | 0x4 | 0x1000 | 0x80000,  # caps, height, width, pixel format, linear size
        h, w, w * h // 2, 0, 1,
        b"\0" * 44,
        32, 0x4, b"DXT1", 0, 0, 0, 0, 0,  # pixel format: four-cc DXT1
        0x1000, 0, 0, 0, 0)  # caps: texture
    assert len(header) == 128
    body = bytearray()
    for by in range(0, h, 4):
        for bx in range(0, w, 4):
            body += encode_block([shade(bx + i, by + j) for j in range(4) for i in range(4)])
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(header + bytes(body))


def hull(x, y):
    # White panels with grey seams every 32 px and a dark band across.
    seam = x % 32 < 2 or y % 32 < 2
    if 112 <= y < 128:
        return (40, 40, 48)
    return (150, 150, 155) if seam else (232, 232, 228)


def hatch(x, y):
    cx, cy = x - 64, y - 64
    r = math.hypot(cx, cy)
    if 50 <= r < 56:
        return (60, 60, 60)
    if abs(cx) < 24 and 20 < cy < 30:
        return (200, 170, 40)
    return (225, 225, 220)


_rng = random.Random(1)
_noise = [[_rng.random() for _ in range(64)] for _ in range(64)]


def charred(x, y):
    n = _noise[(y // 4) % 64][(x // 4) % 64]
    streak = 0.5 + 0.5 * math.sin(x * 0.05 + y * 0.21)
    v = 20 + 50 * n * streak
    return (v * 1.2, v * 0.85, v * 0.6)


def trunk(x, y):
    if x % 16 < 1 or y % 16 < 1:
        return (200, 200, 210)
    return (20, 40, 110)


def glow(colour):
    def shade(x, y):
        r = math.hypot(x - 31.5, y - 31.5) / 32.0
        a = max(0.0, 1.0 - r) ** 2
        return tuple(c * a for c in colour)
    return shade


def main():
    write_dds("ostrel1/ostrel1_capsule.dds", 256, 256, hull)
    write_dds("ostrel1/ostrel1_hatch.dds", 128, 128, hatch)
    write_dds("ostrel1/OstrelCharred.dds", 256, 256, charred)
    write_dds("ostrel1/ostrel1_trunk.dds", 128, 128, trunk)
    write_dds("ostrel1/Ostrel_atrcs.dds", 64, 64, glow((200, 220, 255)))
    write_dds("ostrel1/reentry_contrail.dds", 64, 64, glow((255, 150, 60)))
    # Stand-ins for the host's own exhaust and contrail textures.
    write_dds("Exhaust2.dds", 64, 64, glow((255, 230, 180)))
    write_dds("Contrail3.dds", 64, 64, glow((230, 230, 230)))


if __name__ == "__main__":
    main()
