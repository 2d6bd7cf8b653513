#!/usr/bin/env python3
"""Draws the sample package's background picture, setup.bmp.

A desktop modem with its lights, a signal over it and the telephone line
running to a wall socket, on the teal of the setup window so that the
picture sits in it without a seam. Drawn from simple shapes, 8 bits per
pixel with a 16-colour table, stored bottom row first as Windows expects.

Usage: make_setup_bmp.py OUTPUT.bmp
"""
import math
import struct
import sys

WIDTH, HEIGHT = 200, 150

PALETTE = [
    (0, 128, 128),    # 0 teal, the window's own colour
    (0, 96, 96),      # 1 shadow
    (200, 200, 200),  # 2 top face
    (150, 150, 150),  # 3 front face
    (95, 95, 95),     # 4 side face
    (20, 20, 20),     # 5 outline
    (0, 230, 0),      # 6 light on
    (255, 190, 0),    # 7 amber light
    (230, 0, 0),      # 8 red light
    (40, 60, 40),     # 9 light off
    (245, 245, 245),  # 10 signal
    (35, 35, 35),     # 11 cable
    (230, 225, 200),  # 12 wall socket
    (40, 60, 160),    # 13 label
    (225, 225, 225),  # 14 highlight
    (110, 110, 110),  # 15 vents
]

TEAL, SHADOW, TOP, FRONT, SIDE, OUTLINE = 0, 1, 2, 3, 4, 5
GREEN, AMBER, RED, OFF, SIGNAL, CABLE, SOCKET, LABEL, HIGHLIGHT, VENT = range(6, 16)


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def dot(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def shape(self, inside, box, colour):
        """Sets every pixel of BOX whose centre INSIDE(x, y) accepts."""
        x0, y0, x1, y1 = (int(math.floor(v)) for v in box)
        for y in range(max(0, y0), min(self.height, y1 + 1)):
            for x in range(max(0, x0), min(self.width, x1 + 1)):
                if inside(x + 0.5, y + 0.5):
                    self.pixels[y][x] = colour

    def polygon(self, points, colour):
        def inside(px, py):
            hit = False
            for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
                if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape(inside, (min(xs), min(ys), max(xs), max(ys)), colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], colour)

    def ellipse(self, cx, cy, rx, ry, colour):
        self.shape(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
                   (cx - rx, cy - ry, cx + rx, cy + ry), colour)

    def line(self, points, width, colour):
        """A polyline WIDTH pixels thick with round joints."""
        half = width / 2.0
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            def near(px, py, ax=ax, ay=ay, bx=bx, by=by):
                dx, dy = bx - ax, by - ay
                length = dx * dx + dy * dy
                t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
                qx, qy = ax + t * dx - px, ay + t * dy - py
                return qx * qx + qy * qy <= half * half
            self.shape(near, (min(ax, bx) - half, min(ay, by) - half,
                              max(ax, bx) + half, max(ay, by) + half), colour)

    def arc(self, cx, cy, radius, width, start, end, colour):
        """An arc from angle START to END (degrees, counter-clockwise from
        the right, y up as on paper)."""
        def on(px, py):
            dx, dy = px - cx, cy - py
            if abs(math.hypot(dx, dy) - radius) > width / 2.0:
                return False
            angle = math.degrees(math.atan2(dy, dx)) % 360
            return start <= angle <= end
        r = radius + width
        self.shape(on, (cx - r, cy - r, cx + r, cy + r), colour)


def draw():
    c = Canvas(WIDTH, HEIGHT, TEAL)

    # Shadow on the desk.
    c.ellipse(100, 114, 82, 9, SHADOW)

    # The modem: top, front and side faces, outlined.
    top = [(44, 60), (168, 60), (152, 78), (28, 78)]
    front = [(28, 78), (152, 78), (152, 108), (28, 108)]
    side = [(152, 78), (168, 60), (168, 90), (152, 108)]
    c.polygon(top, TOP)
    c.polygon(front, FRONT)
    c.polygon(side, SIDE)
    for face in (top, front, side):
        c.line(face + face[:1], 1.2, OUTLINE)
    # A highlight along the front edge of the top, vents and a label.
    c.line([(30, 77), (151, 77)], 1.0, HIGHLIGHT)
    for i in range(6):
        x = 110 + i * 7
        c.line([(x + 9, 63), (x, 74)], 1.6, VENT)
    c.polygon([(52, 64), (96, 64), (90, 72), (46, 72)], LABEL)

    # The lights along the front: on, on, amber, red, on, off.
    for i, colour in enumerate([GREEN, GREEN, AMBER, RED, GREEN, OFF]):
        x = 42 + i * 13
        c.ellipse(x, 93, 3.4, 3.4, OUTLINE)
        c.ellipse(x, 93, 2.4, 2.4, colour)
    # Feet.
    c.rect(36, 108, 46, 111, OUTLINE)
    c.rect(134, 108, 144, 111, OUTLINE)

    # The signal going out over the modem.
    for radius in (9, 17, 25):
        c.arc(98, 50, radius, 2.2, 35, 145, SIGNAL)
    c.ellipse(98, 50, 2.6, 2.6, SIGNAL)

    # The telephone line: from the back of the modem, coiled, down to the
    # wall socket at the right.
    cord = []
    for step in range(0, 61):
        t = step / 60.0
        x = 166 + 20 * t
        y = 76 + 46 * t * t
        wobble = 2.2 * math.sin(t * math.pi * 9)
        cord.append((x + wobble, y - wobble * 0.4))
    c.line(cord, 2.2, CABLE)
    c.rect(178, 121, 196, 142, OUTLINE)
    c.rect(179.5, 122.5, 194.5, 140.5, SOCKET)
    c.rect(183, 127, 191, 135, OUTLINE)
    c.line([(186, 122), (186, 128)], 2.0, CABLE)
    return c


def bmp_bytes(canvas):
    stride = (canvas.width + 3) // 4 * 4
    rows = bytearray()
    for y in range(canvas.height - 1, -1, -1):  # bottom row first
        row = bytes(canvas.pixels[y])
        rows += row + b"\0" * (stride - len(row))
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 8, 0, len(rows),
                       2835, 2835, len(PALETTE), len(PALETTE))
    offset = 14 + len(info) + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset)
    return header + info + table + bytes(rows)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    data = bmp_bytes(draw())
    with open(argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
