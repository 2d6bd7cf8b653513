"""Reading a Wine prefix's state: registry values and keys (wine reg), a
service's state (wine sc), its files by their Windows paths, and a snapshot
of what an installation leaves, for comparing before and after.

The registry is read through Wine while its server runs (it writes its
files only when it ends); the first Wine process of a session also starts
the automatic services, as NT does at boot.
"""
import os
import re
import subprocess
import time

import prefix as wine_prefix

REG_LINE = re.compile(r"^\s*(.*?)\s+(REG_[A-Z_]+)\s*(.*?)\s*$")


class Machine:
    def __init__(self, prefix, display):
        self.prefix, self.display = prefix, display
        self._keys = {}

    def forget(self):
        """Drops what was read: the machine may have changed since."""
        self._keys = {}

    def reg(self, *args):
        result = wine_prefix.wine(self.prefix, self.display, "reg", *args)
        return result.returncode, result.stdout.replace("\r", "")

    def values(self, key):
        """The values of a key (not of its subkeys): name -> "TYPE DATA", or
        None when the key is not there. Read once until forget()."""
        if key not in self._keys:
            code, text = self.reg("query", key)
            found = None
            if code == 0:
                found = {}
                for line in text.splitlines():
                    m = REG_LINE.match(line)
                    if m and line.startswith("    "):
                        found.setdefault(m.group(1), f"{m.group(2)} {m.group(3)}".rstrip())
            self._keys[key] = found
        return self._keys[key]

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
        for key in keys:
            lines.append(f"-- {key}")
            lines.append(self.reg("query", key, "/s")[1].rstrip("\n"))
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
