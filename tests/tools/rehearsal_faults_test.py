#!/usr/bin/env python3
"""The rehearsal's failures part (rehearse --faults), on the sample package
as the host build laid it out, for a few of its calls.

A rehearsal with four calls of the first installation failed: the copy of
the third file and the string that names it, which the user sees alike;
the copy of the second file, which leaves one file fewer; the closing
notice, which is then never shown. The account groups the runs by what the
user saw and what stayed, each outcome with its error box's screenshot,
which the page shows inline; the text names each failed call with its
argument. Then the same runs made with the names of another maker: every
run that copies a file changes a place that is not that maker's, which is
an error of the account, counted in its summary.

Usage: rehearsal_faults_test.py --winsim PROGRAM --layout DIR [--picture-check PROGRAM]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import calls  # noqa: E402
import package as pkg  # noqa: E402
import rehearsal  # noqa: E402

SAMPLE = os.path.join(ROOT, "packages", "sample")
CALLS = r"LoadStringA#5$|CopyFileA#[23]$|MessageBoxA#2$"
OPTIONS = None


class FaultsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="rehearsal-faults-")
        cls.build = cls.tmp.name
        extra = ["--picture-check", OPTIONS.picture_check] if OPTIONS.picture_check else []
        cls.result = subprocess.run(
            [sys.executable, os.path.join(ROOT, "tools", "package.py"), "rehearse", SAMPLE,
             "--build", cls.build, "--winsim", OPTIONS.winsim, "--layout", OPTIONS.layout,
             "--faults", "--jobs", "2", "--call", CALLS, *extra],
            capture_output=True, text=True, encoding="utf-8")
        with open(os.path.join(cls.build, "report.json"), encoding="utf-8") as f:
            cls.model = json.load(f)
        cls.faults = cls.model["faults"]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outcome_of(self, call):
        return next(o for o in self.faults["outcomes"]
                    if call in [c["call"] for c in o["calls"]])

    def test_the_runs_are_grouped_by_what_the_user_sees_and_what_stays(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:] + self.result.stderr)
        self.assertEqual(self.faults["runs"], 4)
        self.assertEqual(self.faults["checks"], [])
        grouped = sorted(sorted(c["call"] for c in o["calls"]) for o in self.faults["outcomes"])
        self.assertEqual(grouped, [["kernel32.CopyFileA#2"],
                                   ["kernel32.CopyFileA#3", "user32.LoadStringA#5"],
                                   ["user32.MessageBoxA#2"]])
        third = self.outcome_of("kernel32.CopyFileA#3")
        boxes = [(e["caption"], e["text"]) for e in third["events"] if e["kind"] == "box"]
        self.assertEqual(boxes[1:], [("Modem Install Error", "Failed to copy modem system files"),
                                     ("Modem not installed", "Modem not succesfully installed")])
        self.assertEqual(third["exit_code"], 0)
        self.assertTrue(third["state"][0].startswith("files 2/7, parameters no, entry no"))
        self.assertIn("+ C:\\WINNT\\inf\\Mdmqiv40.inf = 1275 bytes", third["changes"]["files"])
        self.assertTrue(self.outcome_of("kernel32.CopyFileA#2")["state"][0].startswith("files 1/7"))
        # The closing notice failed: no error box, the installation whole.
        notice = self.outcome_of("user32.MessageBoxA#2")
        self.assertFalse(any(e.get("error") for e in notice["events"]))
        self.assertIn("link yes", notice["state"][0])

    def test_each_outcome_has_the_screenshot_of_its_error_box_inline(self):
        third = self.outcome_of("kernel32.CopyFileA#3")
        self.assertEqual(third["shot_of"], "Modem Install Error")
        with open(third["screenshot"], "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # Only the outcomes' pictures are kept, one each.
        kept = sorted(os.listdir(os.path.join(self.build, "faults")))
        self.assertEqual(kept, sorted(os.path.basename(o["screenshot"])
                                      for o in self.faults["outcomes"]))
        with open(os.path.join(self.build, "report.html"), encoding="utf-8") as f:
            page = f.read()
        part = page[page.index("<h2 id=faults>"):page.index("<h2 id=checks>")]
        self.assertEqual(len(re.findall(r'<img src="data:image/png;base64,', part)), 3)
        self.assertIn("<code title='CopyFileA of C:\\PACKAGE\\qiv50.sys: error 5", part)
        self.assertIn("“Modem Install Error”", part)

    def test_the_text_names_each_failed_call_with_its_argument(self):
        text = self.result.stdout
        self.assertIn("== " + rehearsal.FAULTS_TITLE, text)
        self.assertIn('ok       kernel32.CopyFileA#3: CopyFileA of C:\\PACKAGE\\qiv50.sys: error 5, '
                      '"The rights needed for this operation are missing."', text)
        self.assertIn('"Modem Install Error": Failed to copy modem system files', text)
        self.assertTrue(text.rstrip().endswith("Rehearsal: no errors."), text[-500:])

    def test_a_run_that_changes_a_place_not_its_own_is_an_error(self):
        # The same runs told another maker's names: the copies land in
        # places that are not that maker's.
        names, _ = pkg.read_description(SAMPLE)
        other = dict(pkg.effective_names(names, OPTIONS.layout), Manufacturer="Other Maker")
        args = argparse.Namespace(build=os.path.join(self.build, "other"), winsim=OPTIONS.winsim,
                                  layout=OPTIONS.layout, faults=True, jobs=2,
                                  call=r"CopyFileA#2$|MessageBoxA#2$")
        faults = rehearsal.faults_account(args, other, calls.read(rehearsal.TABLE),
                                          rehearsal.system_messages())
        errors = [c for c in faults["checks"] if not c["ok"]]
        self.assertEqual(len(errors), 2, errors)
        self.assertIn("changed outside the program's places: added c:\\program files\\corvane "
                      "technologies", errors[0]["detail"])
        model = dict(self.model, faults=faults)
        checks = pkg.Report()
        counted = rehearsal.counted(model, checks)
        self.assertEqual(counted["errors"], 2)
        self.assertIn("ERROR    kernel32.CopyFileA#2", "\n".join(rehearsal.faults_lines(faults)))
        page = rehearsal.html_view(counted)
        self.assertRegex(page, r"m-ERROR'>ERROR</td><td><a href='#faults'>What a failure looks "
                               r"like</a></td><td>2 runs with a call failed, \d outcomes?; 2 errors")
        self.assertIn("<span class='mark m-ERROR'>ERROR</span> <code title='CopyFileA of", page)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--winsim", required=True)
    parser.add_argument("--layout", required=True)
    parser.add_argument("--picture-check")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
