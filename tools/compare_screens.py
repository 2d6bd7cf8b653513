#!/usr/bin/env python3
"""Sets a screenshot of a Wine run beside winsim's screen at the same moment
(the same box or dialog waiting for the same answer) and lists every
difference in what the user sees, measured from the two pictures.

  compare_screens.py --wine WINE.png --winsim WINSIM.png [--label '"CAPTION"']
                     [--known tests/wine/known-differences.txt --run SCENARIO/VARIANT]

Wine draws its own frames and controls (there is no window manager) and
renders text with its own rasteriser (smoothed), winsim monochrome, so
the pictures are not compared pixel by pixel but by what is measured in
each (docs/comparison.md, "The screens"):

- the background window: the teal area's bounding box (its client);
- the picture: the bounding box of what is not teal below the title,
  outside the box, and every pixel of it;
- the title: its position (the ink's left end and baseline, with the
  offset between the sides found by aligning the two ink profiles), the
  size of its ink, and its shadow's offset from it;
- the box: the centre of its frame, its size and its buttons' sizes, how
  many buttons it has and whether their row is centred in it.

A difference is its field, winsim's value and Wine's value, as in
tools/end_state.py; the known list's entries with "call: screen" absorb
them as its "call: end state" entries do, but that an entry absorbs every
difference of its field and values in a run it names (the same fact seen
on several screens of the run). Exit status 1 when a difference is not
known or an entry is unused, 2 when a picture or the known list cannot be
read.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_state  # noqa: E402

TEAL = (0, 128, 128)      # the background's colour (the program's)
TITLE_RED = 240           # the title's colour is (240, 240, 240)
SHADOW_GREEN = 10         # its shadow's is (10, 10, 10)
TITLE_BAND = 110          # rows under the client's top that hold the title
SCREEN = "screen"         # the known list's call for these differences
# What the comparison allows for two rasterisers: the ink's extent may end
# a pixel earlier or later at each side (a smoothed edge pixel of partial
# coverage against a monochrome one), and a centred box may sit half a
# pixel otherwise (its odd width halved either way).
INK_TOLERANCE = 1
CENTRE_TOLERANCE = 1
MOST_SHIFT = 8            # the largest offset the profiles are aligned over


class PictureError(Exception):
    pass


class Picture:
    """An RGB picture read through ImageMagick's convert (as binary PPM)."""

    def __init__(self, path):
        try:
            data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                                  timeout=60).stdout
        except (OSError, subprocess.TimeoutExpired) as error:
            raise PictureError("%s: %s" % (path, error))
        fields, at = [], 0
        try:
            while len(fields) < 4:
                while data[at:at + 1].isspace():
                    at += 1
                start = at
                while at < len(data) and not data[at:at + 1].isspace():
                    at += 1
                fields.append(data[start:at])
            if fields[0] != b"P6" or fields[3] != b"255":
                raise ValueError
            self.width, self.height = int(fields[1]), int(fields[2])
        except (ValueError, IndexError):
            raise PictureError("%s: not a picture convert can read" % path)
        self.data = bytearray(data[at + 1:])
        self.stride = 3 * self.width
        if len(self.data) < self.stride * self.height:
            raise PictureError("%s: the picture is cut short" % path)

    def px(self, x, y):
        i = y * self.stride + 3 * x
        return tuple(self.data[i:i + 3])

    def row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        return self.data[y * self.stride + 3 * x0:y * self.stride + 3 * x1]

    def find(self, y, color, last=False):
        """x of the first (or last) pixel of COLOR in row y, or -1."""
        row, needle = bytes(self.row(y)), bytes(color)
        at = row.rfind(needle) if last else row.find(needle)
        while at >= 0 and at % 3:
            at = row.rfind(needle, 0, at + 2) if last else row.find(needle, at + 1)
        return -1 if at < 0 else at // 3


def lum(p):
    return (p[0] * 30 + p[1] * 59 + p[2] * 11) // 100


# ------------------------------------------------------------- measuring

def client_box(pic):
    """The teal area's bounding box [left, top, right, bottom) when the
    background window is there, else None. The window is made at 0,0 and
    is larger than the screen: it covers the top-left corner, which shows
    the desktop without it (black under Xvfb, teal on winsim)."""
    if pic.px(0, 0) in (TEAL, (0, 0, 0)):
        return None
    top = bottom = None
    left, right = pic.width, -1
    for y in range(pic.height):
        first = pic.find(y, TEAL)
        if first < 0:
            continue
        top = y if top is None else top
        bottom = y
        left, right = min(left, first), max(right, pic.find(y, TEAL, last=True))
    return None if top is None else [left, top, right + 1, bottom + 1]


def find_box(pic, below):
    """The top-most box's frame [left, top, right, bottom) under row BELOW:
    its top edge a run of one colour at least 40 wide (the frame's outer
    light edge), its left edge that colour down to a bottom row in the
    colour of the top edge's right end (the outer dark edge)."""
    for y in range(below, pic.height - 30):
        row = pic.row(y)
        x = 0
        while x < pic.width - 40:
            p = row[3 * x:3 * x + 3]
            end = x
            while end + 1 < pic.width and row[3 * end + 3:3 * end + 6] == p:
                end += 1
            if tuple(p) != TEAL and end - x + 1 >= 40 and end + 1 < pic.width:
                found = walk_box(pic, x, y, end + 1, tuple(p), pic.px(end + 1, y))
                if found:
                    return found
            x = end + 1
    return None


def walk_box(pic, left, top, right, light, dark):
    if lum(dark) >= lum(light):
        return None
    for y in range(top + 1, pic.height):
        if pic.px(left, y) == light:
            continue
        if y - top >= 30 and all(pic.px(x, y) == dark for x in range(left, right + 1)) and \
                all(pic.px(right, up) == dark for up in range(top, y + 1)):
            return [left, top, right + 1, y + 1]
        return None
    return None


def find_buttons(pic, box):
    """The push buttons in a box below its caption, each [left, top, right,
    bottom): the outermost rectangles whose bottom row and right column
    are dark (a raised button's outer edge, or the default button's
    outline), at least 16 wide and 10 high, the box's face inside."""
    left, top, right, bottom = box
    face = pic.px(left + 4, bottom - 4)
    dark = [[lum(pic.px(x, y)) < 128 for x in range(left, right)] for y in range(top, bottom)]
    found = []
    for y in range(top + 24, bottom - 2):
        line = dark[y - top]
        x = left + 3
        while x < right - 3:
            if not line[x - left]:
                x += 1
                continue
            end = x
            while end + 1 < right - 3 and line[end + 1 - left]:
                end += 1
            if end - x + 1 >= 16:
                up = y
                while up - 1 > top + 20 and dark[up - 1 - top][end - left]:
                    up -= 1
                if y - up + 1 >= 10:
                    middle = (up + y) // 2
                    inside = [pic.px(i, middle) for i in range(x + 3, end - 2)]
                    if inside.count(face) * 2 > len(inside):
                        found.append([x, up, end + 1, y + 1])
            x = end + 1
    outer = [b for b in found if not any(o != b and o[0] <= b[0] and o[1] <= b[1] and
                                         o[2] >= b[2] and o[3] >= b[3] for o in found)]
    return sorted((grown(pic, b, face) for b in outer), key=lambda b: (b[0], b[1]))


def grown(pic, b, face):
    """The button with the rings around it that hold none of the face's
    colour (a default button's outline drawn inside a lighter edge)."""
    while b[0] > 0 and b[1] > 0:
        ring = [pic.px(x, y) for x in range(b[0] - 1, b[2] + 1) for y in (b[1] - 1, b[3])] + \
               [pic.px(x, y) for y in range(b[1], b[3]) for x in (b[0] - 1, b[2])]
        if face in ring:
            break
        b = [b[0] - 1, b[1] - 1, b[2] + 1, b[3] + 1]
    return b


def profiles(pic, client, hidden, weight):
    """The title band's ink, by rows and by columns: how much of each row
    and column is covered, WEIGHT giving a pixel's coverage (0 to 1), the
    rectangles HIDDEN (the boxes) left out."""
    top = client[1]
    rows = [0.0] * TITLE_BAND
    cols = [0.0] * pic.width
    for dy in range(TITLE_BAND):
        y = top + dy
        if y >= pic.height:
            break
        row = pic.row(y)
        spans = [(h[0], h[2]) for h in hidden if h and h[1] <= y < h[3]]
        for x in range(client[0], client[2]):
            if spans and any(a <= x < b for a, b in spans):
                continue
            w = weight(row[3 * x], row[3 * x + 1])
            if w > 0:
                rows[dy] += w
                cols[x] += w
    return rows, cols


def title_weight(red, green):
    return min(1.0, red / TITLE_RED) if red > 16 else 0.0


def shadow_weight(red, green):
    # The shadow's cells are teal (its opaque background); its ink darkens
    # green toward 10. Where the title covers it, it is not seen.
    if red > 60 or green >= TEAL[1]:
        return 0.0
    return min(1.0, (TEAL[1] - green) / (TEAL[1] - SHADOW_GREEN))


def extent(values, least):
    marked = [i for i, v in enumerate(values) if v >= least]
    return (marked[0], marked[-1]) if marked else None


def baseline(rows):
    """The last row with at least a quarter of the fullest row's ink: the
    row the letters stand on (what hangs below it, the descenders, is
    thinner)."""
    most = max(rows) if rows else 0
    return extent(rows, most / 4)[1] if most > 0 else None


def best_shift(a, b):
    """The shift s (|s| <= MOST_SHIFT) that best lays profile b over a,
    b[i] against a[i + s], each profile taken as a share of its whole."""
    ta, tb = sum(a) or 1.0, sum(b) or 1.0
    best, best_cost = 0, None
    for s in range(-MOST_SHIFT, MOST_SHIFT + 1):
        cost = 0.0
        for i, v in enumerate(b):
            j = i + s
            cost += abs((a[j] if 0 <= j < len(a) else 0.0) / ta - v / tb)
        for j, v in enumerate(a):
            if not 0 <= j - s < len(b):
                cost += v / ta
        if best_cost is None or cost < best_cost - 1e-9:
            best, best_cost = s, cost
    return best


class Screen:
    """What is measured in one screenshot."""

    def __init__(self, pic):
        self.pic = pic
        self.client = client_box(pic)
        self.box = find_box(pic, self.client[1] if self.client else 0)
        self.buttons = find_buttons(pic, self.box) if self.box else []
        self.title = self.shadow = None

    def measure_title(self, hidden):
        self.title = profiles(self.pic, self.client, hidden, title_weight)
        self.shadow = profiles(self.pic, self.client, hidden, shadow_weight)

    def title_facts(self):
        """[left, baseline] of the title's ink (screen pixels) and [width,
        height] of it, or None when there is no title."""
        rows, cols = self.title
        across, down = extent(cols, 0.5), extent(rows, 1.0)
        if not across or not down:
            return None
        return ([across[0], self.client[1] + baseline(rows)],
                [across[1] - across[0] + 1, down[1] - down[0] + 1])


def picture_box(pic, client, hidden):
    """The bounding box of what is not teal under the title band and
    outside the rectangles HIDDEN (the boxes of both sides)."""
    left, right = client[0], client[2]
    teal = int.from_bytes(bytes(TEAL) * (right - left), "big")
    width = 3 * (right - left)
    box = None
    for y in range(client[1] + TITLE_BAND, client[3]):
        row = bytearray(pic.row(y, left, right))
        for h in hidden:
            if h and h[1] <= y < h[3]:
                a, b = max(h[0], left) - left, min(h[2], right) - left
                if a < b:
                    row[3 * a:3 * b] = bytes(TEAL) * (b - a)
        other = int.from_bytes(row, "big") ^ teal
        if not other:
            continue
        # The first and last byte that differ from teal, by the highest and
        # lowest bit set.
        first = left + (width - (other.bit_length() + 7) // 8) // 3
        last = right - 1 - ((other & -other).bit_length() - 1) // 8 // 3
        if box is None:
            box = [first, y, last + 1, y + 1]
        else:
            box = [min(box[0], first), box[1], max(box[2], last + 1), y + 1]
    return box


def centre(r):
    return [(r[0] + r[2]) / 2, (r[1] + r[3]) / 2]


def size(r):
    return [r[2] - r[0], r[3] - r[1]]


def row_facts(box, buttons):
    """How many buttons, and whether they stand in one row centred in the
    box (their row's middle within a pixel of the box's)."""
    if not buttons:
        return {"count": 0}
    one_row = all(abs(b[1] - buttons[0][1]) <= 1 and abs(b[3] - buttons[0][3]) <= 1
                  for b in buttons)
    middle = (buttons[0][0] + buttons[-1][2]) / 2
    return {"count": len(buttons),
            "row": "centred" if one_row and abs(middle - centre(box)[0]) <= CENTRE_TOLERANCE
            else "one row" if one_row else "not one row"}


def compare(winsim, wine):
    """The differences between the two Screens, each (what, winsim's value,
    Wine's value)."""
    found = []

    def differ(what, ours, theirs):
        if ours != theirs:
            found.append((what, ours, theirs))

    differ("background window", winsim.client, wine.client)
    differ("box", "shown" if winsim.box else "none", "shown" if wine.box else "none")
    if winsim.box and wine.box:
        a, b = centre(winsim.box), centre(wine.box)
        if any(abs(p - q) > CENTRE_TOLERANCE for p, q in zip(a, b)):
            differ("box centre", a, b)
        differ("box buttons", row_facts(winsim.box, winsim.buttons),
               row_facts(wine.box, wine.buttons))
        differ("box size", {"frame": size(winsim.box), "buttons": [size(r) for r in winsim.buttons]},
               {"frame": size(wine.box), "buttons": [size(r) for r in wine.buttons]})
    if not (winsim.client and wine.client and winsim.client == wine.client):
        return found
    client = winsim.client
    hidden = [winsim.box, wine.box]
    ours, theirs = picture_box(winsim.pic, client, hidden), picture_box(wine.pic, client, hidden)
    differ("picture place", ours, theirs)
    if ours and ours == theirs:
        differing = total = 0
        for y in range(ours[1], ours[3]):
            for x in range(ours[0], ours[2]):
                if any(h and h[0] <= x < h[2] and h[1] <= y < h[3] for h in hidden):
                    continue
                total += 1
                differing += winsim.pic.px(x, y) != wine.pic.px(x, y)
        if differing:
            differ("picture pixels", "%d pixels" % total, "%d of them differ" % differing)
    for side in (winsim, wine):
        side.measure_title(hidden)
    ours, theirs = winsim.title_facts(), wine.title_facts()
    differ("title", "drawn" if ours else "none", "drawn" if theirs else "none")
    if not (ours and theirs):
        return found
    # Wine's title where its ink lies best over winsim's: winsim's position
    # and the offset between the two profiles.
    dx = best_shift(wine.title[1], winsim.title[1])
    dy = best_shift(wine.title[0], winsim.title[0])
    # Across: the ink's left end may fall a pixel either way (a slanted
    # stroke's smoothed edge). Down: the baseline, exactly.
    if abs(dx) > INK_TOLERANCE:
        differ("title left", ours[0][0], ours[0][0] + dx)
    differ("title baseline", ours[0][1], ours[0][1] + dy)
    if any(abs(p - q) > 2 * INK_TOLERANCE for p, q in zip(ours[1], theirs[1])):
        differ("title size", ours[1], theirs[1])
    shadow = [[best_shift(s.shadow[1], s.title[1]), best_shift(s.shadow[0], s.title[0])]
              for s in (winsim, wine)]
    differ("title shadow offset", shadow[0], shadow[1])
    return found


# ------------------------------------------------------- the known list

def read_known(path):
    return end_state.read_known(path, SCREEN)


NO_NAMES = {"service": "", "manufacturer": ""}
# What a screen shows whatever box is open: its differences are named
# without the box's caption, so that one entry holds for every screen of a
# run; a box's own are named with its caption.
RUN_WIDE = ("background window", "picture place", "picture pixels", "title", "title left",
            "title baseline", "title size", "title shadow offset", "box buttons", "box")


def compare_files(pairs, entries, run):
    """The differences of every moment of a run, PAIRS of (label, Wine's
    screenshot, winsim's: paths or Pictures), each (field, winsim's value,
    Wine's value, label, the entry that names it or None), and the entries
    of RUN that named none. An entry names every difference of its field
    with its values in the run: the same fact seen on several screens is
    one."""
    marked, used = [], set()
    for label, wine_png, winsim_png in pairs:
        ours_pic, theirs_pic = (p if isinstance(p, Picture) else Picture(p)
                                for p in (winsim_png, wine_png))
        for what, ours, theirs in compare(Screen(ours_pic), Screen(theirs_pic)):
            field = "screen " + (what if what in RUN_WIDE else "%s %s" % (label, what))
            named = None
            for entry in entries:
                if run in entry["runs"] and end_state.entry_field(entry, NO_NAMES) == \
                        end_state.fold(field) and \
                        end_state.value_matches(entry, "winsim-value", ours) and \
                        end_state.value_matches(entry, "wine-value", theirs):
                    named = entry["id"]
                    used.add(named)
                    break
            marked.append((field, ours, theirs, label, named))
    return marked, [e for e in entries if run in e["runs"] and e["id"] not in used]


def report(marked, unused, compared):
    lines = end_state.difference_lines(
        [("%s (on %s)" % (field, label), ours, theirs, named)
         for field, ours, theirs, label, named in marked], unused)
    known = sum(1 for m in marked if m[4])
    lines.append("compared %d screens; %d differences, %d known%s" % (
        compared, len(marked), known, ", %d entries unused" % len(unused) if unused else ""))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--wine", required=True, help="the Wine run's screenshot")
    parser.add_argument("--winsim", required=True, help="winsim's screen at the same moment")
    parser.add_argument("--label", default='"box"', help="the moment: the box's caption in quotes")
    parser.add_argument("--known", help="tests/wine/known-differences.txt")
    parser.add_argument("--run", default="", help="the run, SCENARIO/VARIANT, for the known list")
    args = parser.parse_args()
    try:
        entries = read_known(args.known) if args.known else []
        marked, unused = compare_files([(args.label, args.wine, args.winsim)], entries, args.run)
    except (OSError, PictureError, end_state.KnownError) as error:
        print("compare_screens: %s" % error, file=sys.stderr)
        return 2
    for line in report(marked, unused, 1):
        print(line)
    return 1 if unused or any(m[4] is None for m in marked) else 0


if __name__ == "__main__":
    sys.exit(main())
