#!/usr/bin/python3
"""Draws the plug-in's icon: a game pad, since the plug-in's one switch holds
the game input, with a green on-light.

Writes daz_uvazivad.ico (one 32 x 32 image, 16 colours, 4 bits per pixel, with
its transparency mask) beside this script, and an 8x enlarged PNG preview
(default docs/icon.png).
Standard library only:

    /usr/bin/python3 resources/make_icon.py [--ico FILE] [--png FILE]
"""
import argparse
import os
import struct
import sys
import zlib

SIZE = 32

# The standard 16-colour palette, as 16-colour icons use it.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN_DARK, NAVY, SILVER, GREY, RED, LIME, YELLOW, BLUE, AQUA, WHITE = 0, 2, 4, 7, 8, 9, 10, 11, 12, 14, 15
CLEAR = None


def inside_body(x, y):
    """The pad's outline: a rounded bar with a grip hanging at each end."""
    def rounded_rect(x0, y0, x1, y1, r):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def disc(cx, cy, r):
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return rounded_rect(2, 8, 30, 22, 5) or disc(8, 21.5, 5.5) or disc(24, 21.5, 5.5)


def draw():
    img = [[CLEAR] * SIZE for _ in range(SIZE)]
    body = [[inside_body(x + 0.5, y + 0.5) for x in range(SIZE)] for y in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if not body[y][x]:
                continue
            edge = any(not (0 <= x + dx < SIZE and 0 <= y + dy < SIZE and body[y + dy][x + dx])
                       for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            img[y][x] = BLACK if edge else (BLUE if y < 11 else NAVY)

    # The direction pad: a silver cross with a grey hub.
    for d in range(-3, 4):
        for w in (-1, 0, 1):
            img[15 + w][9 + d] = SILVER
            img[15 + d][9 + w] = SILVER
    img[15][9] = GREY

    # Four buttons in a diamond.
    for cx, cy, colour in ((23, 12, YELLOW), (26, 15, RED), (23, 18, LIME), (20, 15, AQUA)):
        for y in range(cy - 1, cy + 2):
            for x in range(cx - 1, cx + 2):
                if abs(x - cx) + abs(y - cy) <= 1 or (x, y) == (cx, cy):
                    img[y][x] = colour
        img[cy - 1][cx] = WHITE  # a glint

    # The on-light between the grips, and the cable going up.
    for x, y in ((15, 12), (16, 12), (15, 13), (16, 13)):
        img[y][x] = LIME
    for y in range(1, 8):
        img[y][16 + (1 if y in (3, 4) else 0)] = GREY
    return img


def ico_bytes(img):
    # BITMAPINFOHEADER, with the height of the colour image and its mask.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         SIZE * SIZE // 2 + SIZE * SIZE // 8, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom row first
        for x in range(0, SIZE, 2):
            hi, lo = (row[x] or 0), (row[x + 1] or 0)
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] is CLEAR else 0)
        mask += bits.to_bytes(SIZE // 8, "big")
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(img, scale):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    rows = bytearray()
    for row in img:
        line = bytearray([0])  # no filter
        for index in row:
            pixel = bytes((0, 0, 0, 0)) if index is CLEAR else bytes(PALETTE[index] + (255,))
            line += pixel * scale
        rows += bytes(line) * scale
    side = SIZE * scale
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Draws the plug-in's icon.")
    parser.add_argument("--ico", default=os.path.join(here, "daz_uvazivad.ico"))
    parser.add_argument("--png", default=os.path.join(here, "..", "docs", "icon.png"))
    args = parser.parse_args()
    img = draw()
    with open(args.ico, "wb") as f:
        f.write(ico_bytes(img))
    with open(args.png, "wb") as f:
        f.write(png_bytes(img, 8))


if __name__ == "__main__":
    main()
