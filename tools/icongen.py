#!/usr/bin/env python3
"""Turns an icon drawn as text into a 16-colour .ico file.

The drawing holds one block per image size, each introduced by a line
"[32]" or "[16]" and followed by that many rows of that many characters.
Each character is one pixel: "0"-"9" and "a"-"f" pick a colour of the
standard 16-colour palette (below), "." is transparent. Lines starting with
"#" are comments.

Usage: icongen.py DRAWING.txt OUTPUT.ico
"""
import struct
import sys

PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]


def parse(path):
    images = {}
    size = None
    rows = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("#") or (not line.strip() and size is None):
                continue
            if line.startswith("["):
                if size is not None:
                    images[size] = rows
                size = int(line.strip("[] \t"))
                rows = []
                continue
            if size is None:
                raise SystemExit(f"{path}:{number}: pixels before a [size] line")
            if len(rows) == size:
                if line.strip():
                    raise SystemExit(f"{path}:{number}: more than {size} rows")
                continue
            if len(line) != size:
                raise SystemExit(f"{path}:{number}: row has {len(line)} pixels, not {size}")
            for c in line:
                if c != "." and c not in "0123456789abcdef":
                    raise SystemExit(f"{path}:{number}: unknown pixel {c!r}")
            rows.append(line)
    if size is not None:
        images[size] = rows
    for s, r in images.items():
        if len(r) != s:
            raise SystemExit(f"{path}: image [{s}] has {len(r)} rows")
    if sorted(images) != [16, 32]:
        raise SystemExit(f"{path}: needs exactly a [32] and a [16] image")
    return images


def image_bytes(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, c in enumerate(row):
            index = 0 if c == "." else int(c, 16)
            if x % 2 == 0:
                line[x // 2] |= index << 4
            else:
                line[x // 2] |= index
            if c == ".":
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    images = parse(sys.argv[1])
    sizes = [32, 16]
    blobs = [image_bytes(s, images[s]) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, blob in zip(sizes, blobs):
        out += struct.pack("<BBBBHHII", s, s, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    out += b"".join(blobs)
    with open(sys.argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
