#!/usr/bin/env python3
"""Draws the application icon and writes assets/quillmate.ico.

Thirteen images: 4-, 8- and 32-bit bitmaps at 16, 32, 48 and 64 pixels, and a 256 x 256 PNG.
The design: a rounded teal tile with a white ring whose tail is a quill nib, over a caret line.
Run it again after changing the design; the program embeds the file at build time.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SUPERSAMPLE = 4


def clamp(v, lo=0.0, hi=1.0):
    return max(lo, min(hi, v))


def rounded_square(x, y, r):
    """Signed distance to a rounded square spanning [0.04, 0.96]."""
    cx, cy, half = 0.5, 0.5, 0.46
    qx = abs(x - cx) - (half - r)
    qy = abs(y - cy) - (half - r)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def shade(x, y):
    """Colour (r, g, b, a) in 0..1 at a point of the unit square."""
    if rounded_square(x, y, 0.18) > 0:
        return (0.0, 0.0, 0.0, 0.0)
    # Background: teal to deep blue, top-left to bottom-right.
    t = clamp((x + y) / 2.0)
    r = 0.05 + 0.05 * t
    g = 0.55 - 0.25 * t
    b = 0.60 + 0.15 * t
    white = False
    # Ring of the letter.
    ring = abs(math.hypot(x - 0.46, y - 0.44) - 0.23)
    if ring < 0.065:
        white = True
    # The quill nib: a tapering stroke leaving the ring towards the bottom right.
    d = segment_distance(x, y, 0.55, 0.55, 0.80, 0.80)
    along = clamp(((x - 0.55) + (y - 0.55)) / 0.5)
    if d < 0.07 * (1.0 - 0.8 * along):
        white = True
    # The caret line under the text.
    if 0.20 < x < 0.52 and abs(y - 0.82) < 0.03:
        white = True
    if white:
        return (1.0, 1.0, 1.0, 1.0)
    return (r, g, b, 1.0)


def render(size):
    """Premultiplied supersampling, then straight RGBA bytes, rows top to bottom."""
    pixels = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if a > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0.0, 0.0, 0.0]
            row.append(tuple(int(round(255 * c)) for c in (*rgb, a)))
        pixels.append(row)
    return pixels


def png_bytes(pixels):
    size = len(pixels)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette256():
    levels = [0, 51, 102, 153, 204, 255]
    pal = [(r, g, b) for r in levels for g in levels for b in levels]
    pal += [(v, v, v) for v in range(8, 248, 6)][: 256 - len(pal)]
    while len(pal) < 256:
        pal.append((0, 0, 0))
    return pal


def nearest(palette, rgb):
    return min(range(len(palette)), key=lambda i: sum((palette[i][k] - rgb[k]) ** 2 for k in range(3)))


def row_bytes_padded(bits_per_row):
    return ((bits_per_row + 31) // 32) * 4


def and_mask(pixels):
    size = len(pixels)
    stride = row_bytes_padded(size)
    out = bytearray()
    for row in reversed(pixels):
        line = bytearray(stride)
        for x, p in enumerate(row):
            if p[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return bytes(out)


def bmp_bytes(pixels, bpp):
    size = len(pixels)
    palette = []
    if bpp == 4:
        palette = VGA16
    elif bpp == 8:
        palette = palette256()
    stride = row_bytes_padded(size * bpp)
    xor = bytearray()
    for row in reversed(pixels):
        line = bytearray(stride)
        for x, p in enumerate(row):
            if bpp == 32:
                line[x * 4: x * 4 + 4] = bytes((p[2], p[1], p[0], p[3]))
            else:
                index = nearest(palette, p[:3]) if p[3] >= 128 else 0
                if bpp == 8:
                    line[x] = index
                else:
                    line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += line
    mask = and_mask(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(xor) + len(mask), 0, 0,
                         len(palette), 0)
    pal = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    return header + pal + bytes(xor) + mask


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets" / "quillmate.ico"
    images = []
    for size in (16, 32, 48, 64):
        pixels = render(size)
        for bpp in (4, 8, 32):
            images.append((size, bpp, bmp_bytes(pixels, bpp)))
    images.append((256, 32, png_bytes(render(256))))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    body = b""
    for size, bpp, data in images:
        colours = 16 if bpp == 4 else 0
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bpp, len(data), offset + len(body))
        body += data
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(directory + body)
    print(f"wrote {out} ({len(images)} images, {len(directory) + len(body)} bytes)")


if __name__ == "__main__":
    main()
