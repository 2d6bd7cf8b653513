#!/usr/bin/env python3
"""Tests of tools/compare_traces.py: a pair of traces of one run (the
traced program under Wine, the host program on winsim) that agree once
brought to the compared form, and a table of faults planted in that pair,
each of which the comparer must report; then the relay comparison of the
shipped program with its traced build."""
import os
import string
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "compare_traces.py")

def numbered(first, text):
    """TEXT's lines, each after its call's number, from FIRST on."""
    return "".join("%d %s\n" % (first + i, line) for i, line in enumerate(text.splitlines()))


# The run's calls that both sides make alike but for the values of their
# pointers, handles and the Windows directory (string.Template's $names).
# Its start: the version, the folders, the INF's name, the old description,
# the icons.
START = string.Template(r'''1 0 kernel32.GetVersionExA($version) = 00000001 error 0 -> info={dwMajorVersion=00000004,dwMinorVersion=00000000,dwBuildNumber=00000565,dwPlatformId=00000002,szCSDVersion="Service Pack 6"}
1 0 kernel32.GetModuleHandleA(00000000) = 00400000 error 0
1 0 kernel32.GetWindowsDirectoryA($buffer,00000104) = $windir_length error 0 -> buffer="$windir"
1 0 kernel32.GetPrivateProfileStringA("Strings","ModemName","Corvane Qiv Data Fax",$name,00000064,".\\Mdmacme.inf") = 00000011 error 0 -> destination="Acme Fast Modem 9"
1 0 advapi32.RegOpenKeyA(80000002,"SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters",$opened) = 00000000 error 0 -> result_key=$key
1 0 advapi32.RegQueryValueExA($key,"DeviceDesc",00000000,$type,$name,$size) = 00000000 error 0 -> type=00000001 data="Corvane Qiv Data Fax\x00" size=00000015
1 0 advapi32.RegCloseKey($key) = 00000000 error 0
1 0 user32.LoadIconA(00400000,0000006b) = $icon1 error 0
1 0 user32.LoadIconA(00400000,0000006c) = $icon2 error 0''')

# A paint of the background window; $erase, where the background is erased
# inside BeginPaint, the DefWindowProcA of its WM_ERASEBKGND.
PAINT = string.Template(r'''$first 1 1 user32.IsWindow($window) = 00000001 error 0
$second 1 1 user32.GetClientRect($window,$rect) = 00000001 error 0 -> rect={left=00000000,top=00000000,right=00000400,bottom=00000300}
$erase$begin 1 1 user32.BeginPaint($window,$paint) = $hdc error 0 -> paint={hdc=$hdc,fErase=00000000,rcPaint={left=00000000,top=00000000,right=00000400,bottom=00000300}}
$fill 1 1 user32.FillRect($hdc,$rect,$brush) = 00000001 error 0
$select 1 1 gdi32.SelectObject($hdc,$font) = $old_font error 0
$text 1 1 gdi32.ExtTextOutA($hdc,00000018,00000018,00000002,00000000,"Corvane Qiv Data Fax Installation Program",00000029,00000000) = 00000001 error 0
$end 1 1 user32.EndPaint($window,$paint) = 00000001 error 0
''')


def paint(first, erased_inside, **values):
    """The paint's lines, its calls numbered from FIRST on as they began."""
    after = first + 3 + (1 if erased_inside else 0)
    erase = ("%d 1 2 user32.DefWindowProcA(%s,00000014,%s,00000000) = 00000001 error 0\n" % (
        first + 3, values["window"], values["hdc"]) if erased_inside else "")
    return PAINT.substitute(values, first=first, second=first + 1, erase=erase, begin=first + 2,
                            fill=after, select=after + 1, text=after + 2, end=after + 3)


# Its installation: the driver copied, its key written, the shortcut saved,
# the closing notice.
INSTALL = string.Template(r'''1 0 kernel32.SetFileAttributesA("$windir\\system32\\drivers\\qiv.sys",00000080) = 00000000 error 2
1 0 kernel32.CopyFileA("C:\\pkg\\qiv.sys","$windir\\system32\\drivers\\qiv.sys",00000000) = 00000001 error 2
1 0 advapi32.RegCreateKeyA(80000002,"SYSTEM\\CurrentControlSet\\Services\\qiv\\Parameters",$created) = 00000000 error 2 -> result_key=$key
1 0 advapi32.RegSetValueExA($key,"DeviceDesc",00000000,00000001,"Acme Fast Modem 9\x00",00000012) = 00000000 error 2
1 0 advapi32.RegSetValueExA($key,"ImagePath",00000000,00000001,"$windir\\system32\\drivers\\qiv.sys\x00",$image_path_size) = 00000000 error 2
1 0 advapi32.RegCloseKey($key) = 00000000 error 2
1 0 ole32.CoCreateInstance({00021401-0000-0000-c000-000000000046},00000000,00000001,{000214ee-0000-0000-c000-000000000046},$made) = 00000000 error 2 -> object=$link
1 0 IShellLinkA.SetPath($link,"C:\\Program Files\\Acme\\qivtool.exe") = 00000000 error 2
1 0 IShellLinkA.SetDescription($link,"Acme Fast Modem 9 tool") = 00000000 error 2
1 0 IShellLinkA.QueryInterface($link,{0000010b-0000-0000-c000-000000000046},$asked) = 00000000 error 2 -> object=$file
1 0 IPersistFile.Save($file,L"$windir\\Profiles\\All Users\\Start Menu\\Programs\\Acme\\qivtool.lnk",00000001) = 00000000 error 2
1 0 IPersistFile.Release($file) = 00000001 error 2
1 0 IShellLinkA.Release($link) = 00000000 error 2
1 0 user32.MessageBoxA(00000000,"Modem installed","Modem Installed",00000000) = 00000001 error 2
1 0 kernel32.ExitProcess(00000000) = - error 2''')

# One run, as installer-traced.exe writes it under Wine: 32-bit pointers,
# Wine's handle values, C:\windows; the window's background is erased while
# ShowWindow shows it, before its first paint; both icon groups share one
# handle (Wine's cache of shared icons).
WINE_WINDOW = dict(window="0001004a", hdc="14010054", rect="0060f3c0", paint="0060f3d0",
                   brush="01100045", font="1b0a0042", old_font="018a002d")
WINE = (numbered(1, START.substitute(
    version="0060fe00", buffer="0040569c", windir_length="0000000a", windir=r"C:\\windows",
    name="0040574c", opened="0060fd00", key="00000038", type="0060fd10", size="0060fd14",
    icon1="00030042", icon2="00030042")) + r'''11 1 1 user32.DefWindowProcA(0001004a,00000081,00000000,0060f8e4) = 00000001 error 0
12 1 1 user32.DefWindowProcA(0001004a,00000086,00000001,00000000) = 00000001 error 0
13 1 1 gdi32.CreateFontIndirectA(0060f800) = 1b0a0042 error 0
14 1 1 gdi32.CreateSolidBrush(00808000) = 01100045 error 0
10 1 0 user32.CreateWindowExA(00000000,"INSTALLER","installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) = 0001004a error 0
16 1 1 user32.DefWindowProcA(0001004a,00000014,14010054,00000000) = 00000001 error 0
15 1 0 user32.ShowWindow(0001004a,0000000a) = 00000000 error 0
''' + paint(18, False, **WINE_WINDOW) + r'''17 1 0 user32.UpdateWindow(0001004a) = 00000001 error 0
25 1 0 kernel32.Sleep(0000000a) = - error 0
26 1 0 kernel32.Sleep(0000000a) = - error 0
''' + numbered(27, INSTALL.substitute(
    windir=r"C:\\windows", created="0060fd00", key="0000003c", image_path_size="00000024",
    made="0060fc00", link="00161f30", asked="0060fc04", file="00161f38")))

# The same run of the host program on winsim: 64-bit pointers, winsim's
# handle values, C:\WINNT; the background is erased inside BeginPaint, the
# window is painted twice (timing), and the wait polls three times.
WINSIM_WINDOW = dict(window="00010010", rect="7ffe51875140", paint="7ffe51875150",
                     brush="100000041", font="100000032", old_font="100000012")
WINSIM = (numbered(1, START.substitute(
    version="7ffe51875b00", buffer="55c840f7cdbc", windir_length="00000008",
    windir=r"C:\\WINNT", name="55c840f7c740", opened="7ffe51875a38", key="00001000",
    type="7ffe51875a40", size="7ffe51875a44", icon1="00010020", icon2="00010024")) + r'''11 1 1 user32.DefWindowProcA(00010010,00000081,00000000,7ffe51875080) = 00000001 error 0
12 1 1 gdi32.CreateFontIndirectA(7ffe51874f50) = 100000032 error 0
13 1 1 gdi32.CreateSolidBrush(00808000) = 100000041 error 0
10 1 0 user32.CreateWindowExA(00000000,"INSTALLER","installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) = 00010010 error 0
14 1 0 user32.ShowWindow(00010010,0000000a) = 00000000 error 0
''' + paint(16, True, hdc="100000053", **WINSIM_WINDOW) + r'''15 1 0 user32.UpdateWindow(00010010) = 00000001 error 0
24 1 0 kernel32.Sleep(0000000a) = - error 0
''' + paint(25, True, hdc="200000053", **WINSIM_WINDOW) + r'''33 1 0 kernel32.Sleep(0000000a) = - error 0
34 1 0 kernel32.Sleep(0000000a) = - error 0
''' + numbered(35, INSTALL.substitute(
    windir=r"C:\\WINNT", created="7ffe51875808", key="00001004", image_path_size="00000022",
    made="7ffe51875540", link="55c84da027e0", asked="7ffe51875548", file="55c84da59250")))

KNOWN = '''# The one difference of the pair.
[small-icon-handle]
runs: install/setup
call: user32.LoadIconA
occurrence: 2
field: result
wine-value: icon1
winsim-value: icon2
nt: each icon group is an icon of its own
wine: both groups share their images, and so their handle
winsim: one handle per icon group, as NT
why: NT's own behaviour
'''

UNUSED_ENTRY = '''
[never-seen]
runs: install/setup
call: user32.MessageBoxA
occurrence: 1
field: argument 2
wine-value: "Modem installed"
winsim-value: "Modem not installed"
nt: a
wine: b
winsim: c
why: d
'''


def edit(text, old, new):
    """TEXT with OLD, which must be in it once, replaced by NEW. Several
    edits of one fault are given as lists."""
    if isinstance(old, list):
        for o, n in zip(old, new):
            text = edit(text, o, n)
        return text
    if text.count(old) != 1:
        raise AssertionError("%r is in the trace %d times" % (old, text.count(old)))
    return text.replace(old, new)


# The planted faults: (what, side edited, old, new, what the report must
# name). Each is a fault of winsim (or of the layer) that the run's traces
# would show; the comparer must report every one.
PLANTED = [
    ("GetVersionExA's build number one higher", "winsim",
     "dwBuildNumber=00000565", "dwBuildNumber=00000566",
     "kernel32.GetVersionExA #1, out info.dwBuildNumber: Wine 565, winsim 566"),
    ("GetVersionExA reporting platform 1, minor version 10", "winsim",
     "dwMinorVersion=00000000,dwBuildNumber=00000565,dwPlatformId=00000002",
     "dwMinorVersion=0000000a,dwBuildNumber=00000565,dwPlatformId=00000001",
     "out info.dwPlatformId: Wine 2, winsim 1"),
    ("RegQueryValueExA handing back one byte less", "winsim",
     'data="Corvane Qiv Data Fax\\x00" size=00000015', 'data="Corvane Qiv Data Fa\\x00" size=00000014',
     "advapi32.RegQueryValueExA #1, out size: Wine 15, winsim 14"),
    ("RegSetValueExA storing a REG_SZ without its terminator (read back so)", "winsim",
     'data="Corvane Qiv Data Fax\\x00" size=00000015', 'data="Corvane Qiv Data Fax" size=00000014',
     'out data: Wine "Corvane Qiv Data Fax\\x00", winsim "Corvane Qiv Data Fax"'),
    ("GetPrivateProfileStringA ignoring the file (the default comes back)", "winsim",
     '= 00000011 error 0 -> destination="Acme Fast Modem 9"',
     '= 00000014 error 0 -> destination="Corvane Qiv Data Fax"',
     "kernel32.GetPrivateProfileStringA #1, out destination"),
    ("a last error changed", "winsim",
     '"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys",00000080) = 00000000 error 2',
     '"C:\\\\WINNT\\\\system32\\\\drivers\\\\qiv.sys",00000080) = 00000000 error 3',
     "kernel32.SetFileAttributesA #1, error: Wine 2, winsim 3"),
    ("other data behind a pointer", "winsim",
     'right=00000400,bottom=00000300}\n19 1 2', 'right=00000400,bottom=00000200}\n19 1 2',
     "paints, user32.GetClientRect #1, out rect.bottom: Wine 300, winsim 200"),
    ("IShellLinkA.SetPath's target changed", "winsim",
     'SetPath(55c84da027e0,"C:\\\\Program Files\\\\Acme\\\\qivtool.exe")',
     'SetPath(55c84da027e0,"C:\\\\Program Files\\\\Acme\\\\qivtool.ex")',
     "IShellLinkA.SetPath #1, argument 2"),
    ("IShellLinkA.SetDescription's text changed", "winsim",
     '"Acme Fast Modem 9 tool"', '"Acme Fast Modem tool"',
     "IShellLinkA.SetDescription #1, argument 2"),
    ("IPersistFile.Save given another object", "winsim",
     "IPersistFile.Save(55c84da59250,", "IPersistFile.Save(55c84da027e0,",
     "IPersistFile.Save #1, argument 1: Wine com2, winsim com1"),
    ("IPersistFile.Save's file name changed", "winsim",
     "Programs\\\\Acme\\\\qivtool.lnk", "Programs\\\\Acme\\\\tool.lnk",
     "IPersistFile.Save #1, argument 2"),
    # winsim's BeginPaint sending no WM_ERASEBKGND: its two paints erase
    # nothing. (One erase of several missing reads as timing: the erases
    # are compared with their repeats collapsed, like the paints.)
    ("a WM_ERASEBKGND missing from DefWindowProcA", "winsim",
     ["19 1 2 user32.DefWindowProcA(00010010,00000014,100000053,00000000) = 00000001 error 0\n",
      "28 1 2 user32.DefWindowProcA(00010010,00000014,200000053,00000000) = 00000001 error 0\n"],
     ["", ""],
     "erases, user32.DefWindowProcA #1 missing"),
    ("every erase missing from Wine's side", "wine",
     "16 1 1 user32.DefWindowProcA(0001004a,00000014,14010054,00000000) = 00000001 error 0\n", "",
     "erases, user32.DefWindowProcA #1 extra"),
    ("a brush selected in place of the font", "winsim",
     "21 1 1 gdi32.SelectObject(100000053,100000032)", "21 1 1 gdi32.SelectObject(100000053,100000041)",
     "paints, gdi32.SelectObject #1, argument 2: Wine gdi1, winsim gdi2"),
    ("the brush filling with the font", "winsim",
     "20 1 1 user32.FillRect(100000053,7ffe51875140,100000041)",
     "20 1 1 user32.FillRect(100000053,7ffe51875140,100000032)",
     "paints, user32.FillRect #1, argument 3: Wine gdi2, winsim gdi1"),
    ("the paint drawing on the font rather than its device context", "winsim",
     "22 1 1 gdi32.ExtTextOutA(100000053,", "22 1 1 gdi32.ExtTextOutA(100000032,",
     "paints, gdi32.ExtTextOutA #1, argument 1: Wine paint.gdi1, winsim gdi1"),
    ("a key handle other than the one just opened", "winsim",
     '38 1 0 advapi32.RegSetValueExA(00001004,', '38 1 0 advapi32.RegSetValueExA(00001000,',
     "advapi32.RegSetValueExA #1, argument 1: Wine key2, winsim key3"),
    ("a length that does not hold the Windows directory", "winsim",
     'qiv.sys\\x00",00000022)', 'qiv.sys\\x00",00000024)',
     "advapi32.RegSetValueExA #2, argument 6: Wine %windir%+1a, winsim %windir%+1c"),
    ("GetVersionExA failing, its structure not filled", "winsim",
     "1 1 0 kernel32.GetVersionExA(7ffe51875b00) = 00000001 error 0 -> info={dwMajorVersion=00000004,"
     "dwMinorVersion=00000000,dwBuildNumber=00000565,dwPlatformId=00000002,szCSDVersion=\"Service Pack 6\"}",
     "1 1 0 kernel32.GetVersionExA(7ffe51875b00) = 00000000 error 87",
     'kernel32.GetVersionExA #1, out info: Wine {dwMajorVersion=4,dwMinorVersion=0,dwBuildNumber=565,'
     'dwPlatformId=2,szCSDVersion="Service Pack 6"}, winsim -'),
    ("a call missing", "winsim",
     "7 1 0 advapi32.RegCloseKey(00001000) = 00000000 error 0\n", "",
     "thread 1, advapi32.RegCloseKey #1 missing"),
    ("the known difference's call also given another argument", "winsim",
     "user32.LoadIconA(00400000,0000006c) = 00010024", "user32.LoadIconA(00400000,0000006d) = 00010024",
     "DIFFERENCE: thread 1, user32.LoadIconA #2, argument 2: Wine 6c, winsim 6d"),
    ("the known difference with another value than the entry names", "winsim",
     "user32.LoadIconA(00400000,0000006c) = 00010024", "user32.LoadIconA(00400000,0000006c) = 00000000",
     "DIFFERENCE: thread 1, user32.LoadIconA #2, result: Wine icon1, winsim 0"),
    ("a text changed before the bound cut its line", "winsim",
     '"Modem installed","Modem Installed",00000000) = 00000001 error 2',
     '"Modem uninstalled","Modem...) = 00000001 error 2',
     'user32.MessageBoxA #1, argument 2: Wine "Modem installed", winsim "Modem uninstalled"'),
    ("a call that the failure switch made fail", "winsim",
     '"Modem installed","Modem Installed",00000000) = 00000001 error 2',
     '"Modem installed","Modem Installed",00000000) = 00000000 error 2 failed',
     "user32.MessageBoxA #1, failed: Wine -, winsim failed"),
    ("an accented byte lost from a text", "winsim",
     '"Modem installed","Modem Installed"', '"Modem install\\xe9","Modem Installed"',
     'user32.MessageBoxA #1, argument 2: Wine "Modem installed", winsim "Modem install\\xe9"'),
]


class Pair:
    """The pair written to a temporary folder and compared."""

    def __init__(self, test):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)

    def write(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
        return path

    def full(self, wine=WINE, winsim=WINSIM, known=KNOWN, run="install/setup", extra=()):
        command = [sys.executable, TOOL, "full", "--run", run,
                   "--wine", self.write("wine.trace", wine),
                   "--winsim", self.write("winsim.trace", winsim),
                   "--known", self.write("known.txt", known)] + list(extra)
        done = subprocess.run(command, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class FullComparisonTest(unittest.TestCase):
    def test_the_kept_pair_agrees(self):
        pair = Pair(self)
        summary = os.path.join(pair.dir.name, "summary.txt")
        code, out = pair.full(extra=["--summary", summary])
        self.assertEqual(code, 0, out)
        with open(summary) as f:
            self.assertEqual(f.read(), "install/setup 39 1 1 0 full\n")
        self.assertIn("known (small-icon-handle): thread 1, user32.LoadIconA #2, result: "
                      "Wine icon1, winsim icon2", out)
        # 32 of the thread's calls once its paint is out and its polling
        # Sleeps count once; one paint of 6 calls (winsim's repeat
        # collapsed); one erase (Wine's in ShowWindow, winsim's in
        # BeginPaint). Left out: Wine's WM_NCACTIVATE and second Sleep,
        # winsim's two Sleeps after the first and its second erase.
        self.assertIn("compared 39 calls (1 paints, 1 erases), left out 2 of Wine's and "
                      "3 of winsim's; 1 differences, 1 known", out)

    def test_the_kept_real_pair_agrees(self):
        # A first installation recorded as the Wine runs make it
        # (traces/record.sh), compared with the project's own list.
        command = [sys.executable, TOOL, "full", "--run", "install/setup",
                   "--wine", os.path.join(HERE, "traces", "install-wine.trace"),
                   "--winsim", os.path.join(HERE, "traces", "install-host.trace"),
                   "--known", os.path.join(HERE, "known-differences.txt")]
        done = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"compared [1-9][0-9]* calls .*; (\d+) differences, \1 known")

    def test_each_planted_fault_is_reported(self):
        for what, side, old, new, named in PLANTED:
            with self.subTest(what):
                wine = edit(WINE, old, new) if side == "wine" else WINE
                winsim = edit(WINSIM, old, new) if side == "winsim" else WINSIM
                code, out = Pair(self).full(wine, winsim)
                self.assertEqual(code, 1, out)
                self.assertIn("DIFFERENCE: ", out)
                self.assertIn(named, out)

    def test_an_entry_that_matches_nothing_fails_the_run(self):
        code, out = Pair(self).full(known=KNOWN + UNUSED_ENTRY)
        self.assertEqual(code, 1, out)
        self.assertIn("UNUSED (never-seen): no difference is thread 1, user32.MessageBoxA #1, "
                      "argument 2", out)
        self.assertIn("1 entries unused", out)

    def test_an_entry_absorbs_only_its_own_run_occurrence_and_values(self):
        rows = [
            ("another run", KNOWN.replace("runs: install/setup", "runs: close/enter"),
             "DIFFERENCE: thread 1, user32.LoadIconA #2, result"),
            ("another occurrence", KNOWN.replace("occurrence: 2", "occurrence: 1"),
             "UNUSED (small-icon-handle)"),
            ("another field", KNOWN.replace("field: result", "field: error"),
             "UNUSED (small-icon-handle)"),
            ("another value", KNOWN.replace("winsim-value: icon2", "winsim-value: icon3"),
             "DIFFERENCE: thread 1, user32.LoadIconA #2, result"),
            ("a pattern that does not match", KNOWN.replace("winsim-value: icon2",
                                                            "winsim-value: re:cursor[0-9]+"),
             "DIFFERENCE: thread 1, user32.LoadIconA #2, result"),
        ]
        for what, known, named in rows:
            with self.subTest(what):
                code, out = Pair(self).full(known=known)
                self.assertEqual(code, 1, out)
                self.assertIn(named, out)
        code, out = Pair(self).full(known=KNOWN.replace("winsim-value: icon2",
                                                        "winsim-value: re:icon[0-9]+"))
        self.assertEqual(code, 0, out)

    def test_what_is_not_a_difference(self):
        # Each edit leaves the run's behaviour as it was: the pair still
        # agrees.
        rows = [
            ("a text's byte from 0x80 up written raw on one side", "winsim",
             b'"Modem installed","Modem Installed"', b'"Modem \xe9","Modem Installed"', "wine",
             b'"Modem installed","Modem Installed"', b'"Modem \\xe9","Modem Installed"'),
            ("a closed key's handle value given out again", "winsim",
             b"00001004", b"00001000", None, None, None),
            ("two lines cut off by the bound at other places", "wine",
             b'"Modem installed","Modem Installed",00000000) = 00000001 error 2',
             b'"Modem install...) = 00000001 error 2', "winsim",
             b'"Modem installed","Modem Installed",00000000) = 00000001 error 2',
             b'"Modem installed","Modem...) = 00000001 error 2'),
            ("a structure handed back, cut by the bound", "wine",
             b'szCSDVersion="Service Pack 6"}', b'szCSDVersion="Service...', None, None, None),
            ("the last error after a call that succeeded", "winsim",
             b"GetModuleHandleA(00000000) = 00400000 error 0",
             b"GetModuleHandleA(00000000) = 00400000 error 1400", None, None, None),
            ("the last error after a call that reports its error as its result", "winsim",
             b"RegCloseKey(00001000) = 00000000 error 0", b"RegCloseKey(00001000) = 00000000 error 6",
             None, None, None),
            ("a paint's update rectangle", "winsim",
             b"bottom=00000300}}\n20 1 1", b"bottom=000002e9}}\n20 1 1", None, None, None),
            ("a message of the system's own traffic with the window", "winsim",
             b"14 1 0 user32.ShowWindow", b"99 1 1 user32.DefWindowProcA(00010010,00000006,"
             b"00000001,00000000) = 00000000 error 0\n14 1 0 user32.ShowWindow", None, None, None),
        ]
        for what, side, old, new, side2, old2, new2 in rows:
            with self.subTest(what):
                texts = {"wine": WINE.encode("latin-1"), "winsim": WINSIM.encode("latin-1")}
                texts[side] = texts[side].replace(old, new)
                if side2:
                    texts[side2] = texts[side2].replace(old2, new2)
                code, out = Pair(self).full(texts["wine"], texts["winsim"])
                self.assertEqual(code, 0, out)

    def test_the_report_shows_both_calls_with_their_numbers(self):
        code, out = Pair(self).full(winsim=edit(WINSIM, '"Modem installed","Modem Installed"',
                                                '"Modem done","Modem Installed"'))
        self.assertEqual(code, 1, out)
        self.assertIn('    Wine:   #40   user32.MessageBoxA(0,"Modem installed","Modem Installed",0)'
                      ' = 1\n', out)
        self.assertIn('    winsim: #48   user32.MessageBoxA(0,"Modem done","Modem Installed",0)'
                      ' = 1\n', out)

    def test_unreadable_inputs_are_refused(self):
        rows = [
            ("a line without its last error", "winsim",
             "2 1 0 kernel32.GetModuleHandleA(00000000) = 00400000 error 0",
             "2 1 0 kernel32.GetModuleHandleA(00000000) = 00400000", KNOWN, "no ' = RESULT error E'"),
            ("an entry without its field", "winsim", "", "", KNOWN.replace("field: result\n", ""),
             "entry [small-icon-handle] has no field"),
            ("a call not in the table", "winsim", "2 1 0 kernel32.GetModuleHandleA",
             "2 1 0 kernel32.GetModuleHandleW", KNOWN, None),
        ]
        for what, side, old, new, known, said in rows:
            with self.subTest(what):
                winsim = WINSIM.replace(old, new) if old else WINSIM
                code, out = Pair(self).full(winsim=winsim, known=known)
                if said:
                    self.assertEqual(code, 2, out)
                    self.assertIn(said, out)
                else:
                    self.assertEqual(code, 1, out)
                    self.assertIn("not in the table of calls", out)


# The shipped installer.exe (process 0020) loaded at 00400000, under Wine's
# relay: a child (0030) whose image lies at the same address, calls of the
# system's own (return addresses outside the image), a window procedure's
# jump to DefWindowProcA, an import forwarded to another DLL, portable
# run-time calls, a paint repeated and a polling wait.
RELAY = r'''0020:0024:trace:loaddll:build_module Loaded L"C:\\pkg\\installer.exe" at 00400000: native
0030:0034:trace:loaddll:build_module Loaded L"C:\\windows\\system32\\rundll32.exe" at 00400000: builtin
0020:0024:Call KERNEL32.GetModuleHandleA(00000000) ret=00401010
0020:0024:Ret  KERNEL32.GetModuleHandleA() retval=00400000 ret=00401010
0020:0024:Call msvcrt.strlen(00404000 "Name") ret=00401012
0020:0024:Ret  msvcrt.strlen() retval=00000004 ret=00401012
0020:0024:Call advapi32.RegOpenKeyA(80000002,0060fdf0 "SYSTEM\\A",0060fda8) ret=00401030
0020:0024:Ret  advapi32.RegOpenKeyA() retval=00000000 ret=00401030
0020:0024:Call advapi32.RegCloseKey(00000038) ret=7b001234
0020:0024:Ret  advapi32.RegCloseKey() retval=00000000 ret=7b001234
0030:0034:Call KERNEL32.GetModuleHandleA(00000000) ret=00401010
0030:0034:Ret  KERNEL32.GetModuleHandleA() retval=00400000 ret=00401010
0020:0024:Call user32.CreateWindowExA(00000000,00405534 "INSTALLER",004054d0 "installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) ret=00401070
0020:0024:Call window proc 004014D5 (hwnd=0001004A,msg=WM_NCCREATE,wp=00000000,lp=0060f8e4)
0020:0024:Call user32.DefWindowProcA(0001004a,00000081,00000000,0060f8e4) ret=688e24cc
0020:0024:Call user32.GetSystemMetrics(0000003b) ret=688e0000
0020:0024:Ret  user32.GetSystemMetrics() retval=0000040c ret=688e0000
0020:0024:Ret  user32.DefWindowProcA() retval=00000001 ret=688e24cc
0020:0024:Ret  window proc 004014D5 (hwnd=0001004A,msg=WM_NCCREATE,wp=00000000,lp=0060f8e4) retval=00000001
0020:0024:Call window proc 004014D5 (hwnd=0001004A,msg=WM_NCACTIVATE,wp=00000001,lp=00000000)
0020:0024:Call user32.DefWindowProcA(0001004a,00000086,00000001,00000000) ret=688e24cc
0020:0024:Ret  user32.DefWindowProcA() retval=00000001 ret=688e24cc
0020:0024:Ret  window proc 004014D5 (hwnd=0001004A,msg=WM_NCACTIVATE,wp=00000001,lp=00000000) retval=00000001
0020:0024:Ret  user32.CreateWindowExA() retval=0001004a ret=00401070
0020:0024:Call combase.CoInitialize(00000000) ret=00401075
0020:0024:Ret  combase.CoInitialize() retval=00000000 ret=00401075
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

# The traced build's trace of the same run: its COM methods, which the relay
# cannot show, and one paint between two Sleeps.
TRACED = r'''1 1 0 kernel32.GetModuleHandleA(00000000) = 00400000 error 0
2 1 0 advapi32.RegOpenKeyA(80000002,"SYSTEM\\A",0060fda8) = 00000000 error 0 -> result_key=00000038
4 1 1 user32.DefWindowProcA(0001004a,00000081,00000000,0060f8e4) = 00000001 error 0
3 1 0 user32.CreateWindowExA(00000000,"INSTALLER","installer",00cf0000,00000000,00000000,00000400,00000400,00000000,00000000,00400000,00000000) = 0001004a error 0
5 1 0 ole32.CoInitialize(00000000) = 00000000 error 0
6 1 0 kernel32.Sleep(0000000a) = - error 0
7 1 0 user32.IsWindow(0001004a) = 00000001 error 0
8 1 0 user32.BeginPaint(0001004a,0060f000) = 00000050 error 0
9 1 0 user32.EndPaint(0001004a,0060f000) = 00000001 error 0
10 1 0 kernel32.Sleep(0000000a) = - error 0
11 1 0 IShellLinkA.SetPath(00161f30,"C:\\x") = 00000000 error 0
12 1 0 user32.MessageBoxA(00000000,"Done","Caption",00000000) = 00000001 error 0
'''


class RelayComparisonTest(unittest.TestCase):
    def setUp(self):
        self.pair = Pair(self)
        image = bytearray(0x200)
        image[0:2] = b"MZ"
        struct.pack_into("<I", image, 0x3C, 0x80)
        image[0x80:0x84] = b"PE\0\0"
        struct.pack_into("<H", image, 0x80 + 20, 0xE0)  # the optional header's size
        struct.pack_into("<H", image, 0x80 + 24, 0x10B)  # PE32
        struct.pack_into("<I", image, 0x80 + 24 + 56, 0x10000)  # size of the image
        self.image = self.pair.write("installer.exe", bytes(image))

    def calls(self, relay=RELAY, traced=TRACED):
        command = [sys.executable, TOOL, "calls", "--run", "install/setup",
                   "--relay", self.pair.write("relay.log", relay), "--image", self.image,
                   "--trace", self.pair.write("traced.trace", traced)]
        done = subprocess.run(command, capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_the_same_calls_agree(self):
        code, out = self.calls()
        self.assertEqual(code, 0, out)
        # GetModuleHandleA, RegOpenKeyA, CreateWindowExA, its WM_NCCREATE,
        # CoInitialize, Sleep, MessageBoxA; the paint's three calls once.
        self.assertIn("compared 10 calls (1 paints, 0 erases)", out)
        self.assertIn("0 differences, 0 known", out)

    def test_a_program_name_beyond_ascii_is_found(self):
        # Wine's loader writes the wide name's ü as \00fc and ™ as \2122.
        for name, logged in (("müllersetup.exe", r"m\00fcllersetup.exe"),
                             ("Prüf™.exe", r"Pr\00fcf\2122.exe")):
            with self.subTest(name):
                self.image = self.pair.write(name, open(self.image, "rb").read())
                code, out = self.calls(relay=RELAY.replace(r"C:\\pkg\\installer.exe",
                                                           "C:\\\\pkg\\\\" + logged, 1))
                self.assertEqual(code, 0, out)
                self.assertIn("compared 10 calls", out)

    def test_each_other_call_is_reported(self):
        rows = [
            ("a call the traced build makes and the shipped one does not", TRACED.replace(
                "5 1 0 ole32.CoInitialize", "5 1 0 ole32.CoUninitialize"),
             "thread 1, ole32.CoUninitialize #1 extra"),
            ("a call left out of the traced build", TRACED.replace(
                "4 1 1 user32.DefWindowProcA(0001004a,00000081,00000000,0060f8e4) = 00000001 error 0\n",
                ""), "thread 1, user32.DefWindowProcA #1 missing"),
            ("a call in another thread", TRACED.replace("12 1 0 user32.MessageBoxA",
                                                        "12 2 0 user32.MessageBoxA"),
             "thread 2, user32.MessageBoxA #1 extra"),
            ("a paint that calls otherwise", TRACED.replace("7 1 0 user32.IsWindow(0001004a)",
                                                            "7 1 0 user32.GetClientRect(0001004a)"),
             "paints, user32.GetClientRect #1 extra"),
        ]
        for what, traced, named in rows:
            with self.subTest(what):
                code, out = self.calls(traced=traced)
                self.assertEqual(code, 1, out)
                self.assertIn("DIFFERENCE: " + named, out)


if __name__ == "__main__":
    unittest.main()
