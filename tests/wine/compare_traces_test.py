#!/usr/bin/env python3
"""Tests of tools/compare_traces.py on a small relay log and call trace made
here: which of Wine's calls are the program's, the forms both traces are
brought to, and how differences are found and counted as known."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "compare_traces.py")

# installer.exe (process 0020) loaded at 00400000; a child (0030) whose image
# lies at the same address; calls of the system's own (return addresses
# outside the image); a window procedure of the program whose last act is a
# jump to DefWindowProcA; a key handle value given out again after its
# close; a paint repeated; a polling wait.
RELAY = r'''0020:0024:trace:loaddll:build_module Loaded L"C:\\pkg\\installer.exe" at 00400000: native
0030:0034:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\rundll32.exe" at 00400000: builtin
0020:0024:Call KERNEL32.GetModuleHandleA(00000000) ret=00401010
0020:0024:Ret  KERNEL32.GetModuleHandleA() retval=00400000 ret=00401010
0020:0024:Call KERNEL32.GetWindowsDirectoryA(0040569c,00000104) ret=00401020
0020:0024:Ret  KERNEL32.GetWindowsDirectoryA() retval=0000000a ret=00401020
0020:0024:Call advapi32.RegOpenKeyA(80000002,0060fdf0 "SYSTEM\\A",0060fda8) ret=00401030
0020:0024:Ret  advapi32.RegOpenKeyA() retval=00000000 ret=00401030
0020:0024:Call advapi32.RegCloseKey(00000038) ret=00401040
0020:0024:Ret  advapi32.RegCloseKey() retval=00000000 ret=00401040
0020:0024:Call advapi32.RegCloseKey(00000038) ret=7b001234
0020:0024:Ret  advapi32.RegCloseKey() retval=00000000 ret=7b001234
0020:0024:Call advapi32.RegCreateKeyA(80000002,0060fdf0 "SYSTEM\\B",0060fda8) ret=00401050
0020:0024:Ret  advapi32.RegCreateKeyA() retval=00000000 ret=00401050
0020:0024:Call advapi32.RegSetValueExA(00000038,00404000 "Name",00000000,00000001,00405000,00000004) ret=00401060
0020:0024:Ret  advapi32.RegSetValueExA() retval=00000000 ret=00401060
0030:0034:Call KERNEL32.GetModuleHandleA(00000000) ret=00401010
0030:0034:Ret  KERNEL32.GetModuleHandleA() retval=00400000 ret=00401010
0020:0024:Call user32.CreateWindowExA(00000000,00405534 "INSTALLER",004054d0 "installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) ret=00401070
0020:0024:Call window proc 004014D5 (hwnd=0001004A,msg=WM_GETMINMAXINFO,wp=00000000,lp=0060f8e4)
0020:0024:Call user32.DefWindowProcA(0001004a,00000024,00000000,0060f8e4) ret=688e24cc
0020:0024:Call user32.GetSystemMetrics(0000003b) ret=688e0000
0020:0024:Ret  user32.GetSystemMetrics() retval=0000040c ret=688e0000
0020:0024:Ret  user32.DefWindowProcA() retval=00000000 ret=688e24cc
0020:0024:Ret  window proc 004014D5 (hwnd=0001004A,msg=WM_GETMINMAXINFO,wp=00000000,lp=0060f8e4) retval=00000000
0020:0024:Call window proc 004014D5 (hwnd=0001004A,msg=WM_NCACTIVATE,wp=00000001,lp=00000000)
0020:0024:Call user32.DefWindowProcA(0001004a,00000086,00000001,00000000) ret=688e24cc
0020:0024:Ret  user32.DefWindowProcA() retval=00000001 ret=688e24cc
0020:0024:Ret  window proc 004014D5 (hwnd=0001004A,msg=WM_NCACTIVATE,wp=00000001,lp=00000000) retval=00000001
0020:0024:Ret  user32.CreateWindowExA() retval=0001004a ret=00401070
''' + r'''0020:0024:Call KERNEL32.Sleep(0000000a) ret=00401080
0020:0024:Ret  KERNEL32.Sleep() retval=00000000 ret=00401080
0020:0024:Call user32.IsWindow(0001004a) ret=00401090
0020:0024:Ret  user32.IsWindow() retval=00000001 ret=00401090
0020:0024:Call user32.BeginPaint(0001004a,0060f000) ret=004010a0
0020:0024:Ret  user32.BeginPaint() retval=00000050 ret=004010a0
0020:0024:Call user32.EndPaint(0001004a,0060f000) ret=004010b0
0020:0024:Ret  user32.EndPaint() retval=00000001 ret=004010b0
''' * 3 + r'''0020:0024:Call user32.MessageBoxA(00000000,00404100 "Done",00404200 "Caption",00000000) ret=004010c0
0020:0024:Ret  user32.MessageBoxA() retval=00000001 ret=004010c0
'''

TRACE = r'''1 1 0 kernel32.GetModuleHandleA(00000000) = 00400000
2 1 0 kernel32.GetWindowsDirectoryA(5622d9582c5c,00000104) = 00000008
3 1 0 advapi32.RegOpenKeyA(80000002,"SYSTEM\\A",7ffd807dd588) = 00000000
4 1 0 advapi32.RegCloseKey(00001000) = 00000000
5 1 0 advapi32.RegCreateKeyA(80000002,"SYSTEM\\B",7ffd807dd588) = 00000000
6 1 0 advapi32.RegSetValueExA(00001004,"Name",00000000,00000001,5622d95825e0,00000004) = 00000000
8 1 1 user32.DefWindowProcA(00010010,00000024,00000000,7ffd807dcc20) = 00000000
7 1 0 user32.CreateWindowExA(00000000,"INSTALLER","installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) = 00010010
9 1 0 kernel32.Sleep(0000000a)
10 1 0 user32.IsWindow(00010010) = 00000001
11 1 0 user32.BeginPaint(00010010,7ffd807dcd20) = 100000053
12 1 0 user32.EndPaint(00010010,7ffd807dcd20) = 00000001
13 1 0 kernel32.Sleep(0000000a)
14 1 0 user32.MessageBoxA(00000000,"Done","Caption",00000000) = 00000001
'''

KNOWN = '''[done-text]
call: user32.MessageBoxA
kind: argument 2
scenarios: here
nt: a
wine: b
winsim: c
why: d
'''


class CompareTracesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        image = bytearray(0x200)
        image[0:2] = b"MZ"
        struct.pack_into("<I", image, 0x3C, 0x80)
        image[0x80:0x84] = b"PE\0\0"
        struct.pack_into("<H", image, 0x80 + 20, 0xE0)  # size of the optional header
        struct.pack_into("<I", image, 0x80 + 24 + 56, 0x10000)  # size of the image
        self.image = self.write("installer.exe", bytes(image))
        self.relay = self.write("relay.log", RELAY.encode())
        self.known = self.write("known.txt", KNOWN.encode())

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def compare(self, trace, scenario="here"):
        path = self.write("calls.trace", trace.encode())
        run = subprocess.run([sys.executable, TOOL, "--scenario", scenario, "--wine", self.relay,
                              "--image", self.image, "--winsim", path, "--known", self.known],
                             capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr

    def test_the_same_calls_agree(self):
        code, out = self.compare(TRACE)
        self.assertEqual(code, 0, out)
        # Wine's 10 calls of the program and the paint's 3 once (its two
        # repeats, the sleeps between them, the system's own calls and the
        # child's left aside).
        self.assertIn("compared 13 calls (1 paints)", out)
        self.assertIn("0 differences, 0 known", out)

    def test_each_difference_is_found_and_named(self):
        rows = [
            # another argument: the window as the box's owner
            ("user32.MessageBoxA(00000000,", "user32.MessageBoxA(00010010,",
             "argument 1 of user32.MessageBoxA"),
            # a call at another place
            ("10 1 0 user32.IsWindow", "0 1 0 user32.IsWindow", "extra of user32.IsWindow"),
            # another result
            ("= 00000008", "= 00000009", "result of kernel32.GetWindowsDirectoryA"),
            # a call missing: the one made by the window procedure's jump
            ("8 1 1 user32.DefWindowProcA(00010010,00000024,00000000,7ffd807dcc20) = 00000000\n",
             "", "missing of user32.DefWindowProcA"),
            # a paint that draws otherwise
            ("= 100000053", "= 00000000", "paints, result of user32.BeginPaint"),
        ]
        for old, new, found in rows:
            with self.subTest(found=found):
                self.assertIn(old, TRACE)
                code, out = self.compare(TRACE.replace(old, new))
                self.assertEqual(code, 1, out)
                self.assertIn("DIFFERENCE: ", out)
                self.assertIn(found, out)

    def test_a_listed_difference_counts_as_known_in_its_scenarios_only(self):
        trace = TRACE.replace('"Done"', '"Finished"')
        code, out = self.compare(trace)
        self.assertEqual(code, 0, out)
        self.assertIn("known (done-text): thread 1, argument 2 of user32.MessageBoxA", out)
        self.assertIn("1 differences, 1 known", out)
        code, out = self.compare(trace, scenario="elsewhere")
        self.assertEqual(code, 1, out)


if __name__ == "__main__":
    unittest.main()
