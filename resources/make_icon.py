#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the program's pictures into the folder it lies in (or the one given):

  vexlo.ico          the program icon, 32x32 and 16x16 in 16 colours
  vexlo-32.png       the same two pictures for Linux desktops
  vexlo-16.png
  vexlo-128.png      and larger ones for their menus and docks: the 32x32
  vexlo-64.png       picture at four and two times its size, the 16x16 one at
  vexlo-48.png       three, each pixel a square block, so that they stay sharp
  sormikursori.ico   the hand cursor: a 32x32 hand and a blank 17x22 image

The program icon is a sheet of addresses with a red cross over the last one.
Run this again after changing a drawing; its output is checked in so that
building needs no Python.
"""
import struct
import sys
import zlib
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

# The raised index finger's tip is at (20, 10); the cursor's hot spot is put
# there, so the hand must not start any higher. '#' black, 'o' white.
HAND_TOP = 10
HAND = """
....................##..........
...................#oo#.........
...................#oo#.........
...................#oo#.........
...................#oo#.........
...................#oo###.......
...................#oo#oo###....
...................#oo#oo#oo###.
...................#oo#oo#oo#oo#
...............##..#oo#oo#oo#oo#
..............#oo#.#ooooooooooo#
..............#ooo##ooooooooooo#
...............#ooooooooooooooo#
...............#ooooooooooooooo#
................#oooooooooooooo#
................#oooooooooooooo#
.................#ooooooooooooo#
..................#oooooooooooo#
...................#oooooooooo#.
...................#oooooooooo#.
...................#oooooooooo#.
...................############.
"""


def draw_sheet(size):
    """The program icon as rows of palette indices, CLEAR where it is transparent."""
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


def draw_hand():
    rows = HAND.split()
    assert len(rows) == 32 - HAND_TOP and all(len(r) == 32 for r in rows)
    colours = {'.': CLEAR, '#': BLACK, 'o': WHITE}
    return [[CLEAR] * 32 for _ in range(HAND_TOP)] + [[colours[c] for c in r] for r in rows]


def blank(width, height):
    return [[CLEAR] * width for _ in range(height)]


def dib(px):
    """A 4-bit icon image: header, palette, colour rows and AND mask, bottom-up."""
    width, height = len(px[0]), len(px)
    header = struct.pack('<IiiHHIIiiII', 40, width, 2 * height, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    colour = bytearray()
    mask = bytearray()
    colour_pad = -((width + 1) // 2) % 4
    mask_pad = -((width + 7) // 8) % 4
    for row in reversed(px):
        # Transparent pixels are black under a set mask bit, so they leave the screen as it is.
        line = [BLACK if c is CLEAR else c for c in row] + [BLACK]
        colour += bytes((line[i] << 4) | line[i + 1] for i in range(0, width, 2))
        colour += bytes(colour_pad)
        bits = 0
        for c in row:
            bits = (bits << 1) | (c is CLEAR)
        bits <<= -width % 8
        mask += bits.to_bytes((width + 7) // 8, 'big') + bytes(mask_pad)
    return header + palette + bytes(colour) + bytes(mask)


def ico(pictures):
    images = [dib(px) for px in pictures]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for px, image in zip(pictures, images):
        data += struct.pack('<BBBBHHII', len(px[0]), len(px), 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return data + b''.join(images)


def enlarged(px, factor):
    """Each pixel as a factor x factor block: larger without smoothing."""
    return [[c for c in row for _ in range(factor)] for row in px for _ in range(factor)]


def png(px):
    """The same pixels as 8-bit RGBA, fully transparent where the icon is."""
    width, height = len(px[0]), len(px)

    def chunk(kind, body):
        return (struct.pack('>I', len(body)) + kind + body +
                struct.pack('>I', zlib.crc32(kind + body)))

    raw = bytearray()
    for row in px:
        raw.append(0)  # no filter
        for c in row:
            raw += bytes(4) if c is CLEAR else bytes(PALETTE[c]) + b'\xff'
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) +
            chunk(b'IEND', b''))


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    sheet32, sheet16 = draw_sheet(32), draw_sheet(16)
    (out / 'vexlo.ico').write_bytes(ico([sheet32, sheet16]))
    (out / 'vexlo-32.png').write_bytes(png(sheet32))
    (out / 'vexlo-16.png').write_bytes(png(sheet16))
    for size, picture, factor in ((48, sheet16, 3), (64, sheet32, 2), (128, sheet32, 4)):
        (out / f'vexlo-{size}.png').write_bytes(png(enlarged(picture, factor)))
    (out / 'sormikursori.ico').write_bytes(ico([draw_hand(), blank(17, 22)]))


if __name__ == '__main__':
    main()
