#!/usr/bin/env python3
"""The fault sweep's reading of a run and of its table, on small made-up
runs: what was left open, named by the call that made it; an order left
open ("either"); the names and rules an --update keeps."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import fault_sweep  # noqa: E402

CALLS = fault_sweep.read_calls()

# A run's trace: a key made and closed, a second key made, a service
# manager opened, a link object made twice (the first released), the
# library initialised once; the second close of a key failed.
TRACE = """\
1 1 0 advapi32.RegCreateKeyA(80000002,"A",7ffd0) = 00000000 error 0 -> result_key=00001000
2 1 0 advapi32.RegCloseKey(00001000) = 00000000 error 0
3 1 0 advapi32.RegCreateKeyA(80000002,"B",7ffd0) = 00000000 error 0 -> result_key=00001004
4 1 0 advapi32.OpenSCManagerA(00000000,00000000,000f003f) = c0de0004 error 0
5 1 0 ole32.CoInitialize(00000000) = 00000000 error 0
6 1 0 ole32.CoCreateInstance({00021401-0000-0000-c000-000000000046},00000000,00000001,{000214ee-0000-0000-c000-000000000046},7ffd8) = 00000000 error 0 -> object=564e0
7 1 0 ole32.CoCreateInstance({00021401-0000-0000-c000-000000000046},00000000,00000001,{000214ee-0000-0000-c000-000000000046},7ffd8) = 00000000 error 0 -> object=564f0
8 1 0 kernel32.CreateProcessA("C:\\\\x.exe","x",00000000,00000000,00000001,00000000,00000000,00000000,7ffd1,7ffd2) = 00000001 error 0 -> process_information={hProcess=00000104,hThread=00000108,dwProcessId=00000001,dwThreadId=00000001}
9 1 0 advapi32.RegCloseKey(00001004) = 00000006 error 6 failed
"""

LEFT = """\
key 00001004 HKEY_LOCAL_MACHINE\\b
sc c0de0004 manager
thread 00000108
coinit depth 1
com ShellLink#2 refs 1
file 00000999
"""


class LeftOpenTest(unittest.TestCase):
    def left(self, fault=None, text=LEFT):
        with tempfile.NamedTemporaryFile("w", suffix=".left", delete=False) as f:
            f.write(text)
        try:
            return fault_sweep.left_open(f.name, TRACE, CALLS, fault)
        finally:
            os.unlink(f.name)

    def test_each_is_named_by_the_call_and_occurrence_that_made_it(self):
        self.assertEqual(self.left(), sorted([
            "left key advapi32.RegCreateKeyA#2",
            "left sc advapi32.OpenSCManagerA#1",
            "left thread kernel32.CreateProcessA#1",
            "left coinit ole32.CoInitialize#1 depth 1",
            "left com ole32.CoCreateInstance#2 refs 1",
            "left file 00000999 (no call handed it out)"]))

    def test_the_handle_of_a_failed_close_is_the_failures_not_the_programs(self):
        left = self.left("advapi32.RegCloseKey#2")
        self.assertNotIn("left key advapi32.RegCreateKeyA#2", left)
        self.assertIn("left sc advapi32.OpenSCManagerA#1", left)

    def test_what_is_kept_on_purpose_passes_and_anything_else_fails(self):
        outcome = ["exit 0", "left font gdi32.CreateFontIndirectA#1",
                   "left sc advapi32.OpenSCManagerA#1"]
        problems = fault_sweep.left_open_problems(outcome, {"gdi32.CreateFontIndirectA": "why"})
        self.assertEqual(problems, ["left open at its end: sc advapi32.OpenSCManagerA#1"])
        self.assertEqual(fault_sweep.left_open_problems(outcome[:2], {
            "gdi32.CreateFontIndirectA": "why"}), [])

    def test_a_run_that_wrote_no_account_says_so(self):
        self.assertEqual(fault_sweep.left_open("/nonexistent/left", TRACE, CALLS)[0][:13],
                         "left unknown:")


class MachinePathTest(unittest.TestCase):
    def test_a_name_beyond_ascii_is_the_machines_windows_1252_bytes(self):
        # The machine keeps "Prüf™.exe" as the bytes 50 72 fc 66 99 ...
        path = fault_sweep.Sweep.host_path(None, "/m", "C:\\PACKAGE\\Prüf™.exe")
        self.assertEqual(os.fsencode(path), b"/m/drives/C/PACKAGE/Pr\xfcf\x99.exe")
        self.assertEqual(os.fsencode(fault_sweep.machine_bytes('"C:\\Müller\\a.exe" -u')),
                         b'"C:\\M\xfcller\\a.exe" -u')


class EitherTest(unittest.TestCase):
    EXPECTED = ["exit 0", "box A", "either panel add", "either box B", "state s"]

    def test_the_lines_marked_either_come_in_any_order(self):
        rows = [
            (["exit 0", "box A", "panel add", "box B", "state s"], True),
            (["exit 0", "box A", "box B", "panel add", "state s"], True),
            (["exit 0", "panel add", "box A", "box B", "state s"], False),
            (["exit 0", "box A", "box B", "state s"], False),
            (["exit 0", "box A", "panel add", "box B", "state s", "left x"], False),
        ]
        for seen, matches in rows:
            with self.subTest(seen=seen):
                self.assertEqual(fault_sweep.outcome_matches(self.EXPECTED, seen), matches)

    def test_without_either_the_order_is_the_outcomes(self):
        self.assertFalse(fault_sweep.outcome_matches(["box A", "box B"], ["box B", "box A"]))


class InheritTest(unittest.TestCase):
    def table(self, outcomes, runs):
        table = fault_sweep.Expectations()
        for name, (rule, lines) in outcomes.items():
            table.outcomes[name] = (rule, lines)
            table.order.append(name)
        table.runs = dict(runs)
        return table

    def update(self, old, shown):
        """The outcomes and runs an --update writes from the runs' lines."""
        updated = self.table(dict(old.outcomes), {})
        runs = fault_sweep.name_outcomes(old, updated, shown)
        return updated, runs

    def test_changed_lines_keep_the_name_and_the_rule_and_a_part_gets_none(self):
        old = self.table({"copied": ("the rule", ["state 1"]), "kept": ("its rule", ["x"])},
                         {("s", "a#1"): "copied", ("s", "a#2"): "copied", ("s", "a#3"): "copied",
                          ("s", "b#1"): "kept"})
        updated, runs = self.update(old, {("s", "a#1"): ["state 2"], ("s", "a#2"): ["state 2"],
                                          ("s", "a#3"): ["state 3"], ("s", "b#1"): ["x"]})
        self.assertEqual(runs[("s", "a#1")], "copied")
        self.assertEqual(runs[("s", "a#2")], "copied")
        self.assertEqual(updated.outcomes["copied"], ("the rule", ["state 2"]))
        self.assertEqual(runs[("s", "a#3")], "copied-2")
        self.assertEqual(updated.outcomes["copied-2"], ("", ["state 3"]))
        self.assertEqual(runs[("s", "b#1")], "kept")


if __name__ == "__main__":
    unittest.main()
