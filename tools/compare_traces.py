#!/usr/bin/env python3
"""Sets Wine's relay trace of installer.exe beside winsim's call trace of the
host program in the same scenario and lists every difference.

  compare_traces.py --scenario NAME --wine LOG --image installer.exe \
                    --winsim TRACE --known tests/wine/known-differences.txt

From the relay log only the calls of installer.exe's own process (found by
the loader's line for its image) that installer.exe itself makes are taken:
those whose return address lies in its image, and those that its window
procedures make as their last act (a tail call returns straight into the
system). Both traces are brought to one form (see README, "The call trace
and the comparison"):

- the portable run-time functions (strlen, strcmp, ...) are left out: they
  are no platform calls, and each compiler inlines its own share of them;
- DefWindowProcA is compared only for the messages a window gets at its
  creation (WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE); the rest is the
  system's own traffic with the window (activation, focus, frames);
- a paint (the window procedure's IsWindow and GetClientRect, then
  BeginPaint to EndPaint) is taken out of its thread's calls: how often and
  when a window is repainted is the system's timing. The paints are
  compared as a sequence of their own with repeats collapsed;
- handles get stable names by kind in the order they first appear (key1,
  sc1, window1, ...), pointers compare only as null or not, and the Windows
  directory (C:\\windows under Wine, C:\\WINNT on winsim) reads %windir%;
- methods called through a COM object's table are not exports: Wine's relay
  cannot show them, so they are counted but not compared.

Every difference is a missing call (in Wine's trace, not in winsim's), an
extra call, or another argument or result of a call that both made at the
same place. A difference that an entry of the known list covers is counted
as known; any other fails the comparison (exit status 1).
"""
import argparse
import os
import difflib
import re
import struct
import sys

PORTABLE = {"strlen", "strcmp", "strncmp", "strncpy", "strstr", "malloc", "free", "memcpy",
            "memset", "memmove", "atoi", "_snprintf"}
CREATION_MESSAGES = {0x24, 0x81, 0x83}

# The kinds of each function's arguments and of its result:
#   v a value compared as it is; s a text; p a pointer (null or not);
#   b a truth value (zero or not); w a length that includes the Windows
#   directory; h:KIND a handle named by kind; - nothing.
SIGNATURES = {
    "kernel32.GetLastError": ("", "v"),
    "kernel32.SetLastError": ("v", "-"),
    "kernel32.CloseHandle": ("h:object", "b"),
    "kernel32.GetVersionExA": ("p", "b"),
    "kernel32.GetCommandLineA": ("", "p"),
    "kernel32.GetStartupInfoA": ("p", "-"),
    "kernel32.GetModuleHandleA": ("s", "h:module"),
    "kernel32.ExitProcess": ("v", "-"),
    "kernel32.Sleep": ("v", "-"),
    "kernel32.FormatMessageA": ("v p v v p v p", "v"),
    "kernel32.MultiByteToWideChar": ("v v s v p v", "w"),
    "kernel32.CreateProcessA": ("s s p p v v p s p p", "b"),
    "kernel32.WaitForSingleObject": ("h:object v", "v"),
    "kernel32.GetExitCodeProcess": ("h:object p", "b"),
    "msvcrt._beginthread": ("p v p", "p"),
    "msvcrt._endthread": ("", "-"),
    "kernel32.CreateFileA": ("s v v p v v p", "h:object"),
    "kernel32.ReadFile": ("h:object p v p p", "b"),
    "kernel32.GetFileSize": ("h:object p", "v"),
    "kernel32.GetFileAttributesA": ("s", "v"),
    "kernel32.SetFileAttributesA": ("s v", "b"),
    "kernel32.CopyFileA": ("s s v", "b"),
    "kernel32.DeleteFileA": ("s", "b"),
    "kernel32.CreateDirectoryA": ("s p", "b"),
    "kernel32.RemoveDirectoryA": ("s", "b"),
    "kernel32.GetWindowsDirectoryA": ("p v", "w"),
    "kernel32.GetSystemDirectoryA": ("p v", "w"),
    "kernel32.GetCurrentDirectoryA": ("v p", "v"),
    "kernel32.GetPrivateProfileStringA": ("s s s p v s", "v"),
    "msvcrt._mkdir": ("s", "v"),
    "msvcrt._rmdir": ("s", "v"),
    "msvcrt._unlink": ("s", "v"),
    "advapi32.RegOpenKeyA": ("h:key s p", "v"),
    "advapi32.RegOpenKeyExA": ("h:key s v v p", "v"),
    "advapi32.RegCreateKeyA": ("h:key s p", "v"),
    "advapi32.RegQueryValueExA": ("h:key s p p p p", "v"),
    "advapi32.RegSetValueExA": ("h:key s v v p v", "v"),
    "advapi32.RegDeleteKeyA": ("h:key s", "v"),
    "advapi32.RegCloseKey": ("h:key", "v"),
    "advapi32.OpenSCManagerA": ("s s v", "h:sc"),
    "advapi32.CreateServiceA": ("h:sc s s v v v v s s p s s s", "h:sc"),
    "advapi32.OpenServiceA": ("h:sc s v", "h:sc"),
    "advapi32.StartServiceA": ("h:sc v p", "b"),
    "advapi32.ControlService": ("h:sc v p", "b"),
    "advapi32.DeleteService": ("h:sc", "b"),
    "advapi32.CloseServiceHandle": ("h:sc", "b"),
    "user32.RegisterClassExA": ("p", "h:atom"),
    "user32.CreateWindowExA": ("v s s v v v v v h:window h:menu h:module p", "h:window"),
    "user32.IsWindow": ("h:window", "b"),
    "user32.ShowWindow": ("h:window v", "b"),
    "user32.UpdateWindow": ("h:window", "b"),
    "user32.GetClientRect": ("h:window p", "b"),
    "user32.DefWindowProcA": ("h:window v v p", "v"),
    "user32.PostQuitMessage": ("v", "-"),
    "user32.BeginPaint": ("h:window p", "h:dc"),
    "user32.EndPaint": ("h:window p", "b"),
    "user32.FillRect": ("h:dc p h:brush", "b"),
    "user32.MessageBoxA": ("h:window s s v", "v"),
    "user32.DialogBoxParamA": ("h:module s h:window p v", "v"),
    "user32.EndDialog": ("h:window v", "b"),
    "user32.LoadStringA": ("h:module v p v", "v"),
    "user32.LoadIconA": ("h:module s", "h:icon"),
    "user32.LoadCursorA": ("h:module s", "h:cursor"),
    "user32.SetCursor": ("h:cursor", "h:cursor"),
    "user32.ShowCursor": ("v", "v"),
    "user32.GetSystemMetrics": ("v", "v"),
    "user32.CharNextA": ("s", "p"),
    "gdi32.CreateFontIndirectA": ("p", "h:font"),
    "gdi32.CreateSolidBrush": ("v", "h:brush"),
    "gdi32.SelectObject": ("h:dc h:gdi", "h:gdi"),
    "gdi32.SetBkColor": ("h:dc v", "v"),
    "gdi32.SetBkMode": ("h:dc v", "v"),
    "gdi32.SetTextColor": ("h:dc v", "v"),
    "gdi32.ExtTextOutA": ("h:dc v v v p s v p", "b"),
    "gdi32.SetDIBitsToDevice": ("h:dc v v v v v v v v p p v", "v"),
    "ole32.CoInitialize": ("p", "v"),
    "ole32.CoUninitialize": ("", "-"),
    "ole32.CoCreateInstance": ("g p v g p", "v"),
}
PREDEFINED_KEYS = {0x80000000: "HKCR", 0x80000001: "HKCU", 0x80000002: "HKLM",
                   0x80000003: "HKU"}
# The Windows directory as a text of the trace shows it (its backslash
# escaped).
WINDIRS = re.compile(r"C:\\\\(windows|WINNT)(?=\\\\|$)", re.IGNORECASE)
# Where Wine's DLLs forward an import to another DLL, its relay log names
# the function where it lands.
FORWARDS = {"combase.CoCreateInstance": "ole32.CoCreateInstance",
            "combase.CoUninitialize": "ole32.CoUninitialize",
            "combase.CoInitialize": "ole32.CoInitialize",
            "ntdll.RtlGetLastWin32Error": "kernel32.GetLastError",
            "ntdll.RtlSetLastWin32Error": "kernel32.SetLastError"}
CLOSING = {"kernel32.CloseHandle": "object", "advapi32.RegCloseKey": "key",
           "advapi32.CloseServiceHandle": "sc"}


class Call:
    def __init__(self, thread, name, args, result):
        self.thread, self.name, self.args, self.result = thread, name, args, result
        self.form = None


def split_args(text):
    """Splits an argument list at the commas outside quotes."""
    args, current, quoted, escaped = [], "", False, False
    for ch in text:
        if escaped:
            current += ch
            escaped = False
        elif ch == "\\" and quoted:
            current += ch
            escaped = True
        elif ch == '"':
            current += ch
            quoted = not quoted
        elif ch == "," and not quoted:
            args.append(current)
            current = ""
        else:
            current += ch
    if current or args:
        args.append(current)
    return args


def parse_arg(text):
    """An argument as ('s', text), ('g', guid) or ('n', number)."""
    text = text.strip()
    m = re.match(r'^(?:[0-9a-fA-F]+ )?L?"(.*)"(\.\.\.)?$', text, re.S)
    if m:
        return ("s", m.group(1), bool(m.group(2)))
    if text.startswith("{"):
        return ("g", text.lower())
    try:
        return ("n", int(text, 16))
    except ValueError:
        return ("s", text, False)


class Image:
    """installer.exe's file: the range it takes when loaded at BASE, and the
    bytes at an address of it."""

    def __init__(self):
        self.data, self.base, self.sections = b"", 0, []

    def load(self, path, base):
        with open(path, "rb") as f:
            self.data = f.read()
        self.base = base
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count = struct.unpack_from("<H", self.data, pe + 6)[0]
        optional = struct.unpack_from("<H", self.data, pe + 20)[0]
        self.size = struct.unpack_from("<I", self.data, pe + 24 + 56)[0]
        table = pe + 24 + optional
        for i in range(count):
            size, rva, raw_size, raw = struct.unpack_from("<IIII", self.data, table + 40 * i + 8)
            self.sections.append((rva, max(size, raw_size), raw))
        return base, base + self.size

    def guid(self, address):
        rva = address - self.base
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                offset = raw + rva - start
                d1, d2, d3 = struct.unpack_from("<IHH", self.data, offset)
                d4 = self.data[offset + 8:offset + 16]
                return "{%08x-%04x-%04x-%s-%s}" % (d1, d2, d3, d4[:2].hex(), d4[2:].hex())
        return "ptr"


IMAGE = Image()


CALL_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\((.*)\) "
                     r"ret=([0-9a-f]{8})$")
RET_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):Ret  ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\(\) "
                    r"retval=([0-9a-f]{8}) ret=([0-9a-f]{8})$")
PROC_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):(Call|Ret ) (?:window|dialog) proc "
                     r"([0-9A-Fa-f]{8}) ")


def read_wine(log_path, image_path):
    with open(log_path, "r", encoding="latin-1") as f:
        lines = f.read().splitlines()
    pid = base = None
    image_name = re.escape(os.path.basename(image_path))
    for line in lines:
        m = re.match(r'^([0-9a-f]{4}):[0-9a-f]{4}:trace:loaddll:\S+ Loaded L".*\\\\' + image_name +
                     r'" at ([0-9A-Fa-f]{8})', line, re.IGNORECASE)
        if m:
            pid, base = m.group(1), int(m.group(2), 16)
            break
    if pid is None:
        raise SystemExit("%s: the loader's line for %s is missing" % (log_path, os.path.basename(image_path)))
    low, high = IMAGE.load(image_path, base)
    inside = lambda address: low <= address < high
    stacks, calls, threads = {}, [], {}
    for line in lines:
        if not line.startswith(pid + ":"):
            continue
        m = PROC_RE.match(line)
        if m:
            stack = stacks.setdefault(m.group(2), [])
            if m.group(3) == "Call":
                stack.append(("proc", inside(int(m.group(4), 16)), None))
            elif stack and stack[-1][0] == "proc":
                stack.pop()
            continue
        m = CALL_RE.match(line)
        if m:
            tid = m.group(2)
            stack = stacks.setdefault(tid, [])
            ret = int(m.group(6), 16)
            ours = inside(ret) or (bool(stack) and stack[-1][0] == "proc" and stack[-1][1])
            call = None
            if ours:
                thread = threads.setdefault(tid, len(threads) + 1)
                name = m.group(3).lower() + "." + m.group(4)
                name = FORWARDS.get(name, name)
                call = Call(thread, name, [parse_arg(a) for a in split_args(m.group(5))], None)
                calls.append(call)
            stack.append(("call", m.group(4), call))
            continue
        m = RET_RE.match(line)
        if m:
            stack = stacks.setdefault(m.group(2), [])
            while stack and stack[-1][0] == "proc":
                stack.pop()  # a procedure left by a jump
            if stack:
                _, name, call = stack.pop()
                if call is not None:
                    call.result = int(m.group(5), 16)
    return calls


# What the call handed back (" -> ...") and the failure switch's mark are
# not compared here.
LINE_RE = re.compile(r"^(\d+) (\d+) (\d+) ([A-Za-z0-9_]+\.[A-Za-z0-9_]+)\((.*)\)"
                     r"(?: = (-|[0-9a-f]+))?(?: error (\d+))?(?: -> .*?)?(?: failed)?$")


def read_winsim(trace_path):
    numbered = []
    with open(trace_path, "r", encoding="latin-1") as f:
        for line in f.read().splitlines():
            m = LINE_RE.match(line)
            if not m:
                raise SystemExit("%s: not a line of the call trace: %s" % (trace_path, line))
            result = int(m.group(6), 16) if m.group(6) not in (None, "-") else None
            call = Call(int(m.group(2)), m.group(4), [parse_arg(a) for a in split_args(m.group(5))],
                        result)
            numbered.append((int(m.group(1)), call))
    numbered.sort(key=lambda pair: pair[0])
    return [call for _, call in numbered]


class Names:
    """Stable names for handles, by kind, in the order they first appear."""

    def __init__(self):
        self.names, self.counts = {}, {}

    def forget(self, kind, value):
        """A closed handle: its value may be given out again for another."""
        self.names.pop((kind, value), None)

    def name(self, kind, value):
        if value == 0:
            return "0"
        if kind == "key" and value in PREDEFINED_KEYS:
            return PREDEFINED_KEYS[value]
        if kind == "dc":
            return "dc"  # the paint's own
        if kind == "object" and value in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF):
            return "INVALID_HANDLE_VALUE"
        if kind == "gdi":
            kind = "object"
        key = (kind, value)
        if key not in self.names:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            self.names[key] = "%s%d" % (kind, self.counts[kind])
        return self.names[key]


def form_value(kind, arg, names, windir_length):
    tag = arg[0] if arg is not None else None
    if kind == "-":
        return ""
    if kind == "s":
        if tag == "s":
            return '"%s"%s' % (WINDIRS.sub("%windir%", arg[1]), "..." if arg[2] else "")
        return "%x" % arg[1] if tag == "n" else arg[1]
    number = arg[1] if tag == "n" else 0
    if tag == "g":
        return arg[1]
    if kind == "g":
        # Wine's relay shows an identifier's address: it is read from the
        # image, where the program keeps its identifiers.
        return IMAGE.guid(number) if tag == "n" else arg[1]
    if kind == "v":
        return "%x" % (number & 0xFFFFFFFF)
    if kind == "p":
        # Bytes passed in are written as their text: a pointer that is not null.
        return "NULL" if number == 0 and tag != "s" else "ptr"
    if kind == "b":
        return "0" if number == 0 else "1"
    if kind == "w":
        return "len(%%windir%%)+%d" % (number - windir_length) if number else "0"
    if kind.startswith("h:"):
        return names.name(kind[2:], number)
    return "%x" % number


def normalise(calls, windir_length):
    """Brings the calls to the compared form; returns (threads, paints,
    left-out count). A thread is a list of (form, name)."""
    names = Names()
    kept = []
    left_out = 0
    for call in calls:
        function = call.name.split(".", 1)[1]
        if function in PORTABLE or call.name.startswith(("IShellLinkA.", "IPersistFile.")):
            left_out += 1
            continue
        if call.name == "user32.DefWindowProcA" and len(call.args) > 1 and \
                call.args[1][0] == "n" and call.args[1][1] not in CREATION_MESSAGES:
            left_out += 1
            continue
        signature = SIGNATURES.get(call.name)
        if signature is None:
            args = ",".join(a[1] if a[0] != "n" else "%x" % a[1] for a in call.args)
            call.form = "%s(%s) = %s" % (call.name, args, call.result)
        else:
            kinds = signature[0].split()
            args = []
            for i, kind in enumerate(kinds):
                args.append(form_value(kind, call.args[i] if i < len(call.args) else None, names,
                                       windir_length))
            result = form_value(signature[1], ("n", call.result or 0), names, windir_length)
            call.form = "%s(%s)%s" % (call.name, ",".join(args), " = " + result if result else "")
            if call.name in CLOSING and call.args and call.args[0][0] == "n":
                names.forget(CLOSING[call.name], call.args[0][1])
        kept.append(call)
    threads = {}
    for call in kept:
        threads.setdefault(call.thread, []).append(call)
    paints = []
    for thread, sequence in threads.items():
        rest, i = [], 0
        while i < len(sequence):
            call = sequence[i]
            if call.name == "user32.BeginPaint":
                start = len(rest)
                while start > 0 and rest[start - 1].name in ("user32.IsWindow",
                                                             "user32.GetClientRect"):
                    start -= 1
                paint = rest[start:]
                del rest[start:]
                while i < len(sequence):
                    paint.append(sequence[i])
                    i += 1
                    if paint[-1].name == "user32.EndPaint":
                        break
                form = [c.form for c in paint]
                if not paints or paints[-1] != form:
                    paints.append(form)
                continue
            i += 1
            # A wait that polls (Sleep, a repaint, Sleep again until
            # something is done) runs as often as the timing makes it: with
            # its paints taken out, a run of the same Sleep counts once.
            if call.name == "kernel32.Sleep" and rest and rest[-1].form == call.form:
                left_out += 1
                continue
            rest.append(call)
        threads[thread] = [c.form for c in rest]
    return threads, paints, left_out


def read_known(path):
    entries, entry = [], None
    with open(path, "r", encoding="utf-8") as f:
        for raw in f.read().splitlines():
            line = raw.rstrip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                entry = {"id": m.group(1), "used": 0}
                entries.append(entry)
                continue
            m = re.match(r"^(\w+):\s*(.*)$", line)
            if m and entry is not None:
                entry[m.group(1)] = m.group(2)
            elif entry is not None and line.startswith(" ") and entry:
                last = list(entry.keys())[-1]
                entry[last] += " " + line.strip()
    for entry in entries:
        for field in ("call", "kind", "scenarios", "nt", "wine", "winsim", "why"):
            if field not in entry:
                raise SystemExit("%s: entry [%s] has no %s" % (path, entry["id"], field))
    return entries


def is_known(entries, scenario, difference):
    kind, name = difference[0], difference[1]
    for entry in entries:
        scenarios = entry["scenarios"].split()
        if entry["call"] != name or (scenarios != ["*"] and scenario not in scenarios):
            continue
        if entry["kind"] == kind:
            entry["used"] += 1
            return entry["id"]
    return None


PAINT = "paint: "


def compare_sequences(wine, ours):
    """The differences of two sequences of forms, each as (kind, call,
    wine's form, winsim's form)."""
    differences = []
    matcher = difflib.SequenceMatcher(None, wine, ours, autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            continue
        a, b = wine[i1:i2], ours[j1:j2]
        while a and b and a[0].split("(", 1)[0] == b[0].split("(", 1)[0]:
            x, y = a.pop(0), b.pop(0)
            if x.startswith(PAINT):
                # Two paints at one place: compared call by call.
                differences.extend(compare_sequences(x[len(PAINT):].split(" ; "),
                                                     y[len(PAINT):].split(" ; ")))
            else:
                differences.extend(argument_differences(x, y))
        for x in a:
            differences.append(("missing", x.split("(", 1)[0], x, ""))
        for y in b:
            differences.append(("extra", y.split("(", 1)[0], "", y))
    return differences


def argument_differences(x, y):
    name = x.split("(", 1)[0]
    def pieces(form):
        body, _, result = form.partition(") = ")
        return split_args(body[len(name) + 1:].rstrip(")")), result
    xa, xr = pieces(x)
    ya, yr = pieces(y)
    found = []
    for i in range(max(len(xa), len(ya))):
        if (xa[i] if i < len(xa) else None) != (ya[i] if i < len(ya) else None):
            found.append(("argument %d" % (i + 1), name, x, y))
    if xr != yr:
        found.append(("result", name, x, y))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--wine", required=True, help="the relay log of the Wine run")
    parser.add_argument("--image", required=True, help="installer.exe as it ran")
    parser.add_argument("--winsim", required=True, help="winsim's call trace")
    parser.add_argument("--known", required=True, help="the list of known differences")
    parser.add_argument("--summary", help="append the scenario's figures to this file")
    options = parser.parse_args()

    entries = read_known(options.known)
    wine_threads, wine_paints, wine_left = normalise(read_wine(options.wine, options.image),
                                                     len("C:\\windows"))
    our_threads, our_paints, our_left = normalise(read_winsim(options.winsim), len("C:\\WINNT"))
    differences = []
    compared = 0
    for thread in sorted(set(wine_threads) | set(our_threads)):
        wine, ours = wine_threads.get(thread, []), our_threads.get(thread, [])
        compared += max(len(wine), len(ours))
        differences += [(d, "thread %d" % thread) for d in compare_sequences(wine, ours)]
    flat = lambda paints: [PAINT + " ; ".join(p) for p in paints]
    compared += sum(len(p) for p in wine_paints)
    differences += [(d, "paints") for d in compare_sequences(flat(wine_paints), flat(our_paints))]

    known = 0
    for (kind, name, x, y), where in differences:
        entry = is_known(entries, options.scenario, (kind, name))
        if entry:
            known += 1
            label = "known (%s)" % entry
        else:
            label = "DIFFERENCE"
        print("[%s] %s: %s, %s of %s" % (options.scenario, label, where, kind, name))
        if x:
            print("    Wine:   %s" % x)
        if y:
            print("    winsim: %s" % y)
    line = ("[%s] compared %d calls (%d paints), left out %d of Wine's and %d of winsim's; "
            "%d differences, %d known" % (options.scenario, compared, len(wine_paints),
                                          wine_left, our_left, len(differences), known))
    print(line)
    if options.summary:
        with open(options.summary, "a") as f:
            f.write("%s %d %d %d\n" % (options.scenario, compared, len(differences), known))
    return 0 if known == len(differences) else 1


if __name__ == "__main__":
    sys.exit(main())
