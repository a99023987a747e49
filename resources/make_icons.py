#!/usr/bin/env python3
"""Writes Brantor's three 16 x 16, 16-colour icons from the pixel art below.

    python3 make_icons.py [--preview DIR]

The .ico files land beside this script. With --preview, enlarged PNG pictures of each icon on a light,
a dark and a checkered background go to DIR as well, for looking at them.
"""
import argparse
import os
import struct
import zlib

SIZE = 16

# One character per pixel; '.' is transparent.
PALETTE = {
    "K": (0x00, 0x00, 0x00),  # pause bars
    "W": (0xFF, 0xFF, 0xFF),  # halo that keeps the bars apart from the arrow
    "D": (0x14, 0x5A, 0x14),  # arrow outline
    "G": (0x22, 0xA8, 0x2E),  # arrow body
    "L": (0x8C, 0xE6, 0x7A),  # arrow highlight
    "B": (0xC8, 0xD6, 0xE6),  # disc
    "R": (0x8A, 0xA0, 0xBC),  # disc rim
}

ARROW = [
    "................",
    "........D.......",
    "........DD......",
    "........DLD.....",
    "........DLGD....",
    "DDDDDDDDDLGGD...",
    "DLLLLLLLLLGGGD..",
    "DLGGGGGGGGGGGGD.",
    "DGGGGGGGGGGGGGD.",
    "DGGGGGGGGGGGGD..",
    "DDDDDDDDDGGGD...",
    "........DGGD....",
    "........DGD.....",
    "........DD......",
    "........D.......",
    "................",
]

DISC = [
    ".....RRRRRR.....",
    "...RRBBBBBBRR...",
    "..RBBBBBBBBBBR..",
    ".RBBBBBBBBBBBBR.",
    ".RBBBBBBBBBBBBR.",
    "RBBBBBBBBBBBBBBR",
    "RBBBBBBBBBBBBBBR",
    "RBBBBBBBBBBBBBBR",
    "RBBBBBBBBBBBBBBR",
    "RBBBBBBBBBBBBBBR",
    "RBBBBBBBBBBBBBBR",
    ".RBBBBBBBBBBBBR.",
    ".RBBBBBBBBBBBBR.",
    "..RBBBBBBBBBBR..",
    "...RRBBBBBBRR...",
    ".....RRRRRR.....",
]

PAUSE = [
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    "..........WWWWW.",
    ".........WKKWKKW",
    ".........WKKWKKW",
    ".........WKKWKKW",
    ".........WKKWKKW",
    ".........WKKWKKW",
    ".........WKKWKKW",
    "..........WWWWW.",
]


def overlay(*layers):
    """Later layers cover earlier ones wherever they are not transparent."""
    rows = []
    for y in range(SIZE):
        row = ""
        for x in range(SIZE):
            pixel = "."
            for layer in layers:
                if layer[y][x] != ".":
                    pixel = layer[y][x]
            row += pixel
        rows.append(row)
    return rows


ICONS = {
    "icon1.ico": overlay(ARROW),
    "icon2.ico": overlay(DISC, ARROW),
    "icon3.ico": overlay(ARROW, PAUSE),
}


def check(name, rows):
    if len(rows) != SIZE or any(len(row) != SIZE for row in rows):
        raise SystemExit(f"{name}: the picture must be {SIZE} x {SIZE}")
    for row in rows:
        for pixel in row:
            if pixel != "." and pixel not in PALETTE:
                raise SystemExit(f"{name}: unknown colour {pixel!r}")


def palette_order():
    # Index 0 is black, which also fills the transparent pixels as the AND mask expects.
    letters = sorted(PALETTE, key=lambda letter: (PALETTE[letter] != (0, 0, 0), letter))
    return {letter: index for index, letter in enumerate(letters)}


def ico_bytes(rows):
    """A one-image icon file: BITMAPINFOHEADER, 16-entry palette, 4-bit XOR pixels, AND mask (bottom-up).

    The art has fewer than 16 colours, so 4 bits per pixel show it exactly at a quarter of the bytes that
    8 bits take (each icon is part of the program's size).
    """
    order = palette_order()
    if len(order) > 16:
        raise SystemExit("more than 16 colours do not fit 4 bits per pixel")
    palette = bytearray(16 * 4)
    for letter, index in order.items():
        red, green, blue = PALETTE[letter]
        palette[index * 4 : index * 4 + 4] = bytes((blue, green, red, 0))
    pixels = bytearray()
    mask = bytearray()
    mask_stride = ((SIZE + 31) // 32) * 4
    pixel_stride = ((SIZE * 4 + 31) // 32) * 4
    for row in reversed(rows):
        line = bytearray(pixel_stride)
        for x, pixel in enumerate(row):
            line[x // 2] |= order.get(pixel, 0) << (0 if x % 2 else 4)
        pixels += line
        bits = 0
        for x, pixel in enumerate(row):
            if pixel == ".":
                bits |= 1 << (mask_stride * 8 - 1 - x)
        mask += bits.to_bytes(mask_stride, "big")
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(pixels) + len(mask), 0, 0, 16, 0)
    image = header + bytes(palette) + bytes(pixels) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(row) for row in rgb_rows)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def preview(rows, scale=16):
    """The icon on light, dark and checkered ground, enlarged, side by side, plus the real size."""
    backgrounds = [
        lambda x, y: (0xF0, 0xF0, 0xF0),
        lambda x, y: (0x20, 0x24, 0x30),
        lambda x, y: (0xC0, 0xC0, 0xC0) if (x // 4 + y // 4) % 2 else (0x80, 0x80, 0x80),
    ]
    gap = scale
    width = len(backgrounds) * (SIZE * scale + gap) + SIZE * 2 + gap
    height = SIZE * scale
    out = []
    for py in range(height):
        line = []
        for ground in backgrounds:
            for px in range(SIZE * scale):
                pixel = rows[py // scale][px // scale]
                line += PALETTE[pixel] if pixel != "." else ground(px // (scale // 4), py // (scale // 4))
            line += (0xFF, 0xFF, 0xFF) * gap
        for px in range(SIZE * 2):
            if py < SIZE:
                pixel = rows[py][px % SIZE]
                ground = (0xF0, 0xF0, 0xF0) if px < SIZE else (0x20, 0x24, 0x30)
                line += PALETTE[pixel] if pixel != "." else ground
            else:
                line += (0xFF, 0xFF, 0xFF)
        line += (0xFF, 0xFF, 0xFF) * gap
        out.append(line)
    return png_bytes(width, height, out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--preview", metavar="DIR", help="also write enlarged PNG pictures to DIR")
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    for name, rows in ICONS.items():
        check(name, rows)
        with open(os.path.join(here, name), "wb") as file:
            file.write(ico_bytes(rows))
        if args.preview:
            os.makedirs(args.preview, exist_ok=True)
            with open(os.path.join(args.preview, name.replace(".ico", ".png")), "wb") as file:
                file.write(preview(rows))


if __name__ == "__main__":
    main()
