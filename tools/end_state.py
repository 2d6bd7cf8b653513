#!/usr/bin/env python3
"""Sets the end state of a winsim machine beside that of a Wine prefix after
the same run, over what the setup program touches, and lists every
difference.

  end_state.py --winsim MACHINE.json --wine PREFIX.json --names NAMES.json

MACHINE.json is what 'winsim show DIR --json' prints; PREFIX.json is the
same shape read from a Wine prefix (tools/wineprefix.py), where each
service may carry "running" as Wine's service manager reported it and
"links" may hold the shell links read with lnkinfo. NAMES.json gives the
names the run used: {"manufacturer", "service", "files": [the package's
file names]}.

What is compared, and nothing else:
- the registry under the keys the program writes: the service's key and its
  subkeys, and the uninstall entry of the maker: every key, each value's
  name, type and data;
- the service: its configuration (type, start, error control, group,
  image path, display name) and whether it runs or is marked for deletion,
  where both sides tell;
- the files of the package's names in the Windows directory and every file
  of the program's folder and Start-menu folder: their paths, whether each
  equals the package's file of its name in size on its own side (the setup
  program is a host executable on one side and a PE image on the other),
  and the attributes where both sides keep them;
- each shell link's target, description, arguments and working directory.

Names are compared without regard to case, as Windows finds them; the
Windows directory reads %windir% on both sides (C:\\WINNT on winsim,
C:\\windows under Wine). Exit status 1 when a difference is found.
"""
import argparse
import json
import sys

UNINSTALL = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
SERVICES = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\"
PROGRAMS = "%windir%\\profiles\\all users\\start menu\\programs\\"
SERVICE_FIELDS = ("type", "start", "error_control", "group", "image_path", "display_name")
SERVICE_STATES = ("running", "marked_for_deletion")
LINK_FIELDS = ("target", "description", "arguments", "working_dir")
WINDOWS_DIRECTORIES = ("c:\\winnt", "c:\\windows")


def windows_path(text):
    """TEXT with the Windows directory read as %windir%, for comparing."""
    if not isinstance(text, str):
        return text
    low = text.lower()
    for windir in WINDOWS_DIRECTORIES:
        if low == windir or low.startswith(windir + "\\"):
            return "%windir%" + text[len(windir):]
    return text


def fold(text):
    return windows_path(text).lower()


def registry_in_scope(state, names):
    """{folded key: (key, {folded value name: (name, type, data)})} for the
    keys the program writes."""
    roots = [fold(SERVICES + names["service"]), fold(UNINSTALL + names["manufacturer"])]
    keys = {}
    for key in state.get("registry", []):
        name = fold(key["key"])
        if not any(name == root or name.startswith(root + "\\") for root in roots):
            continue
        values = {}
        for value in key.get("values", []):
            values[value["name"].lower()] = (value["name"], value["type"],
                                             windows_path(value["data"]))
        keys[name] = (key["key"], values)
    return keys


def files_in_scope(state, names):
    """{folded path: entry} of the files the run made, and {folded name:
    size} of the package's own files (the first of each name found outside
    the places the program copies to)."""
    package_names = {n.lower() for n in names["files"]}
    program_folder = fold("C:\\Program Files\\" + names["manufacturer"]) + "\\"
    start_folder = PROGRAMS + names["manufacturer"].lower() + "\\"
    made, sources = {}, {}
    for entry in state.get("files", []):
        if entry.get("directory"):
            continue
        path = fold(entry["path"])
        base = path.rsplit("\\", 1)[-1]
        if path.startswith(program_folder) or path.startswith(start_folder):
            made[path] = entry
        elif path.startswith("%windir%\\") and base in package_names:
            made[path] = entry
        elif base in package_names and base not in sources:
            sources[base] = entry.get("size")
    return made, sources


def file_facts(entry, sources):
    """What is compared of a file made by the run. A shell link's size is
    its writer's (each system lays the optional parts out its own way):
    its contents are compared as a link instead."""
    base = fold(entry["path"]).rsplit("\\", 1)[-1]
    size = entry.get("size")
    facts = {}
    if not base.endswith(".lnk"):
        facts["size"] = "as the package's" if sources.get(base) == size else size
    if entry.get("attributes") is not None:
        facts["attributes"] = entry["attributes"]
    return facts


LNKINFO_FIELDS = {"Local path": "target", "Description": "description",
                  "Command line arguments": "arguments", "Working directory": "working_dir"}


def read_link(host_path, windows_name):
    """A shell link file as 'winsim show --json' lists one, read with
    lnkinfo (its texts taken as Windows-1252, as the program writes them)."""
    import subprocess
    link = {"path": windows_name, "target": "", "description": "", "arguments": "",
            "working_dir": ""}
    try:
        out = subprocess.run(["lnkinfo", "-c", "windows-1252", host_path], capture_output=True,
                             timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return {"path": windows_name, "error": str(error)}
    if out.returncode != 0:
        return {"path": windows_name, "error": "lnkinfo cannot read it"}
    for line in out.stdout.decode("utf-8", "replace").splitlines():
        label, _, value = line.strip().partition(":")
        field = LNKINFO_FIELDS.get(label.strip())
        if field:
            link[field] = value.strip()
    return link


def compare(winsim, wine, names):
    """The differences, each (what, winsim's value, Wine's value)."""
    found = []

    def differ(what, ours, theirs):
        if ours != theirs:
            found.append((what, ours, theirs))

    ours, theirs = registry_in_scope(winsim, names), registry_in_scope(wine, names)
    for key in sorted(set(ours) | set(theirs)):
        if key not in ours or key not in theirs:
            differ("registry key " + (ours.get(key) or theirs.get(key))[0],
                   "present" if key in ours else "absent",
                   "present" if key in theirs else "absent")
            continue
        a, b = ours[key][1], theirs[key][1]
        for value in sorted(set(a) | set(b)):
            label = "registry value %s\\%s" % (ours[key][0], (a.get(value) or b.get(value))[0])
            differ(label, a[value][1:] if value in a else "absent",
                   b[value][1:] if value in b else "absent")

    ours = {s["name"].lower(): s for s in winsim.get("services", [])}
    theirs = {s["name"].lower(): s for s in wine.get("services", [])}
    service = names["service"].lower()
    if service in ours or service in theirs:
        if service not in ours or service not in theirs:
            differ("service " + names["service"], "present" if service in ours else "absent",
                   "present" if service in theirs else "absent")
        else:
            for field in SERVICE_FIELDS:
                differ("service %s %s" % (names["service"], field),
                       windows_path(ours[service].get(field)),
                       windows_path(theirs[service].get(field)))
            for field in SERVICE_STATES:
                if ours[service].get(field) is None or theirs[service].get(field) is None:
                    continue
                differ("service %s %s" % (names["service"], field), ours[service][field],
                       theirs[service][field])

    (ours, our_sources), (theirs, their_sources) = (files_in_scope(winsim, names),
                                                    files_in_scope(wine, names))
    for path in sorted(set(ours) | set(theirs)):
        shown = windows_path((ours.get(path) or theirs.get(path))["path"])
        if path not in ours or path not in theirs:
            differ("file " + shown, "present" if path in ours else "absent",
                   "present" if path in theirs else "absent")
            continue
        a, b = file_facts(ours[path], our_sources), file_facts(theirs[path], their_sources)
        for fact in ("size", "attributes"):
            if fact in a and fact in b:
                differ("file %s %s" % (shown, fact), a[fact], b[fact])

    if "links" in wine:
        ours = {fold(l["path"]): l for l in winsim.get("links", [])}
        theirs = {fold(l["path"]): l for l in wine.get("links", [])}
        for path in sorted(set(ours) | set(theirs)):
            shown = windows_path((ours.get(path) or theirs.get(path))["path"])
            if path not in ours or path not in theirs:
                differ("link " + shown, "present" if path in ours else "absent",
                       "present" if path in theirs else "absent")
                continue
            for field in LINK_FIELDS + ("error",):
                differ("link %s %s" % (shown, field), windows_path(ours[path].get(field)),
                       windows_path(theirs[path].get(field)))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--winsim", required=True, help="'winsim show DIR --json' of the machine")
    parser.add_argument("--wine", required=True, help="the same of the Wine prefix")
    parser.add_argument("--names", required=True, help="the names the run used, as JSON")
    args = parser.parse_args()
    loaded = []
    for name in (args.winsim, args.wine, args.names):
        try:
            with open(name, encoding="utf-8") as f:
                loaded.append(json.load(f))
        except (OSError, ValueError) as error:
            print("end_state: cannot read %s: %s" % (name, error), file=sys.stderr)
            return 2
    differences = compare(*loaded)
    for what, ours, theirs in differences:
        print("DIFFERENCE: %s\n    winsim: %s\n    Wine:   %s" % (what, json.dumps(ours),
                                                                 json.dumps(theirs)))
    print("end state: %d difference%s" % (len(differences), "" if len(differences) == 1 else "s"))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
