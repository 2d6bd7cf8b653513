"""Reading a Wine prefix's state: registry values and keys (wine reg), a
service's state (wine sc), its files by their Windows paths, and a snapshot
of what an installation leaves, for comparing before and after; and after
each run, its end state set beside the winsim machine's (compare_end_state,
a hook of play.AFTER_RUN).

The registry is read through Wine while its server runs (it writes its
files only when it ends), from what 'wine reg export' writes: UTF-16, so
that every letter of a name is kept ('wine reg query' prints in the
console's code page, where an e with an accent and an en dash are lost).
The first Wine process of a session also starts the automatic services,
as NT does at boot.
"""
import json
import os
import re
import subprocess
import sys
import time

import host
import prefix as wine_prefix

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import end_state  # noqa: E402
import wineprefix  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
KNOWN = os.path.join(ROOT, "tests", "wine", "known-differences.txt")
# The roots as 'wine reg' names them, and in full as an export gives them.
ROOTS = {"hklm": "HKEY_LOCAL_MACHINE", "hkcu": "HKEY_CURRENT_USER"}


def full_key(key):
    root, _, rest = key.partition("\\")
    return ROOTS.get(root.lower(), root) + ("\\" + rest if rest else "")


def reg_text(kind, data):
    """A value as 'wine reg query' prints it, "TYPE DATA", which the
    scenarios' checks name."""
    if kind == "REG_DWORD":
        return f"REG_DWORD 0x{data:x}"
    if kind == "REG_MULTI_SZ":
        return "REG_MULTI_SZ " + "\\0".join(data)
    if kind == "REG_BINARY":
        return "REG_BINARY " + data.upper()
    return f"{kind} {data}".rstrip()


class Machine:
    def __init__(self, prefix, display):
        self.prefix, self.display = prefix, display
        self._trees = {}

    def forget(self):
        """Drops what was read: the machine may have changed since."""
        self._trees = {}

    def reg(self, *args):
        result = wine_prefix.wine(self.prefix, self.display, "reg", *args)
        return result.returncode, result.stdout.replace("\r", "")

    def tree(self, key):
        """A key and its subkeys, as 'wine reg export' gives them: {folded
        key name: (key name, [values])}, or None when the key is not there.
        Read once until forget(); a key within one read is taken from it."""
        folded = full_key(key).lower()
        for top, found in self._trees.items():
            if folded == top or folded.startswith(top + "\\"):
                return found
        export = os.path.join(os.path.dirname(self.prefix),
                              f".{os.path.basename(self.prefix)}-export.reg")
        code, _ = self.reg("export", key, export, "/y")
        found = None
        if code == 0 and os.path.isfile(export):
            found = {k["key"].lower(): (k["key"], k["values"])
                     for k in wineprefix.read_export(export)}
        if os.path.exists(export):
            os.unlink(export)
        self._trees[folded] = found
        return found

    def values(self, key):
        """The values of a key (not of its subkeys): name -> "TYPE DATA", or
        None when the key is not there."""
        found = (self.tree(key) or {}).get(full_key(key).lower())
        if found is None:
            return None
        return {v["name"]: reg_text(v["type"], v["data"]) for v in found[1]}

    def value(self, key, name):
        return (self.values(key) or {}).get(name, "")

    def key_exists(self, key):
        return self.values(key) is not None

    def service_state(self, service):
        """The STATE number that "sc query" gives, or "" (no such service)."""
        result = wine_prefix.wine(self.prefix, self.display, "sc", "query", service)
        m = re.search(r"^\s*STATE\s*:\s*([0-9]+)", result.stdout.replace("\r", ""), re.M)
        return m.group(1) if m else ""

    def wait_service_running(self, service, tries=20):
        """Wine's service manager starts the automatic services when the
        first process of a session starts: waits (bounded) until it runs."""
        for _ in range(tries):
            if self.service_state(service) == "4":
                return True
            time.sleep(0.5)
        return False

    def path(self, windows_path):
        """The host path of a path on drive C."""
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].split("\\"))

    def snapshot(self, keys, folders, names, marker):
        """What an installation leaves: each key with its subkeys and every
        value, and the files and folders in folders (Windows paths) whose
        name is one of names or whose path holds marker, with sizes,
        modification and change times (a copy keeps the source's
        modification time; writing the file changes its change time)."""
        lines = []
        self.forget()
        for key in keys:
            lines.append(f"-- {key}")
            for name, values in sorted((self.tree(key) or {}).values()):
                lines.append(f"[{name}]")
                lines += [f"  {v['name']} = {reg_text(v['type'], v['data'])}" for v in values]
        lines.append("-- files")
        drive = self.path("C:\\")
        lowered = {n.lower() for n in names}
        found = []
        for folder in folders:
            for top, dirs, files in os.walk(self.path(folder)):
                for entry in dirs + files:
                    path = os.path.join(top, entry)
                    relative = os.path.relpath(path, drive)
                    if entry.lower() in lowered or marker in relative:
                        st = os.lstat(path)
                        found.append(f"{relative} {st.st_size} {st.st_mtime_ns} {st.st_ctime_ns}")
        lines += sorted(found)
        return "\n".join(lines) + "\n"


def lnkinfo(path):
    """What lnkinfo reads from a shell link: its full output."""
    try:
        return subprocess.run(["lnkinfo", path], capture_output=True, text=True, errors="replace",
                              timeout=60).stdout
    except subprocess.TimeoutExpired:
        return ""


def lnk_field(info, name):
    m = re.search(rf"^\s*{re.escape(name)}\s*:\s*(.*?)\s*$", info, re.M)
    return m.group(1) if m else None


# ------------------------------------------------ the end state beside winsim's

# The package's files by their names' keys: what the run copies, and the
# sources each copy is measured against.
PACKAGE_FILES = ("DriverFile", "DriverInf", "Driver50File", "Driver50Inf", "CatalogFile",
                 "SetupProgram", "ToolProgram")


def end_state_names(names):
    return {"manufacturer": names["Manufacturer"], "service": names["ServiceName"],
            "files": [names[f] for f in PACKAGE_FILES]}


def wine_end_state(machine, names):
    """The prefix's end state as tools/end_state.py reads it, while the
    scenario's session goes on (as the machine is when the program has
    ended): the service's key and the uninstall entry through 'wine reg
    export', the service's run state from Wine's service manager (sc
    query), the files of drive C, and the links of the program's Start-menu
    folder read with lnkinfo."""
    machine.forget()
    registry = []
    for key in (names["ServiceKey"], names["UninstallKey"]):
        registry += [{"key": name, "values": values}
                     for name, values in (machine.tree(key) or {}).values()]
    found = {"registry": registry, "services": wineprefix.read_services(registry),
             "files": wineprefix.read_files(machine.prefix)}
    for service in found["services"]:
        if service["name"].lower() == names["ServiceName"].lower():
            state = machine.service_state(names["ServiceName"])
            service["running"] = state == "4" if state else None
    folder = end_state.fold(f"{names['LinkFolder']}\\")
    found["links"] = [end_state.read_link(machine.path(f["path"]), f["path"])
                      for f in found["files"] if not f["directory"] and
                      end_state.fold(f["path"]).startswith(folder) and
                      f["path"].lower().endswith(".lnk")]
    return found


def host_path(drive, windows_path):
    """The host path of a path on winsim's drive C, the drive at DRIVE:
    winsim names its files with the bytes of their Windows-1252 names
    (a byte 'winsim show' could not read as a letter comes back as it
    was)."""
    def raw(part):
        try:
            return part.encode("cp1252")
        except UnicodeEncodeError:
            return part.encode("utf-8", "surrogateescape")
    return os.path.join(os.fsencode(drive), *(raw(p) for p in windows_path[3:].split("\\")))


def winsim_end_state(winsim, machine):
    """'winsim show MACHINE --json', or an error text."""
    try:
        shown = subprocess.run([winsim, "show", machine, "--json"], capture_output=True,
                               timeout=60)
    except subprocess.TimeoutExpired:
        return None, "winsim show did not end"
    if shown.returncode != 0:
        return None, "winsim show failed: " + shown.stderr.decode("utf-8", "replace").strip()
    try:
        return json.loads(shown.stdout.decode("utf-8", "surrogateescape")), None
    except ValueError as error:
        return None, f"winsim show gave no JSON: {error}"


def compare_end_state(ctx, scenario, run, result, host_result, machine, names):
    """After a run: the Wine prefix's end state beside the winsim machine's
    (tools/end_state.py), with the end-state entries of the known list.
    The report is OUT/SCENARIO-RUN.end-state.txt; a line for the summary
    goes to WORK/end-state.txt."""
    run_name = f"{ctx.name}/{run.name}"
    ours, error = winsim_end_state(host_result.winsim, host_result.machine)
    if error:
        ctx.fail(f"the end state of winsim's machine: {error}")
        return
    theirs = wine_end_state(machine, names)
    # The times and the links' headers, from each side's files.
    end_state.add_times(ours, lambda path: host_path(os.path.join(host_result.machine, "drives", "C"),
                                                     path))
    end_state.add_times(theirs, machine.path)
    short = end_state_names(names)
    try:
        entries = end_state.read_known(KNOWN)
    except (OSError, end_state.KnownError) as e:
        ctx.fail(f"the known list: {e}")
        return
    counts = {}
    marked, unused = end_state.apply_known(entries, run_name,
                                           end_state.compare(ours, theirs, short, counts),
                                           short)
    lines = end_state.report(marked, unused, counts)
    known = sum(1 for m in marked if m[3])
    path = os.path.join(ctx.out, f"{ctx.name}-{run.name}.end-state.txt")
    ctx.compared("end_state", known == len(marked) and not unused, host.differences(lines), path,
                 lines[-1] if lines else "")
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(f"[{run_name}] {line}\n" for line in lines))
    with open(os.path.join(ctx.work, "end-state.txt"), "a") as f:
        f.write(f"{run_name} {counts['keys']} {counts['files']} {len(marked)} {known} "
                f"{len(unused)}\n")
    compared = ", ".join(f"{counts[p]} {p if counts[p] != 1 else p[:-1]}"
                         for p in ("keys", "values", "services", "files", "links"))
    if known == len(marked) and not unused:
        ctx.result(True, f"{ctx.run + ': ' if ctx.run else ''}the end states agree "
                         f"({compared}; {known} known)", path)
        return
    ctx.fail(f"the end states differ ({path}):", path)
    for i, line in enumerate(lines):
        if line.startswith("DIFFERENCE"):
            for shown in lines[i:i + 3]:
                ctx.log_raw(f"[{run_name}] {shown}")
        elif line.startswith("UNUSED") or i == len(lines) - 1:
            ctx.log_raw(f"[{run_name}] {line}")
