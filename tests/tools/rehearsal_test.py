#!/usr/bin/env python3
"""Tests of tools/rehearsal.py, the rehearsal's account and its two views,
on small fixtures of their own: the machine's message table, a call trace,
the Wine runs' summary.json.

The whole rehearsal, with its page in a headless browser, is
report_page_test.py.
"""
import argparse
import base64
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import calls  # noqa: E402
import rehearsal  # noqa: E402

# A tiny PNG picture (1x1, grey), as the Wine runs' screenshots are PNG.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCB"
                       "d81ytgAAAABJRU5ErkJggg==")


class MessagesTest(unittest.TestCase):
    def test_the_machine_s_own_texts(self):
        messages = rehearsal.system_messages()
        self.assertEqual(messages[2], "No file exists at the path given.")
        self.assertEqual(messages[1060], "No service of that name is installed.")
        # A text the table writes in two pieces is one.
        self.assertEqual(messages[1072], "The service is marked for deletion; it goes when it has "
                                         "stopped and every handle to it is closed.")
        self.assertNotIn(999999, messages)


# The calls of a first installation whose copy of the tool fails: the
# attributes of a destination not yet there fail as they always do, the
# copy fails, and the error box's own paint (depth 1) runs inside the box.
TRACE = r"""1 1 0 advapi32.RegOpenKeyExA(80000002,"SYSTEM\\CurrentControlSet\\Services\\pr\xfcf",00000000,00020019,7ffe0) = 00000002 error 0
2 1 0 user32.MessageBoxA(00000000,"Do you wish to install The\nPr\xfcfger\xe4t?","Install Modem?",00000024) = 00000006 error 0
3 1 0 kernel32.SetFileAttributesA("C:\\Program Files\\A\\Pr\xfcfger\xe4t.exe",00000080) = 00000000 error 2
4 1 0 kernel32.CopyFileA("C:\\PACKAGE\\Pr\xfcfger\xe4t.exe","C:\\Program Files\\A\\Pr\xfcfger\xe4t.exe",00000000) = 00000000 error 2
6 1 1 user32.GetClientRect(00010010,7ffe0) = 00000000 error 1400
5 1 0 user32.MessageBoxA(00000000,"Failed to copy modem system files","Modem Install Error",00000010) = 00000001 error 2
7 1 0 advapi32.OpenServiceA(c0de0004,"pr\xfcf",000f01ff) = 00000000 error 1060
8 1 0 ole32.CoCreateInstance({00021401-0000-0000-c000-000000000046},00000000,00000001,{000214ee-0000-0000-c000-000000000046},7ffe0) = 80040154 error 0
9 1 0 kernel32.ExitProcess(00000000) = - error 2
"""


class TraceTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "run.trace")
        with open(path, "w", encoding="latin-1") as f:
            f.write(TRACE)
        self.trace = rehearsal.Trace(path, calls.read(rehearsal.TABLE), rehearsal.system_messages())

    def tearDown(self):
        self.dir.cleanup()

    def test_which_calls_failed(self):
        failed = {c.number: self.trace.error_of(c) for c in self.trace.calls}
        # RegOpenKeyExA returns its error; CopyFileA fails by its value and
        # tells why by the last error; CoCreateInstance by its HRESULT; a
        # call that succeeded, and one that cannot fail, did not fail.
        self.assertEqual(failed, {1: 2, 2: None, 3: 2, 4: 2, 5: None, 6: 1400, 7: 1060,
                                  8: 0x80040154, 9: None})

    def test_an_error_box_gets_the_call_that_failed_before_it(self):
        caption, text, box = self.trace.boxes()[1]
        self.assertEqual((caption, text), ("Modem Install Error", "Failed to copy modem system files"))
        failure = self.trace.failed_before(box.number, box.thread)
        # The program's own last failed call, not the box's paint inside it,
        # its texts in Windows-1252 made UTF-8.
        self.assertEqual(rehearsal.failure_text(failure),
                         'CopyFileA of C:\\PACKAGE\\Prüfgerät.exe: error 2, "No file exists at the '
                         'path given."')
        self.assertEqual(rehearsal.call_text(failure),
                         'kernel32.CopyFileA("C:\\PACKAGE\\Prüfgerät.exe", "C:\\Program Files\\A\\'
                         'Prüfgerät.exe", 0x00000000) = error 2')
        self.assertEqual(self.trace.boxes()[0][1], "Do you wish to install The\nPrüfgerät?")

    def test_a_part_s_first_failed_call(self):
        service = self.trace.first_failed(rehearsal.PART_CALLS["the service"])
        self.assertEqual(rehearsal.failure_text(service),
                         'OpenServiceA of prüf: error 1060, "No service of that name is installed."')
        link = self.trace.first_failed(rehearsal.PART_CALLS["the shortcut"])
        self.assertEqual(link["error"], "0x80040154")
        self.assertIn("has no text", link["text"])
        self.assertIsNone(self.trace.first_failed(rehearsal.PART_CALLS["the uninstall entry"]))


def wine_args(out, code=0):
    return argparse.Namespace(wine_out=out, wine_code=code, wine_log="/tmp/wine.txt")


def wine_run(run, title, passed=True, **changes):
    entry = {"run": run, "title": title, "exit_code": 1 if run == "uninstall" else 0,
             "expected_exit_code": 1 if run == "uninstall" else 0, "boxes": [],
             "screenshots": [], "checks": [{"what": "the registry", "ok": True, "detail": ""}],
             "compare": {"calls": {"ok": True, "differences": []},
                         "relay": {"ok": True, "differences": []},
                         "end_state": {"ok": True, "differences": []}},
             "passed": passed}
    entry.update(changes)
    return entry


def model_with(wine):
    """An account with no runs but the Wine part, as the views take it."""
    errors = [c for c in (wine or {}).get("checks", []) if not c["ok"]]
    return {"package": "/p/Prüf", "build": "/b", "setup": "/b/package/setup.exe", "names": {},
            "runs": [], "package_checks": [],
            "left": {"changes": {}, "verdict": "clean", "text": "clean.", "checks": []},
            "wine": wine, "errors": len(errors), "warnings": 0,
            "summary": f"Rehearsal: {len(errors) or 'no'} error{'s' if len(errors) != 1 else ''}.",
            "pages": {"html": "/b/report.html", "json": "/b/report.json", "png": "/b/report.png"}}


class WineTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = self.dir.name
        self.shot = os.path.join(self.out, "first-1.png")
        with open(self.shot, "wb") as f:
            f.write(PNG)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, summary):
        with open(os.path.join(self.out, "summary.json"), "w", encoding="utf-8") as f:
            json.dump(summary, f, ensure_ascii=False)

    def test_four_runs_passed(self):
        box = {"caption": "Install Modem?", "text": "Do you wish to install The\nPrüfgerät?",
               "type": "0x00000024", "answer": "Yes", "screenshot": self.shot}
        self.write({"runs": [wine_run("first", "1. First installation", boxes=[box],
                                      screenshots=[self.shot]),
                             wine_run("second", "2. Second start"),
                             wine_run("reinstall", "3. Reinstallation"),
                             wine_run("uninstall", "4. Uninstallation")],
                    "prefixes_kept": True, "log": "/b/wine.txt"})
        wine = rehearsal.wine_account(wine_args(self.out))
        self.assertEqual(wine["checks"], [])
        self.assertEqual([r["passed"] for r in wine["runs"]], [True] * 4)
        model = model_with(wine)
        text = rehearsal.text_view(model)
        self.assertIn("1. First installation: passed", text)
        self.assertIn('box "Install Modem?" (type 0x00000024): Do you wish to install The / Prüfgerät?',
                      text)
        self.assertIn(f"answer: Yes; screenshot: {self.shot}", text)
        self.assertIn("the Wine prefixes are kept in", text)
        page = rehearsal.html_view(model)
        # The screenshot is in the page itself, beside its box.
        self.assertIn("data:image/png;base64," + base64.b64encode(PNG).decode(), page)
        self.assertNotIn(f'src="{self.shot}"', page)
        self.assertIn("Prüfgerät", page)

    def test_a_run_that_did_not_pass_is_an_error(self):
        self.write({"runs": [
            wine_run("first", "1. First installation"),
            wine_run("uninstall", "4. Uninstallation", passed=False,
                     checks=[{"what": "the service", "ok": False, "detail": "prüf is still there"}],
                     compare={"calls": {"ok": False, "differences": ["call 12: OpenServiceA"]}}),
            # A run that says it passed while its exit code is wrong did not.
            wine_run("second", "2. Second start", exit_code=3)],
            "prefixes_kept": False, "log": "/b/wine.txt"})
        wine = rehearsal.wine_account(wine_args(self.out))
        self.assertEqual([r["passed"] for r in wine["runs"]], [True, False, False])
        details = [c["detail"] for c in wine["checks"]]
        self.assertEqual(len(details), 2)
        self.assertIn("the service: prüf is still there", details[0])
        self.assertIn("the traced build's calls under Wine against winsim's differ: call 12: "
                      "OpenServiceA", details[0])
        self.assertIn("exit code 3, not 0", details[1])
        model = model_with(wine)
        self.assertIn("4. Uninstallation: FAILED", rehearsal.text_view(model))
        self.assertIn("Rehearsal: 2 errors", rehearsal.html_view(model))

    def test_no_summary(self):
        wine = rehearsal.wine_account(wine_args(self.out, code=1))
        self.assertEqual(len(wine["checks"]), 2)
        self.assertIn("left no summary", wine["checks"][0]["detail"])
        self.assertIn("exit status 1", wine["checks"][1]["detail"])
        with open(os.path.join(self.out, "summary.json"), "w") as f:
            f.write("{not json")
        self.assertIn("is not a summary", rehearsal.wine_account(wine_args(self.out))["checks"][0]["detail"])

    def test_wine_asked_for_but_not_there(self):
        wine = rehearsal.wine_account(argparse.Namespace(wine_out=None, wine_code=0, wine_log=None))
        self.assertEqual(wine["checks"], [])
        self.assertIn("not run: Wine is not installed", rehearsal.text_view(model_with(wine)))
        self.assertIsNone(rehearsal.wine_account(argparse.Namespace(wine_out=None, wine_code=None,
                                                                    wine_log=None)))


if __name__ == "__main__":
    unittest.main()
