#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes vexlo.ico: a placeholder program icon, 32x32 and 16x16 in 16 colours.

A sheet of addresses with a red cross over the last one. Run it again after
changing the drawing; the .ico is checked in so that building needs no Python.
"""
import struct
import sys
from pathlib import Path

# The 16 colours of the standard Windows palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, RED, WHITE = 0, 4, 8, 9, 15
CLEAR = None


def draw(size):
    """The picture as rows of palette indices, CLEAR where it is transparent."""
    s = size // 16  # one unit of the 16x16 design
    px = [[CLEAR] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0 * s, y1 * s):
            for x in range(x0 * s, x1 * s):
                px[y][x] = colour

    rect(2, 1, 13, 15, BLACK)  # the sheet and its outline
    rect(3, 2, 12, 14, WHITE)
    rect(13, 2, 14, 16, GREY)  # its shadow
    rect(3, 15, 14, 16, GREY)
    for y in (4, 7, 10):  # the addresses
        rect(4, y, 11, y + 1, NAVY)
    # A red cross from (8, 8) to (15, 15), two units thick at 16x16 scale.
    for i in range(8 * s, size):
        for d in range(2 * s):
            for x, y in ((i - d, i), (size - 1 - i + 8 * s + d, i)):
                if 8 * s <= x < size:
                    px[y][x] = RED
    return px


def dib(px):
    size = len(px)
    header = struct.pack('<IiiHHIIiiII', 40, size, 2 * size, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    colour = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bottom-up
        line = [BLACK if c is CLEAR else c for c in row]
        colour += bytes((line[i] << 4) | line[i + 1] for i in range(0, size, 2))
        colour += bytes(-(size // 2) % 4)
        bits = 0
        for c in row:
            bits = (bits << 1) | (c is CLEAR)
        mask += bits.to_bytes(size // 8, 'big') + bytes(-(size // 8) % 4)
    return header + palette + bytes(colour) + bytes(mask)


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name('vexlo.ico')
    images = [dib(draw(32)), dib(draw(16))]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    out.write_bytes(data + b''.join(images))


if __name__ == '__main__':
    main()
