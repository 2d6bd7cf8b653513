#!/usr/bin/env python3
"""tools/end_state.py on a small pair of end states: alike, they agree; each
planted difference is reported, and what lies outside the program's keys
and folders is not compared."""
import copy
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import end_state  # noqa: E402

NAMES = {"manufacturer": "Zéphyr & Fils", "service": "zf56", "files": ["zf56.sys", "setup.exe"]}
SERVICE_KEY = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\zf56"
ENTRY_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zéphyr & Fils"
LINK = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs\\Zéphyr & Fils\\Tool.lnk"


def machine(windir, setup_size):
    return {
        "registry": [
            {"key": SERVICE_KEY, "values": [
                {"name": "Start", "type": "REG_DWORD", "data": 2},
                {"name": "ImagePath", "type": "REG_EXPAND_SZ",
                 "data": windir + "\\system32\\drivers\\zf56.sys"}]},
            {"key": SERVICE_KEY + "\\Parameters", "values": [
                {"name": "DeviceDesc", "type": "REG_SZ", "data": "Modem – 56K"}]},
            {"key": ENTRY_KEY, "values": [
                {"name": "DisplayName", "type": "REG_SZ", "data": "Modem – 56K"}]},
            {"key": "HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "values": [
                {"name": "x", "type": "REG_SZ", "data": windir}]},
        ],
        "services": [{"name": "zf56", "type": 1, "start": 2, "error_control": 1,
                      "group": "PCI Configuration", "display_name": "zf56",
                      "image_path": windir + "\\system32\\drivers\\zf56.sys", "running": True,
                      "marked_for_deletion": False}],
        "links": [{"path": LINK.replace("C:\\WINNT", windir),
                   "target": "C:\\Program Files\\Zéphyr & Fils\\Modem\\tool.exe",
                   "description": "tool.exe", "arguments": "", "working_dir": "",
                   "header": {"attributes": 0x20, "creation_time": 7, "access_time": 8,
                              "write_time": 3000, "size": 500, "show_command": 1, "hotkey": 0}}],
        "files": [
            {"path": "C:\\pkg\\zf56.sys", "directory": False, "size": 3072, "write_time": 1000},
            {"path": "C:\\pkg\\setup.exe", "directory": False, "size": setup_size,
             "write_time": 2000},
            {"path": windir + "\\system32\\drivers\\zf56.sys", "directory": False, "size": 3072,
             "write_time": 1000},
            {"path": windir + "\\system32\\unrelated.dll", "directory": False, "size": 9},
            {"path": "C:\\Program Files\\Zéphyr & Fils\\Modem\\setup.exe", "directory": False,
             "size": setup_size, "write_time": 2000},
            {"path": "C:\\Program Files\\Zéphyr & Fils\\Modem\\tool.exe", "directory": False,
             "size": 500, "attributes": "---A", "write_time": 3000},
            {"path": LINK.replace("C:\\WINNT", windir), "directory": False,
             "size": 200 if windir == "C:\\WINNT" else 600},
        ],
    }


def winsim():
    return machine("C:\\WINNT", 11000000)


def wine():
    # Another Windows directory, another size of the setup program (a PE
    # image there) and of the link (another writer): all alike for the
    # comparison.
    state = machine("C:\\windows", 20480)
    state["registry"][3]["values"][0]["data"] = "elsewhere"
    state["files"][3]["size"] = 10
    return state


def value(state, key, name):
    for k in state["registry"]:
        if k["key"] == key:
            for v in k["values"]:
                if v["name"] == name:
                    return v
    raise KeyError(name)


def edit_value_type(s):
    value(s, SERVICE_KEY, "ImagePath")["type"] = "REG_SZ"


def edit_value_data(s):
    value(s, SERVICE_KEY + "\\Parameters", "DeviceDesc")["data"] = "Modem - 56K"


def edit_extra_value(s):
    s["registry"][0]["values"].append({"name": "ObjectName", "type": "REG_SZ", "data": "x"})


def edit_missing_key(s):
    del s["registry"][2]


def edit_service_state(s):
    s["services"][0]["running"] = False


def edit_service_start(s):
    s["services"][0]["start"] = 3


def edit_file_size(s):
    s["files"][2]["size"] = 3071


def edit_file_missing(s):
    del s["files"][4]


def edit_link_target(s):
    s["links"][0]["target"] = "C:\\tool.exe"


def edit_write_time(s):
    s["files"][2]["write_time"] = 4242


def edit_header(field, value):
    def edit(s):
        s["links"][0]["header"][field] = value
    return edit


PLANTED = [
    ("a copy that loses its source's write time", edit_write_time,
     "file %windir%\\system32\\drivers\\zf56.sys write time"),
    ("a link saved with its target's attributes left at 0", edit_header("attributes", 0),
     "link header attributes"),
    ("a link whose header's size is not its target's", edit_header("size", 0), "link header size"),
    ("a link's time of last write not its target's", edit_header("write_time", 0),
     "link header write time"),
    ("a link's show command", edit_header("show_command", 7), "link header show command"),
    ("a value's type", edit_value_type, "registry value " + SERVICE_KEY + "\\ImagePath"),
    ("a value's data", edit_value_data, "\\Parameters\\DeviceDesc"),
    ("a value only one side has", edit_extra_value, "\\zf56\\ObjectName"),
    ("a key only one side has", edit_missing_key, "registry key " + ENTRY_KEY),
    ("the service's run state", edit_service_state, "service zf56 running"),
    ("the service's start type", edit_service_start, "service zf56 start"),
    ("a copied file's size", edit_file_size, "file %windir%\\system32\\drivers\\zf56.sys size"),
    ("a file only one side has", edit_file_missing, "Modem\\setup.exe"),
    ("a link's target", edit_link_target, "link %windir%\\Profiles"),
]


class EndStateTest(unittest.TestCase):
    def test_alike_states_agree(self):
        self.assertEqual(end_state.compare(winsim(), wine(), NAMES), [])

    def test_each_planted_difference_is_reported_alone(self):
        for label, edit, what in PLANTED:
            with self.subTest(label):
                edited = wine()
                edit(edited)
                found = end_state.compare(winsim(), edited, NAMES)
                self.assertEqual(len(found), 1, found)
                self.assertIn(what, found[0][0])

    def test_a_run_state_only_one_side_tells_is_not_compared(self):
        edited = wine()
        edited["services"][0]["running"] = None
        self.assertEqual(end_state.compare(winsim(), edited, NAMES), [])

    def test_links_are_compared_only_when_the_wine_side_read_them(self):
        edited = copy.deepcopy(wine())
        del edited["links"]
        self.assertEqual(end_state.compare(winsim(), edited, NAMES), [])


# A known list: an entry of the call comparer (left alone) and two of the
# end state, one naming the image path's type in two runs, one a value
# only Wine writes, by a pattern.
KNOWN = r"""
[previous-cursor]
runs: install/setup
call: user32.SetCursor
occurrence: 1
field: result
wine-value: cursor1
winsim-value: 0
nt: n
wine: w
winsim: s
why: y

[image-path-type]
runs: install/setup
  reinstall/setup
call: end state
field: registry value HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\{service}\ImagePath type
wine-value: "REG_SZ"
winsim-value: "REG_EXPAND_SZ"
nt: n
wine: w
winsim: s
why: y

[object-name]
runs: install/setup
call: end state
field: registry value HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\{service}\ObjectName
wine-value: re:\["REG_SZ", "Local.*"\]
winsim-value: "absent"
nt: n
wine: w
winsim: s
why: y
"""


def read_known(text):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
    try:
        return end_state.read_known(f.name)
    finally:
        os.unlink(f.name)


class KnownTest(unittest.TestCase):
    def apply(self, run, edits):
        state = wine()
        for edit in edits:
            edit(state)
        return end_state.apply_known(read_known(KNOWN), run, end_state.compare(winsim(), state,
                                                                               NAMES), NAMES)

    def test_only_end_state_entries_are_read(self):
        self.assertEqual([e["id"] for e in read_known(KNOWN)], ["image-path-type", "object-name"])
        self.assertEqual(read_known(KNOWN)[0]["runs"], ["install/setup", "reinstall/setup"])

    def test_an_entry_absorbs_the_difference_it_names_exactly(self):
        marked, unused = self.apply("install/setup", [edit_value_type, edit_extra_value_local])
        self.assertEqual(sorted(m[3] for m in marked), ["image-path-type", "object-name"])
        self.assertEqual(unused, [])

    def test_what_an_entry_does_not_name_stays_a_difference(self):
        def other_type(s):
            value(s, SERVICE_KEY, "ImagePath")["type"] = "REG_MULTI_SZ"
        for label, run, edits in [
                ("another run", "keep/setup", [edit_value_type]),
                ("another value on one side", "install/setup", [other_type]),
                ("the same field's data", "install/setup", [edit_value_type, edit_image_data])]:
            with self.subTest(label):
                marked, _ = self.apply(run, edits)
                self.assertIn(None, [m[3] for m in marked], marked)

    def test_an_entry_absorbs_one_difference_only(self):
        marked, _ = self.apply("reinstall/setup", [edit_value_type])
        self.assertEqual([m[3] for m in marked], ["image-path-type"])
        entries = read_known(KNOWN)
        twice = [("registry value %s\ImagePath type" % SERVICE_KEY, "REG_EXPAND_SZ", "REG_SZ")] * 2
        marked, _ = end_state.apply_known(entries, "reinstall/setup", twice, NAMES)
        self.assertEqual([m[3] for m in marked], ["image-path-type", None])

    def test_an_entry_that_absorbs_nothing_in_its_run_is_unused(self):
        _, unused = self.apply("install/setup", [edit_value_type])
        self.assertEqual([e["id"] for e in unused], ["object-name"])
        _, unused = self.apply("keep/setup", [])
        self.assertEqual(unused, [])

    def test_a_malformed_entry_is_refused(self):
        for label, text in [
                ("no field", KNOWN.replace("field: registry value " + SERVICE_KEY.replace(
                    "zf56", "{service}") + "\\ObjectName\n", "")),
                ("a value neither JSON nor a pattern", KNOWN.replace('"absent"', "absent")),
                ("a stray line", KNOWN + "stray\n")]:
            with self.subTest(label):
                with self.assertRaises(end_state.KnownError):
                    read_known(text)


def edit_extra_value_local(s):
    s["registry"][0]["values"].append({"name": "ObjectName", "type": "REG_SZ",
                                       "data": "LocalSystem"})


def edit_image_data(s):
    value(s, SERVICE_KEY, "ImagePath")["data"] = "C:\\windows\\elsewhere.sys"


if __name__ == "__main__":
    unittest.main()
