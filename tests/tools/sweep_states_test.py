#!/usr/bin/env python3
"""The fault sweep's starting states and derived runs, on small made-up
traces and machines: the second failures on a failure's path, the notice
thread's calls by their thread, a machine's attributes carried to its copy,
and the recipes it refuses."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import sweep_states  # noqa: E402

# A clean run: the service created and started, both handles closed; the
# notice thread shows its box and starts the panel.
CLEAN = """\
1 1 0 advapi32.OpenSCManagerA(00000000,00000000,000f003f) = c0de0004 error 0
2 1 0 advapi32.CreateServiceA(c0de0004,"qiv","qiv",000f01ff) = c0de0008 error 0
3 1 0 advapi32.StartServiceA(c0de0008,00000000,00000000) = 00000001 error 0
4 1 0 advapi32.CloseServiceHandle(c0de0008) = 00000001 error 0
5 1 0 advapi32.CloseServiceHandle(c0de0004) = 00000001 error 0
6 1 0 user32.MessageBoxA(00000000,"Modem installed","Modem Installed",00000000) = 00000001 error 0
7 2 0 user32.MessageBoxA(00000000,"You may remove","Modem uninstall",00040040) = 00000001 error 0
8 2 0 kernel32.CreateProcessA("C:\\\\WINNT\\\\system32\\\\rundll32.exe","rundll32.exe x",7fffa2040328) = 00000001 error 0
"""

# The creation failed: its error's text, its box, the manager's close, the
# closing notice; a second creation (the step tried again) after it.
FAILED = """\
1 1 0 advapi32.OpenSCManagerA(00000000,00000000,000f003f) = c0de0004 error 0
2 1 0 advapi32.CreateServiceA(c0de0004,"qiv","qiv",000f01ff) = 00000000 error 5 failed
3 1 0 kernel32.GetLastError() = 00000005 error 5
4 1 0 kernel32.FormatMessageA(00001200,00000000,00000005,00000000,7fffa2040190,00000100,00000000) = 00000033 error 5
5 1 0 user32.MessageBoxA(00000000,"Missing rights","Modem service not created",00000010) = 00000001 error 5
6 1 0 advapi32.CloseServiceHandle(c0de0004) = 00000001 error 5
7 1 0 user32.MessageBoxA(00000000,"Modem not succesfully installed","Modem not installed",00000000) = 00000001 error 5
8 1 0 advapi32.CreateServiceA(c0de0004,"qiv","qiv",000f01ff) = 00000000 error 5
9 2 0 user32.MessageBoxA(00000000,"You may remove","Modem uninstall",00040040) = 00000001 error 0
10 2 0 kernel32.CreateProcessA("C:\\\\WINNT\\\\system32\\\\rundll32.exe","rundll32.exe x",7fffa2040999) = 00000000 error 2
11 2 0 user32.MessageBoxA(00000000,"late","Modem uninstall",00040040) = 00000001 error 0
"""


def can_fail(function):
    return function != "kernel32.GetLastError"


class SecondFaultsTest(unittest.TestCase):
    def test_each_call_of_the_failures_path_is_failed_once_after_the_first(self):
        clean = sweep_states.traced_calls(CLEAN)
        failed = sweep_states.traced_calls(FAILED)
        seen = set()
        runs = sweep_states.second_faults(clean, failed, "advapi32.CreateServiceA#1", can_fail,
                                          seen)
        self.assertEqual(runs, [
            # The error's text, its box, the manager closed after the box
            # (the clean run closes it after the service). Not the notice
            # after the manager's close, which the clean run has there too,
            # nor the creation tried again, nor GetLastError, which cannot
            # fail, nor the notice thread's calls in their clean places.
            "advapi32.CreateServiceA#1,kernel32.FormatMessageA#1",
            "advapi32.CreateServiceA#1,user32.MessageBoxA#1",
            "advapi32.CreateServiceA#1,advapi32.CloseServiceHandle#1",
            # On the notice thread, a call named by its count there.
            "advapi32.CreateServiceA#1,user32.MessageBoxA#2@2",
        ])
        # A later run of the scenario that reaches the same places adds
        # nothing: each is failed once.
        self.assertEqual(sweep_states.second_faults(clean, failed, "advapi32.CreateServiceA#1",
                                                    can_fail, seen), [])

    def test_the_notice_threads_calls_are_named_by_their_thread(self):
        clean = sweep_states.traced_calls(CLEAN)
        self.assertEqual(sweep_states.thread_faults(clean, can_fail),
                         ["user32.MessageBoxA#1@2", "kernel32.CreateProcessA#1@2"])


class AttributesTest(unittest.TestCase):
    def test_a_copy_of_a_machine_keeps_its_files_attributes(self):
        with tempfile.TemporaryDirectory() as work:
            base = os.path.join(work, "base")
            os.makedirs(os.path.join(base, "drives", "C", "PACKAGE"))
            for name in ("a.sys", "b.sys"):
                open(os.path.join(base, "drives", "C", "PACKAGE", name), "w").close()
            a = os.path.join(base, "drives", "C", "PACKAGE", "a.sys")
            sweep_states.write_attributes(base, {a: 0x21})
            copy = os.path.join(work, "copy")
            sweep_states.copy_with_attributes(base, copy, __import__("shutil").copy2)
            copied = os.path.join(copy, "drives", "C", "PACKAGE", "a.sys")
            self.assertEqual(sweep_states.read_attributes(copy), {copied: 0x21})
            line = open(os.path.join(copy, "attributes")).read().splitlines()[1]
            st = os.stat(copied)
            self.assertEqual(line, f"21 {st.st_dev}:{st.st_ino} {copied}")
            # The base's own store is as it was.
            self.assertEqual(sweep_states.read_attributes(base), {a: 0x21})


class RecipeTest(unittest.TestCase):
    def refused(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write(text)
        try:
            with self.assertRaises(SystemExit) as caught:
                sweep_states.read_states(f.name)
            return str(caught.exception)
        finally:
            os.remove(f.name)

    def test_the_states_file_is_read_and_what_it_cannot_make_refused(self):
        table = sweep_states.read_states()
        names = [s.name for s in table.states]
        self.assertEqual(names[:2], ["clean", "installed"])
        self.assertTrue(table.home_only_call("gdi32.ExtTextOutA"))
        self.assertFalse(table.home_only_call("kernel32.CopyFileA"))
        marked = table.states[names.index("marked")]
        self.assertEqual(marked.steps[1], ("ini", ["faults", "driver_refuses_stop=Qiv"],
                                           marked.steps[1][2]))
        self.assertIn("begins with new or from", self.refused("state a: x\n  reboot\n"))
        self.assertIn("not made before it", self.refused("state a: x\n  from b\n"))
        self.assertIn("not a step", self.refused("state a: x\n  new\n  format C:\n"))
        self.assertIn("named twice", self.refused("state a: x\n  new\nstate a: y\n  new\n"))


if __name__ == "__main__":
    unittest.main()
