#!/usr/bin/env python3
"""What a Wine prefix holds, read from its own files, in the shape of
'winsim show DIR --json': the registry (system.reg for HKEY_LOCAL_MACHINE,
user.reg for HKEY_CURRENT_USER), the services (the keys under
HKLM\\System\\CurrentControlSet\\Services that have a Type), and the files
of drive C. Every text is Unicode as Wine keeps it, so nothing depends on a
console's code page.

Wine writes its registry files when its server ends: read_state stops the
prefix's server first (wineserver -k). While the server runs, a key is read
from what 'wine reg export' writes (UTF-16, so every letter is kept):
read_export.

Whether a service runs is not kept in the registry: "running" is None
(unknown) unless the caller learns it from Wine's service manager. Wine
keeps a service's mark for deletion in its service manager alone:
"marked_for_deletion" is True where the key holds DeleteFlag 1, as NT
writes it, else None (unknown).
Attributes are those Wine reports: archive for every file, read-only for
a file nobody may write, hidden and system from the DOS attributes Wine
keeps beside the file (the user.DOSATTRIB extended attribute) and hidden
for a name that starts with a dot.

Usage:
  wineprefix.py show PREFIX [--no-stop]
      The prefix's state as one JSON object (UTF-8; the bytes of a file name
      that are not UTF-8 are written as \\udcXX escapes, as Python reads
      such names).
"""
import argparse
import json
import os
import re
import subprocess
import sys

# The registry files of a prefix and the root each holds.
REGISTRY_FILES = [("system.reg", "HKEY_LOCAL_MACHINE"), ("user.reg", "HKEY_CURRENT_USER")]
# Value types by number, as winsim names them.
TYPE_NAMES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD",
              7: "REG_MULTI_SZ"}
ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "a": "\a", "b": "\b", "f": "\f", "v": "\v",
           "e": "\x1b"}


def stop_server(prefix, timeout=30):
    """Ends the prefix's Wine server, which writes the registry files."""
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix))
    try:
        subprocess.run(["wineserver", "-k"], env=env, timeout=timeout, capture_output=True)
        subprocess.run(["wineserver", "-w"], env=env, timeout=timeout, capture_output=True)
    except (OSError, subprocess.TimeoutExpired):
        pass


def unescape(text, start, end_char):
    """The text of a Wine registry string from TEXT[START:] up to the
    unescaped END_CHAR, with Wine's escapes undone: \\\\ \\" \\[ \\] and
    the like, \\n \\r \\t, \\xHHHH (one to four hex digits: a Unicode
    character) and \\OOO (octal). Returns (text, the index after END_CHAR)."""
    out = []
    i = start
    while i < len(text):
        c = text[i]
        if c == end_char:
            return "".join(out), i + 1
        if c != "\\" or i + 1 >= len(text):
            out.append(c)
            i += 1
            continue
        n = text[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]{1,4}", text[i + 2:])
            if m:
                out.append(chr(int(m.group(0), 16)))
                i += 2 + len(m.group(0))
                continue
            out.append("x")
            i += 2
        elif n in "01234567":
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(ESCAPES.get(n, n))
            i += 2
    raise ValueError("a string without its end")


def hex_bytes(text):
    return bytes(int(b, 16) for b in re.findall(r"[0-9a-fA-F]{2}", text))


def utf16_strings(data):
    """UTF-16LE bytes as a list of the strings between their zeros."""
    text = data.decode("utf-16-le", errors="replace")
    return [s for s in text.split("\0")]


def value_of(raw):
    """(type name, data) of a value's text after '=', as winsim gives it."""
    if raw.startswith('"'):
        return "REG_SZ", unescape(raw, 1, '"')[0]
    m = re.match(r"str\((\d+)\):\"", raw)
    if m:
        number = int(m.group(1))
        data = unescape(raw, len(m.group(0)), '"')[0]
        if number == 7:
            return "REG_MULTI_SZ", [s for s in data.split("\0") if s]
        return TYPE_NAMES.get(number, number), data
    if raw.startswith("dword:"):
        return "REG_DWORD", int(raw[6:14], 16)
    m = re.match(r"hex(?:\(([0-9a-fA-F]+)\))?:(.*)", raw, re.S)
    if m:
        number = int(m.group(1), 16) if m.group(1) else 3
        data = hex_bytes(m.group(2))
        if number in (1, 2):
            return TYPE_NAMES[number], utf16_strings(data)[0]
        if number == 7:
            return "REG_MULTI_SZ", [s for s in utf16_strings(data) if s]
        if number == 4 and len(data) == 4:
            return "REG_DWORD", int.from_bytes(data, "little")
        return TYPE_NAMES.get(number, number), data.hex()
    return "REG_NONE", raw


def read_registry_file(path, root):
    """The keys of one Wine registry file: [{"key", "values"}] in file
    order, each value {"name", "type", "data"}."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return read_registry_lines(f.read().split("\n"), root + "\\", True)


def read_export(path):
    """The keys of what 'wine reg export KEY FILE' wrote (UTF-16 with its
    byte order mark; key names in full and not escaped), in the same form
    as read_registry_file's."""
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-16" if data[:2] in (b"\xff\xfe", b"\xfe\xff") else "utf-8",
                       errors="replace")
    return read_registry_lines(text.replace("\r", "").split("\n"), "", False)


def read_registry_lines(lines, root, escaped_keys):
    """The keys of a registry file's LINES, each key's name after ROOT;
    ESCAPED_KEYS: key names escaped as Wine's own files write them."""
    keys = []
    current = None
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        # A value's hex data goes on over lines that end in a backslash.
        while line.endswith("\\") and i < len(lines) and not line.startswith("["):
            line = line[:-1] + lines[i].strip()
            i += 1
        if line.startswith("["):
            name = unescape(line, 1, "]")[0] if escaped_keys else line[1:line.rindex("]")]
            current = {"key": root + name, "values": []}
            keys.append(current)
            continue
        if current is None or not line or line[0] in ";#":
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        elif line.startswith('"'):
            name, after = unescape(line, 1, '"')
            if line[after:after + 1] != "=":
                continue
            rest = line[after + 1:]
        else:
            continue
        kind, data = value_of(rest)
        current["values"].append({"name": name, "type": kind, "data": data})
    return keys


def read_services(registry):
    """The services of the registry, as winsim lists them (what Wine's
    registry says of each; whether it runs is not kept there)."""
    base = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\"
    services = []
    for key in registry:
        if not key["key"].lower().startswith(base.lower()) or "\\" in key["key"][len(base):]:
            continue
        values = {v["name"].lower(): v["data"] for v in key["values"]}
        if "type" not in values:
            continue
        services.append({"name": key["key"][len(base):],
                         "display_name": values.get("displayname", ""),
                         "type": values.get("type"), "start": values.get("start"),
                         "error_control": values.get("errorcontrol"),
                         "group": values.get("group"), "image_path": values.get("imagepath", ""),
                         "running": None,
                         "marked_for_deletion": True if values.get("deleteflag") == 1 else None})
    return services


# The DOS attributes Wine keeps in a file's extended attribute: hidden and
# system.
HIDDEN, SYSTEM = 0x2, 0x4


def attributes(path, name, directory):
    """A file's attributes as winsim writes them: R, H, S, A or - each."""
    try:
        kept = os.getxattr(path, "user.DOSATTRIB").split(b"\0")[0].decode("ascii", "replace")
        kept = int(kept, 16) if kept.lower().startswith("0x") else 0
    except (OSError, ValueError):
        kept = 0
    writable = os.stat(path).st_mode & 0o222
    return "".join([
        "R" if not directory and not writable else "-",
        "H" if kept & HIDDEN or name.startswith(".") else "-",
        "S" if kept & SYSTEM else "-",
        "-" if directory else "A"])


def read_files(prefix):
    """Every file and folder of the prefix's drive C, in name order, with
    Windows paths."""
    drive = os.path.join(prefix, "drive_c")
    files = []

    def walk(host, windows):
        try:
            entries = sorted(os.listdir(host))
        except OSError:
            return
        for name in entries:
            path = os.path.join(host, name)
            shown = windows + "\\" + name
            if os.path.islink(path):
                files.append({"path": shown, "directory": False, "size": 0})
            elif os.path.isdir(path):
                files.append({"path": shown, "directory": True, "size": 0,
                              "attributes": attributes(path, name, True)})
                walk(path, shown)
            else:
                files.append({"path": shown, "directory": False, "size": os.path.getsize(path),
                              "attributes": attributes(path, name, False)})

    walk(drive, "C:")
    return files


def read_state(prefix, stop=True):
    """The prefix's registry, services and files, as 'winsim show --json'
    gives a machine's."""
    if stop:
        stop_server(prefix)
    registry = []
    for name, root in REGISTRY_FILES:
        path = os.path.join(prefix, name)
        if os.path.exists(path):
            registry += read_registry_file(path, root)
    # Wine leaves out a key that holds nothing but keys: each key's parents
    # are there all the same.
    known = {k["key"].lower() for k in registry}
    for key in list(registry):
        parts = key["key"].split("\\")
        for n in range(2, len(parts)):
            parent = "\\".join(parts[:n])
            if parent.lower() not in known:
                known.add(parent.lower())
                registry.append({"key": parent, "values": []})
    return {"registry": registry, "services": read_services(registry),
            "files": read_files(prefix)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("show")
    p.add_argument("prefix")
    p.add_argument("--no-stop", action="store_true")
    args = parser.parse_args()
    if not os.path.isdir(args.prefix):
        print(f"wineprefix: {args.prefix} is not a directory", file=sys.stderr)
        return 2
    text = json.dumps(read_state(args.prefix, stop=not args.no_stop), ensure_ascii=False,
                      indent=1)
    # A lone surrogate stands for a byte of a name that is not UTF-8: written
    # as its JSON escape, which reads back to the same name.
    sys.stdout.buffer.write(text.encode("utf-8", "backslashreplace") + b"\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
