#!/usr/bin/env python3
"""Tests of tools/compare_screens.py on a kept pair of screenshots of one
moment (the install question of a first installation, under Wine and on
winsim) and a table of faults planted in winsim's picture, each of which
the comparison must report by the field it names."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import compare_screens as tool  # noqa: E402

WINE = os.path.join(HERE, "screens", "install-wine.png")
WINSIM = os.path.join(HERE, "screens", "install-winsim.png")
RUN = "install/setup"
# The pair's real differences, as the known list holds them for this run.
KNOWN = """
[title]
runs: install/setup
call: screen
field: screen title baseline
wine-value: 71
winsim-value: 72
nt: -
wine: -
winsim: -
why: -

[buttons]
runs: install/setup
call: screen
field: screen box buttons
wine-value: {"count": 2, "row": "one row"}
winsim-value: {"count": 2, "row": "centred"}
nt: -
wine: -
winsim: -
why: -

[size]
runs: install/setup
call: screen
field: screen "Install Modem?" box size
wine-value: {"frame": [198, 105], "buttons": [[48, 24], [48, 24]]}
winsim-value: {"frame": [214, 118], "buttons": [[75, 23], [75, 23]]}
nt: -
wine: -
winsim: -
why: -
"""
TEAL = bytes(tool.TEAL)


def move(pic, rect, dx, dy):
    """Moves what is in RECT by dx, dy, teal left behind."""
    left, top, right, bottom = rect
    rows = [bytes(pic.row(y, left, right)) for y in range(top, bottom)]
    for y in range(top, bottom):
        pic.data[y * pic.stride + 3 * left:y * pic.stride + 3 * right] = TEAL * (right - left)
    for i, row in enumerate(rows):
        y = top + i + dy
        pic.data[y * pic.stride + 3 * (left + dx):y * pic.stride + 3 * (right + dx)] = row


def paint(pic, rect, color):
    left, top, right, bottom = rect
    for y in range(top, bottom):
        pic.data[y * pic.stride + 3 * left:y * pic.stride + 3 * right] = bytes(color) * (right - left)


TITLE = (5, 24, 700, 130)      # the title band, under the caption
PICTURE = (420, 437, 620, 470)  # the picture's part below the box
BOX = (405, 325, 619, 443)      # winsim's box

# Each fault: what it does to winsim's picture, and a field it must show.
PLANTED = [
    ("the title one pixel lower", lambda p: move(p, TITLE, 0, 1), "screen title baseline"),
    ("the title one pixel higher", lambda p: move(p, TITLE, 0, -1), "screen title baseline"),
    ("the title three pixels right", lambda p: move(p, TITLE, 3, 0), "screen title left"),
    ("the title's shadow gone", lambda p: paint_shadow_out(p), "screen title shadow offset"),
    ("the picture one pixel right", lambda p: move(p, PICTURE, 1, 0), "screen picture place"),
    ("a pixel of the picture changed", lambda p: paint(p, (500, 450, 501, 451), (0, 0, 0)),
     "screen picture pixels"),
    ("the box three pixels down", lambda p: move(p, BOX, 0, 3),
     "screen \"Install Modem?\" box centre"),
    ("the background window narrower", lambda p: paint(p, (1010, 23, 1024, 768), (192, 192, 192)),
     "screen background window"),
    ("no box", lambda p: paint(p, BOX, tool.TEAL), "screen box"),
]


def paint_shadow_out(pic):
    """The shadow's ink (dark, not the title's) made teal."""
    for y in range(TITLE[1], TITLE[3]):
        for x in range(TITLE[0], TITLE[2]):
            i = y * pic.stride + 3 * x
            if pic.data[i] < 60 and pic.data[i + 1] < 100:
                pic.data[i:i + 3] = TEAL


class CompareScreensTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(KNOWN)
        cls.entries = tool.read_known(f.name)
        os.unlink(f.name)

    def compare(self, winsim):
        marked, unused = tool.compare_files([('"Install Modem?"', WINE, winsim)], self.entries,
                                            RUN)
        return ([m[0] for m in marked if not m[4]], [e["field"] for e in unused])

    def test_the_kept_pair_agrees_but_for_its_known_differences(self):
        differences, unused = self.compare(tool.Picture(WINSIM))
        self.assertEqual(([], []), (differences, unused))
        screen = tool.Screen(tool.Picture(WINE))
        self.assertEqual([4, 23, 1020, 768], screen.client)
        self.assertEqual(2, len(screen.buttons))

    def test_each_planted_fault_shows(self):
        for name, plant, field in PLANTED:
            with self.subTest(name):
                picture = tool.Picture(WINSIM)
                plant(picture)
                differences, unused = self.compare(picture)
                self.assertIn(field, differences + unused, (differences, unused))

    def test_an_unreadable_picture_is_an_error(self):
        with self.assertRaises(tool.PictureError):
            tool.Picture(os.path.join(HERE, "compare_screens_test.py"))


if __name__ == "__main__":
    unittest.main()
