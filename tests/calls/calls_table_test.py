#!/usr/bin/env python3
"""Tests of the table of calls (tools/calls.py) and of what tools/gen_calls.py
makes from it: malformed rows are refused with their line, the real table
gives the import list and the comparer's kinds, and a call of the program
that passes the layer fails the host check.

  calls_table_test.py [--compiler CXX --winsim-include DIR --winsim-lib LIB]
(the host check's case runs only with these.)"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import calls  # noqa: E402
import check_imports  # noqa: E402

TABLE = os.path.join(ROOT, "src", "calls.table")
GOOD = """struct RECT left:num top:num right:num bottom:num
kernel32.GetThing BOOL bool fail=0 error=last:87
    rect out:struct/RECT : LPRECT
    name str : LPCSTR
"""
BUILD = {}


class MalformedRows(unittest.TestCase):
    def test_a_good_row_reads(self):
        table = calls.parse(GOOD)
        call = table.by_name["kernel32.GetThing"]
        self.assertEqual((call.fail, call.error, call.error_code), (0, "last", 87))
        self.assertEqual([(a.name, a.kind, a.out, a.struct) for a in call.args],
                         [("rect", "out", "struct", "RECT"), ("name", "str", None, None)])

    def test_each_fault_is_refused_with_its_line(self):
        cases = [
            ("kernel32.GetThing BOOL bool fail=0\n", 1, "give fail=VALUE and error=HOW"),
            ("kernel32.GetThing BOOL bool error=last:5\n", 1, "give fail=VALUE and error=HOW"),
            ("kernel32.Sleep void void nofail fail=0\n", 1, "cannot fail has no failure"),
            ("kernel32.GetThing BOOL bool fail=x error=last:5\n", 1, "not a number"),
            ("kernel32.GetThing BOOL bool fail=0 error=often:5\n", 1, "unknown error report"),
            ("kernel32.GetThing LONG code fail=0 error=code:0\n", 1, "of 0 is success"),
            ("ole32.CoThing HRESULT hresult fail=1 error=hresult:1\n", 1, "top bit"),
            ("comctl32.InitThing BOOL bool nofail\n", 1, "neither a system DLL"),
            ("GetThing BOOL bool nofail\n", 1, "not DLL.Function"),
            ("kernel32.GetThing BOOL bool nofail\n    name str LPCSTR\n", 2, "NAME KIND : C TYPE"),
            ("kernel32.GetThing BOOL bool nofail\n    name text : LPCSTR\n", 2, "unknown argument"),
            ("kernel32.GetThing BOOL bool nofail\n    data bytes : BYTE *\n", 2, "unknown argument"),
            ("kernel32.GetThing BOOL bool nofail\n    buf out:str/size/result : LPSTR\n", 1,
             "names 'size', which is not an argument"),
            ("kernel32.GetThing BOOL bool nofail\n    s out:struct/NOPE : void *\n", 1,
             "structure 'NOPE' is not defined"),
            ("kernel32.GetThing BOOL bool nofail\n    h handle : HANDLE\n", 2, "needs its group"),
            ("kernel32.GetThing BOOL bool nofail\n    a num : int\n    a num : int\n", 3,
             "repeated argument"),
            ("kernel32.GetThing BOOL bool nofail\nkernel32.GetThing BOOL bool nofail\n", 2, "twice"),
            ("    a num : int\n", 1, "without a traced call above"),
            ("kernel32.GetThing void bool nofail\n", 1, "void result goes with the void kind"),
            ("kernel32.GetThing BOOL bool nofail\n\tname str : LPCSTR\n", 2, "tabs"),
            ("struct R left\n", 1, "needs a kind"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(calls.TableError) as caught:
                    calls.parse(text, "t.table")
                self.assertIn("t.table:%d:" % line, str(caught.exception))
                self.assertIn(message, str(caught.exception))

    def test_the_generator_refuses_a_malformed_table(self):
        with tempfile.TemporaryDirectory() as work:
            table = os.path.join(work, "bad.table")
            with open(table, "w") as f:
                f.write(GOOD + "kernel32.Broken BOOL bool fail=0\n")
            run = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_calls.py"),
                                  "--table", table, "--header", os.path.join(work, "h.h"),
                                  "--source", os.path.join(work, "s.cpp")],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("bad.table:5:", run.stderr)
            self.assertFalse(os.path.exists(os.path.join(work, "h.h")))


class TheRealTable(unittest.TestCase):
    def setUp(self):
        self.table = calls.read(TABLE)

    def test_the_import_list_is_the_tables(self):
        listed = check_imports.load_allowed(os.path.join(ROOT, "tools", "nt4-imports.txt"))
        pairs = {(dll, f) for dll, functions in listed.items() for f in functions}
        self.assertEqual(pairs, calls.imports(self.table))

    def test_calls_that_cannot_fail_are_marked(self):
        for name in ("kernel32.Sleep", "kernel32.GetCommandLineA", "kernel32.GetLastError",
                     "kernel32.ExitProcess", "IShellLinkA.Release"):
            self.assertTrue(self.table.by_name[name].nofail, name)
        self.assertEqual(self.table.by_name["kernel32.CreateFileA"].fail, 0xFFFFFFFF)
        self.assertEqual(self.table.by_name["advapi32.RegOpenKeyExA"].error, "code")

    def test_every_method_of_both_interfaces_in_order(self):
        methods = [c.function for c in self.table.calls if c.dll == "IPersistFile"]
        self.assertEqual(methods, ["QueryInterface", "AddRef", "Release", "GetClassID", "IsDirty",
                                   "Load", "Save", "SaveCompleted", "GetCurFile"])
        self.assertEqual(len([c for c in self.table.calls if c.dll == "IShellLinkA"]), 21)


class HostCheck(unittest.TestCase):
    """An object of the program that calls winsim's GetVersionExA directly,
    past the layer: the check names it."""

    def test_a_call_past_the_layer_is_named(self):
        if not BUILD:
            self.skipTest("needs --compiler, --winsim-include and --winsim-lib")
        with tempfile.TemporaryDirectory() as work:
            source = os.path.join(work, "untabled.cpp")
            with open(source, "w") as f:
                f.write('#include "winsim.h"\n'
                        "int Probe() { OSVERSIONINFOA v; return GetVersionExA(&v); }\n")
            obj = os.path.join(work, "untabled.cpp.o")
            archive = os.path.join(work, "libprogram.a")
            subprocess.run([BUILD["compiler"], "-std=c++17", "-I", BUILD["include"], "-c", source,
                            "-o", obj], check=True)
            subprocess.run(["ar", "rc", archive, obj], check=True)
            run = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_calls.py"),
                                  "--table", TABLE, "--check-host", "--program", archive,
                                  "--winsim", BUILD["lib"]], capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            self.assertIn("untabled.cpp.o calls GetVersionExA", run.stdout)


if __name__ == "__main__":
    args = sys.argv[1:]
    for flag, key in (("--compiler", "compiler"), ("--winsim-include", "include"),
                      ("--winsim-lib", "lib")):
        if flag in args:
            i = args.index(flag)
            BUILD[key] = args[i + 1]
            del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args)
