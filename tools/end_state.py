#!/usr/bin/env python3
"""Sets the end state of a winsim machine beside that of a Wine prefix after
the same run, over what the setup program touches, and lists every
difference.

  end_state.py --winsim MACHINE.json --wine PREFIX.json --names NAMES.json
               [--known tests/wine/known-differences.txt --run SCENARIO/VARIANT]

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
C:\\windows under Wine).

Known differences are the entries of the known list whose call is
"end state" (the call comparer leaves those alone):

  [name]
  runs:         SCENARIO/VARIANT ... (the runs whose end state differs so)
  call:         end state
  field:        the difference as reported, e.g. "registry value KEY\\NAME type";
                {service} and {manufacturer} stand for the run's names
  wine-value:   the value under Wine as JSON, or re:PATTERN (matching its JSON whole)
  winsim-value: the value on winsim, alike
  nt, wine, winsim, why: what each system does, and why winsim follows which

An entry absorbs one difference of that field with those two values in a
run it names, and nothing else; an entry that absorbs nothing in such a
run is reported UNUSED and fails the comparison as a difference does.
Exit status 1 when a difference is not known or an entry is unused, 2 when
an input cannot be read.
"""
import argparse
import json
import os
import re
import struct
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
            sources[base] = entry
    return made, sources


def file_facts(entry, sources):
    """What is compared of a file made by the run. A shell link's size is
    its writer's (each system lays the optional parts out its own way):
    its contents are compared as a link instead."""
    base = fold(entry["path"]).rsplit("\\", 1)[-1]
    size = entry.get("size")
    source = sources.get(base) or {}
    facts = {}
    if not base.endswith(".lnk"):
        facts["size"] = "as the package's" if source.get("size") == size else size
        # A copy keeps its source's time of last write.
        if entry.get("write_time") is not None:
            facts["write time"] = ("as the package's" if entry["write_time"] != UNREADABLE and
                                   source.get("write_time") == entry["write_time"]
                                   else entry["write_time"])
    if entry.get("attributes") is not None:
        facts["attributes"] = entry["attributes"]
    return facts


# ------------------------------------------------- times and link headers
FILETIME_OF_1970 = 116444736000000000
UNREADABLE = "unreadable"
ATTRIBUTE_BITS = {"R": 0x1, "H": 0x2, "S": 0x4, "A": 0x20}


def file_time(host_path):
    """A file's time of last write as a FILETIME (100 ns since 1601), as
    Windows keeps it; both systems keep it as the host file's."""
    return os.stat(host_path).st_mtime_ns // 100 + FILETIME_OF_1970


def link_header(host_path):
    """The fixed header of a shell link file (the documented binary format:
    76 bytes, its size 0x4C first): the target's attributes, times and size
    as they were when the link was saved, the show command and hot key; or
    None when it is not one."""
    try:
        with open(host_path, "rb") as f:
            data = f.read(0x4C)
    except OSError:
        return None
    if len(data) < 0x4C or struct.unpack_from("<I", data)[0] != 0x4C:
        return None
    attributes, creation, access, write, size, _, show, hotkey = struct.unpack_from(
        "<IQQQIiIH", data, 0x18)
    return {"attributes": attributes, "creation_time": creation, "access_time": access,
            "write_time": write, "size": size, "show_command": show, "hotkey": hotkey}


def add_times(state, host_of):
    """Adds to a state the write time of each file and the header of each
    link, HOST_OF giving a Windows path's host path."""
    for entry in state.get("files", []):
        if not entry.get("directory"):
            try:
                entry["write_time"] = file_time(host_of(entry["path"]))
            except OSError:
                entry["write_time"] = UNREADABLE
    for link in state.get("links", []):
        link["header"] = link_header(host_of(link["path"]))


def header_facts(link, files):
    """What a link's header holds beside what its target is: the target's
    attributes, write time and size ("as the target's" when they agree),
    whether its creation and access times are set, its show command and
    hot key. FILES: {folded path: entry} of the same side."""
    if "header" not in link:
        return {}
    header, target = link["header"], files.get(fold(link.get("target") or ""))
    if not header:
        return {"header": UNREADABLE}
    target = target or {}
    bits = sum(ATTRIBUTE_BITS.get(c, 0) for c in target.get("attributes") or "") or 0x80
    facts = {}
    for fact, ours, theirs in (("attributes", header["attributes"], bits),
                               ("write time", header["write_time"], target.get("write_time")),
                               ("size", header["size"], target.get("size"))):
        facts["header " + fact] = "as the target's" if ours == theirs else ours
    for fact in ("creation_time", "access_time"):
        facts["header " + fact.replace("_", " ")] = "set" if header[fact] else "not set"
    facts["header show command"] = header["show_command"]
    facts["header hot key"] = header["hotkey"]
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


def compare(winsim, wine, names, counts=None):
    """The differences, each (what, winsim's value, Wine's value). COUNTS, a
    dict, gets how many keys, values, services, files and links were
    compared."""
    found = []
    counts = {} if counts is None else counts
    for part in ("keys", "values", "services", "files", "links"):
        counts[part] = 0

    def differ(what, ours, theirs):
        if ours != theirs:
            found.append((what, ours, theirs))

    def count(part):
        counts[part] += 1

    def in_both(what, name, ours, theirs):
        """Whether NAME is on both sides; if not, WHAT is a difference of
        present and absent."""
        if name in ours and name in theirs:
            return True
        differ(what, "present" if name in ours else "absent",
               "present" if name in theirs else "absent")
        return False

    ours, theirs = registry_in_scope(winsim, names), registry_in_scope(wine, names)
    for key in sorted(set(ours) | set(theirs)):
        count("keys")
        if not in_both("registry key " + (ours.get(key) or theirs.get(key))[0], key, ours, theirs):
            continue
        a, b = ours[key][1], theirs[key][1]
        for value in sorted(set(a) | set(b)):
            label = "registry value %s\\%s" % (ours[key][0], (a.get(value) or b.get(value))[0])
            count("values")
            if value not in a or value not in b:
                differ(label, list(a[value][1:]) if value in a else "absent",
                       list(b[value][1:]) if value in b else "absent")
                continue
            differ(label + " type", a[value][1], b[value][1])
            differ(label + " data", a[value][2], b[value][2])

    ours = {s["name"].lower(): s for s in winsim.get("services", [])}
    theirs = {s["name"].lower(): s for s in wine.get("services", [])}
    service = names["service"].lower()
    if service in ours or service in theirs:
        count("services")
        if in_both("service " + names["service"], service, ours, theirs):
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
        count("files")
        shown = windows_path((ours.get(path) or theirs.get(path))["path"])
        if not in_both("file " + shown, path, ours, theirs):
            continue
        a, b = file_facts(ours[path], our_sources), file_facts(theirs[path], their_sources)
        for fact in ("size", "write time", "attributes"):
            if fact in a and fact in b:
                differ("file %s %s" % (shown, fact), a[fact], b[fact])

    if "links" in wine:
        ours = {fold(l["path"]): l for l in winsim.get("links", [])}
        theirs = {fold(l["path"]): l for l in wine.get("links", [])}
        for path in sorted(set(ours) | set(theirs)):
            count("links")
            shown = windows_path((ours.get(path) or theirs.get(path))["path"])
            if not in_both("link " + shown, path, ours, theirs):
                continue
            for field in LINK_FIELDS + ("error",):
                differ("link %s %s" % (shown, field), windows_path(ours[path].get(field)),
                       windows_path(theirs[path].get(field)))
            # The header is measured against the target: only against the same one.
            if fold(ours[path].get("target") or "") != fold(theirs[path].get("target") or ""):
                continue
            a = header_facts(ours[path], {fold(f["path"]): f for f in winsim.get("files", [])})
            b = header_facts(theirs[path], {fold(f["path"]): f for f in wine.get("files", [])})
            for fact in a:
                if fact in b:
                    # Named without the link's path: the program makes one link.
                    differ("link %s" % fact, a[fact], b[fact])
    return found


# ------------------------------------------------------- known differences
END_STATE = "end state"
ENTRY_KEYS = ("runs", "field", "wine-value", "winsim-value", "nt", "wine", "winsim", "why")
# The keys whose text may go on over indented lines; a field and a value
# are one line each, as they are matched exactly.
LONG_KEYS = ("runs", "nt", "wine", "winsim", "why")


class KnownError(Exception):
    pass


def read_known(path, call=END_STATE):
    """The end-state entries of the known list (or those of another CALL
    in the same form: "screen"), each a dict of its keys with "id" and
    "runs" (a list). The list's other entries are read only as far as
    their form."""
    entries, entry, last = [], None, None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, raw in enumerate(lines, 1):
        line = raw.rstrip()
        if not line or line.startswith("#"):
            continue
        m = re.match(r"^\[(.+)\]$", line)
        if m:
            entry, last = {"id": m.group(1), "line": number}, None
            entries.append(entry)
            continue
        m = re.match(r"^([a-z-]+):\s?(.*)$", line)
        if entry is not None and raw[:1] in (" ", "\t") and last:
            entry[last] += " " + line.strip()
        elif entry is not None and m:
            entry[m.group(1)] = m.group(2).strip()
            last = m.group(1) if entry.get("call") != call or m.group(1) in LONG_KEYS \
                else None
        else:
            raise KnownError("%s:%d: not a line of an entry: %s" % (path, number, line))
    found = []
    for entry in entries:
        if entry.get("call") != call:
            continue
        for key in ENTRY_KEYS:
            if not entry.get(key):
                raise KnownError("%s:%d: entry [%s] has no %s" % (path, entry["line"], entry["id"],
                                                                key))
        for key in ("wine-value", "winsim-value"):
            if not entry[key].startswith("re:"):
                try:
                    entry[key + "-json"] = json.loads(entry[key])
                except ValueError:
                    raise KnownError("%s:%d: entry [%s]: its %s is neither JSON nor re:PATTERN"
                                     % (path, entry["line"], entry["id"], key))
        entry["runs"] = entry["runs"].split()
        found.append(entry)
    return found


def as_json(value):
    return json.dumps(value, ensure_ascii=False)


def value_matches(entry, key, value):
    if entry[key].startswith("re:"):
        return re.fullmatch(entry[key][3:], as_json(value), re.S) is not None
    return entry[key + "-json"] == json.loads(as_json(value))


def entry_field(entry, names):
    return fold(entry["field"].replace("{service}", names["service"])
                .replace("{manufacturer}", names["manufacturer"]))


def apply_known(entries, run, differences, names):
    """Each difference with the entry that names it (or None), and the
    entries of RUN that named none. An entry names one difference at most."""
    used, marked = set(), []
    for what, ours, theirs in differences:
        named = None
        for entry in entries:
            if (entry["id"] not in used and run in entry["runs"] and
                    entry_field(entry, names) == fold(what) and
                    value_matches(entry, "winsim-value", ours) and
                    value_matches(entry, "wine-value", theirs)):
                named = entry["id"]
                used.add(named)
                break
        marked.append((what, ours, theirs, named))
    return marked, [e for e in entries if run in e["runs"] and e["id"] not in used]


def difference_lines(marked, unused):
    """Each difference, (what, winsim's value, Wine's value, the entry that
    names it or None), with both values, and each known entry that named
    none."""
    lines = []
    for what, ours, theirs, named in marked:
        lines.append("%s: %s" % ("known (%s)" % named if named else "DIFFERENCE", what))
        lines.append("    winsim: %s" % as_json(ours))
        lines.append("    Wine:   %s" % as_json(theirs))
    for entry in unused:
        lines.append("UNUSED (%s): no difference %s with those values" % (entry["id"],
                                                                         entry["field"]))
    return lines


def report(marked, unused, counts):
    """The lines of a comparison: each difference (known or not), each
    unused entry, and a last line of what was compared."""
    lines = difference_lines(marked, unused)
    known = sum(1 for m in marked if m[3])
    compared = ", ".join("%d %s" % (counts[p], p if counts[p] != 1 else p[:-1])
                         for p in ("keys", "values", "services", "files", "links"))
    lines.append("compared %s; %d differences, %d known%s" % (
        compared, len(marked), known, ", %d entries unused" % len(unused) if unused else ""))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--winsim", required=True, help="'winsim show DIR --json' of the machine")
    parser.add_argument("--wine", required=True, help="the same of the Wine prefix")
    parser.add_argument("--names", required=True, help="the names the run used, as JSON")
    parser.add_argument("--known", help="the list of known differences")
    parser.add_argument("--run", default="", help="the run, SCENARIO/VARIANT, for the known list")
    args = parser.parse_args()
    loaded = []
    for name in (args.winsim, args.wine, args.names):
        try:
            with open(name, encoding="utf-8") as f:
                loaded.append(json.load(f))
        except (OSError, ValueError) as error:
            print("end_state: cannot read %s: %s" % (name, error), file=sys.stderr)
            return 2
    try:
        entries = read_known(args.known) if args.known else []
    except (OSError, KnownError) as error:
        print("end_state: %s" % error, file=sys.stderr)
        return 2
    counts = {}
    differences = compare(*loaded, counts=counts)
    marked, unused = apply_known(entries, args.run, differences, loaded[2])
    for line in report(marked, unused, counts):
        print(line)
    return 1 if unused or any(m[3] is None for m in marked) else 0


if __name__ == "__main__":
    sys.exit(main())
