#!/usr/bin/env python3
"""Compares the calls of installer.exe under Wine with those of the host
program on winsim, or the shipped installer.exe's calls with those of its
traced build. See docs/comparison.md for what is compared and how to read
a difference.

  compare_traces.py full  --run SCENARIO/VARIANT --wine TRACE --winsim TRACE
                          --known tests/wine/known-differences.txt [--summary FILE]
  compare_traces.py calls --run SCENARIO/VARIANT --relay LOG --image installer.exe
                          --trace TRACE [--summary FILE]

full: the trace that build/nt4/installer-traced.exe wrote under Wine against
the one the host program wrote on winsim, call by call and field by field:
arguments, result, last error and what the call handed back.

calls: Wine's relay log (WINEDEBUG=+relay) of the shipped installer.exe
against the trace of the traced build in the same scenario: the same calls
in the same order, by name, which shows that the tracing layer changes
nothing else the program does.

Exit status: 0 when the two agree (every difference named by an entry of the
known list, every entry of the run used), 1 when they do not, 2 when an
input cannot be read.
"""
import argparse
import difflib
import os
import re
import sys

# ----------------------------------------------------------------- the calls
# Each traced call's kinds come from the table of the program's calls
# (src/calls.table, read by tools/calls.py: see its signatures() for the
# kinds). The rules below are the comparer's own.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import calls as table_of_calls  # noqa: E402
import pe  # noqa: E402

TABLE = os.path.join(HERE, "..", "src", "calls.table")
SIGNATURES = {}
PORTABLE = set()
INTERFACES = set()


def load_table(path=TABLE):
    """Reads the table: the signatures; the portable run-time functions
    (strlen, malloc ...), which are no platform calls (each compiler inlines
    its own share of them): the relay shows them, the layer does not; and the
    interfaces whose methods the program calls, which the relay cannot show
    (they are called through an object's table, not imported)."""
    table = table_of_calls.read(path)
    SIGNATURES.update(table_of_calls.signatures(table))
    PORTABLE.update(table_of_calls.untraced(table))
    INTERFACES.update(table.interfaces)


def signature(name):
    """(argument kinds, result kind, out kinds, failure) of a traced call,
    or None. The last error is compared only after a call that failed by its
    failure value and reports why by the last error: after a call that
    succeeded, or one that reports its error otherwise (a returned code, an
    HRESULT), it is whatever the system's own work left there, which the
    program does not read (it would read it by GetLastError, whose result is
    compared)."""
    return SIGNATURES.get(name)


# Fields not compared as the table gives them: numbers that each system
# hands out its own way, compared as zero or not ("b"); a paint's update
# rectangle and erase flag, the system's account of what was covered and
# erased when (left out, "x"); and a message's parameters, which carry
# handles and pointers as the message has it (null or not, "p"). A field's
# rule holds for the fields within it.
RULES = {
    ("kernel32.CreateProcessA", "out process_information.dwProcessId"): "b",
    ("kernel32.CreateProcessA", "out process_information.dwThreadId"): "b",
    ("user32.BeginPaint", "out paint.rcPaint"): "x",
    ("user32.BeginPaint", "out paint.fErase"): "x",
    ("user32.DefWindowProcA", "argument 3"): "p",
    ("user32.DefWindowProcA", "argument 4"): "p",
}


def field_kind(call_name, field, kind):
    """The kind by which FIELD ("argument N", "out NAME.Field") of a call is
    compared: a rule's, or KIND, the table's."""
    path = field
    while path:
        if (call_name, path) in RULES:
            return RULES[(call_name, path)]
        path = path.rpartition(".")[0]
    return kind


# Fonts, brushes, bitmaps and device contexts are named from one sequence:
# an object handed where another belongs then shows by its name.
GROUPS = {"font": "gdi", "brush": "gdi", "bitmap": "gdi", "dc": "gdi", "gdi": "gdi"}
PREDEFINED_KEYS = {0x80000000: "HKCR", 0x80000001: "HKCU", 0x80000002: "HKLM",
                   0x80000003: "HKU"}
CLOSING = {"kernel32.CloseHandle": "object", "advapi32.RegCloseKey": "key",
           "advapi32.CloseServiceHandle": "sc"}
WM_ERASEBKGND = 0x14
CREATION_MESSAGES = {0x24, 0x81, 0x83}  # WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE
PAINT_PREFIX = ("user32.IsWindow", "user32.GetClientRect")
# The Windows directory in a text as the trace writes it (its backslash
# escaped), followed by an escape, the text's end or nothing: C:\windows under
# Wine, C:\WINNT on winsim.
WINDIRS = re.compile(r'C:\\\\(windows|WINNT)(?=\\|"|$)', re.IGNORECASE)
WINDIR_LENGTHS = {"wine": len("C:\\windows"), "winsim": len("C:\\WINNT")}


class Call:
    """One call as a trace gives it: raw argument texts, raw result, the
    last error (None in a relay log) and the outs as (name, raw value)."""

    def __init__(self, number, thread, depth, name, args, result, error, outs, line):
        self.number, self.thread, self.depth, self.name = number, thread, depth, name
        self.args, self.result, self.error, self.outs, self.line = args, result, error, outs, line
        self.fields, self.form = [], name
        self.truncated = self.failed = False


class TraceError(Exception):
    pass


# --------------------------------------------------------------- text forms
def unquoted(text, start=0):
    """Each (index, character) of TEXT from START that stands outside quoted
    texts (their quotes and escapes left out)."""
    quoted = escaped = False
    for i in range(start, len(text)):
        ch = text[i]
        if escaped:
            escaped = False
        elif quoted and ch == "\\":
            escaped = True
        elif ch == '"':
            quoted = not quoted
        elif not quoted:
            yield i, ch


def split_top(text, separator=","):
    """Splits TEXT at SEPARATOR outside quotes and braces."""
    pieces, depth, begin = [], 0, 0
    for i, ch in unquoted(text):
        if ch == "{":
            depth += 1
        elif ch == "}":
            depth -= 1
        elif depth == 0 and ch == separator:
            pieces.append(text[begin:i])
            begin = i + 1
    if text:
        pieces.append(text[begin:])
    return pieces


def unescape(body):
    """The characters of a quoted text's body (escapes undone)."""
    out, i = [], 0
    simple = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t", "0": "\0"}
    while i < len(body):
        ch = body[i]
        if ch == "\\" and i + 1 < len(body):
            nxt = body[i + 1]
            if nxt == "x" and re.match(r"[0-9a-fA-F]{2}", body[i + 2:i + 4]):
                out.append(chr(int(body[i + 2:i + 4], 16)))
                i += 4
                continue
            if nxt == "u" and re.match(r"[0-9a-fA-F]{4}", body[i + 2:i + 6]):
                out.append(chr(int(body[i + 2:i + 6], 16)))
                i += 6
                continue
            if nxt in simple:
                out.append(simple[nxt])
                i += 2
                continue
        out.append(ch)
        i += 1
    return "".join(out)


def escape(text):
    """The escaping both sides agree on: \\\\ \\" \\n \\r \\t, every other
    control byte and every byte from 0x80 up as \\xNN, a wide character
    above 0xff as \\uNNNN."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch in '\\"':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif code < 0x20 or 0x7F <= code <= 0xFF:
            out.append("\\x%02x" % code)
        elif code > 0xFF:
            out.append("\\u%04x" % code)
        else:
            out.append(ch)
    return "".join(out)


GUID_RE = re.compile(r"^\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\}$")
TEXT_RE = re.compile(r'^(?:[0-9a-fA-F]+ )?(L?)"(.*)"(\.\.\.)?$', re.S)


CUT_TEXT_RE = re.compile(r'^(L?)"(.*?)(\\(?:x[0-9a-fA-F]?|u[0-9a-fA-F]{0,3})?)?\.\.\.$', re.S)


def text_value(raw):
    """A quoted text in the escaping both sides agree on, or None. A text
    that the bound on a line cut off keeps its "..." (an escape cut in two
    is dropped)."""
    m = TEXT_RE.match(raw.strip())
    if m:
        return '%s"%s"%s' % (m.group(1), escape(unescape(m.group(2))), m.group(3) or "")
    m = CUT_TEXT_RE.match(raw.strip())
    if m:
        return '%s"%s...' % (m.group(1), escape(unescape(m.group(2))))
    return None


def number(raw):
    try:
        return int(raw.strip(), 16)
    except ValueError:
        return None


class Names:
    """Names for handles, by group, in the order they first appear. A
    paint's objects that the program did not name before get names of the
    paint's own, so that repeats of a paint read alike."""

    def __init__(self, prefix="", parent=None):
        self.names, self.counts, self.prefix, self.parent = {}, {}, prefix, parent

    def forget(self, group, value):
        self.names.pop((group, value), None)

    def lookup(self, group, value):
        if (group, value) in self.names:
            return self.names[(group, value)]
        return self.parent.lookup(group, value) if self.parent else None

    def name(self, kind, value):
        if value == 0:
            return "0"
        if kind == "key" and value in PREDEFINED_KEYS:
            return PREDEFINED_KEYS[value]
        if kind == "object" and value in (0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF):
            return "INVALID_HANDLE_VALUE"
        group = GROUPS.get(kind, kind)
        known = self.lookup(group, value)
        if known:
            return known
        self.counts[group] = self.counts.get(group, 0) + 1
        self.names[(group, value)] = "%s%s%d" % (self.prefix, group, self.counts[group])
        return self.names[(group, value)]


def windir_count(call):
    """How often the Windows directory is in the text that a length of CALL
    measures: the most that one of its texts holds (a call's in and out
    texts are often the same text)."""
    return max([len(WINDIRS.findall(t)) for t in call.args + [v for _, v in call.outs]] + [0])


def form_value(kind, raw, names, windir, windirs):
    """RAW (one argument, result or out as written) in the compared form."""
    if raw is None:
        return "-"
    raw = raw.strip()
    text = text_value(raw)
    if text is not None:
        return WINDIRS.sub("%windir%", text)
    if GUID_RE.match(raw):
        return raw.lower()
    if raw == "-" or kind == "-":
        return raw
    value = number(raw)
    if value is None:
        return raw  # cut off by the trace's bound, or not a number: as written
    if kind == "p":
        return "NULL" if value == 0 else "ptr"
    if kind == "b":
        return "0" if value == 0 else "1"
    if kind == "w" and windirs and value & 0xFFFFFFFF < 0x80000000:  # (-1: "all of it")
        rest = value - windirs * windir
        return "%s%x" % ("%windir%+" * windirs, rest & 0xFFFFFFFF)
    if kind and kind.startswith("h:"):
        return names.name(kind[2:], value)
    return "%x" % (value & 0xFFFFFFFF)


def flatten(name, raw):
    """An out as (NAME, value) pairs; a structure as NAME.Field pairs."""
    raw = raw.strip()
    if raw.startswith("{") and "=" in raw and (raw.endswith("}") or raw.endswith("...")):
        pairs = []
        inner = raw[1:-1] if raw.endswith("}") else raw[1:]
        for item in split_top(inner):
            field, eq, value = item.partition("=")
            if eq:  # (a field cut before its value is dropped)
                pairs.extend(flatten("%s.%s" % (name, field.strip()), value))
        return pairs
    return [(name, raw)]


def nested(pairs, separator=" "):
    """Flattened (path, value) pairs written back as NAME=VALUE items, a
    structure's fields as NAME={Field=VALUE,...}."""
    items, i = [], 0
    while i < len(pairs):
        path, value = pairs[i]
        if len(path) == 1:
            items.append("%s=%s" % (path[0], value))
            i += 1
            continue
        inner = []
        while i < len(pairs) and len(pairs[i][0]) > 1 and pairs[i][0][0] == path[0]:
            inner.append((pairs[i][0][1:], pairs[i][1]))
            i += 1
        items.append("%s={%s}" % (path[0], nested(inner, ",")))
    return separator.join(items)


def reports_by_last_error(call):
    """Whether CALL failed by its failure value and reports why by the last
    error."""
    sig = signature(call.name)
    fail = sig[3] if sig else None
    result = number(call.result or "")
    return fail is not None and result is not None and result & 0xFFFFFFFF == fail


def form_call(call, names, side):
    """Fills CALL.fields (the compared (field, value) pairs) and CALL.form
    (one readable line of them). Returns False for a call not in the
    table."""
    sig = signature(call.name)
    if sig is None:
        call.fields = [("call", "not in the table of calls")]
        call.form = call.line
        return False
    kinds, result_kind, out_kinds, _ = sig
    windir, windirs = WINDIR_LENGTHS[side], windir_count(call)
    args = []
    for i in range(len(call.args) if call.truncated else max(len(kinds), len(call.args))):
        kind = field_kind(call.name, "argument %d" % (i + 1), kinds[i] if i < len(kinds) else None)
        raw = call.args[i] if i < len(call.args) else None
        args.append(form_value(kind, raw, names, windir, windirs))
    fields = [("argument %d" % (i + 1), v) for i, v in enumerate(args)]
    result = form_value(result_kind, call.result, names, windir, windirs)
    fields.append(("result", result))
    if call.error is not None and reports_by_last_error(call):
        fields.append(("error", str(call.error)))
    outs = []
    for name, raw in call.outs:
        for field, value in flatten(name, raw):
            kind = field_kind(call.name, "out " + field, out_kinds.get(field))
            if kind != "x":
                outs.append(("out " + field, form_value(kind, value, names, windir, windirs)))
    fields.extend(outs)
    if call.failed:
        fields.append(("failed", "failed"))
    if call.name in CLOSING and call.args and number(call.args[0]) is not None:
        names.forget(CLOSING[call.name], number(call.args[0]))
    call.fields = fields
    form = "%s(%s) = %s" % (call.name, ",".join(args), result)
    if any(f == "error" for f, _ in fields):
        form += " error %s" % call.error
    if outs:
        form += " -> " + nested([(f[4:].split("."), v) for f, v in outs])
    if call.failed:
        form += " failed"
    call.form = form
    return True


# ------------------------------------------------------------- reading
HEAD_RE = re.compile(r"^(\d+) (\d+) (\d+) ([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z_][A-Za-z0-9_]*)\(")
TAIL_RE = re.compile(r"^ = (-|[0-9a-fA-F]+) error (\d+)(?: -> (.*))?$", re.S)


def close_paren(text, start):
    """The index of the ')' that closes the argument list opened before
    START, outside quotes and braces; -1 when there is none."""
    depth = 0
    for i, ch in unquoted(text, start):
        if ch in "({":
            depth += 1
        elif ch in ")}":
            if depth == 0 and ch == ")":
                return i
            depth -= 1
    return -1


def parse_outs(text):
    """The items after " -> " as (name, raw value); an item that the bound
    on a line cut before its value is dropped."""
    outs = []
    for item in split_top(text.strip(), " "):
        if not item:
            continue
        name, eq, value = item.partition("=")
        if not eq:
            if item.endswith("..."):
                continue
            raise TraceError("an out without a value: %s" % item)
        outs.append((name, value))
    return outs


def parse_trace_line(line):
    """One line of the trace as a Call. A line that the layer's bound cut
    has "..." where its arguments or outs were cut; the result and the error
    are written after the cut all the same. The failure switch marks a call
    it made fail with " failed" at the end."""
    m = HEAD_RE.match(line)
    if not m:
        raise TraceError("not a line of the call trace")
    failed = line.endswith(" failed")
    body = line[:-len(" failed")] if failed else line
    end = close_paren(body, m.end())
    tail = TAIL_RE.match(body[end + 1:]) if end >= 0 else None
    cut = False
    if not tail:
        # Arguments cut: "...) = RESULT error E" follows the cut.
        at = body.find("...) = ", m.end())
        while at >= 0 and not TAIL_RE.match(body[at + 4:]):
            at = body.find("...) = ", at + 1)
        if at < 0:
            raise TraceError("no ' = RESULT error E' after the arguments")
        end, cut = at + 3, True
        tail = TAIL_RE.match(body[end + 1:])
    outs_text = tail.group(3) or ""
    call = Call(int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4),
                split_top(body[m.end():end]), tail.group(1), int(tail.group(2)),
                parse_outs(outs_text), line)
    call.truncated = cut or outs_text.endswith("...")
    call.failed = failed
    return call


def read_trace(path):
    """The calls of a trace in the order they began."""
    calls = []
    with open(path, "r", encoding="latin-1") as f:
        for count, line in enumerate(f.read().splitlines(), 1):
            if not line.strip():
                continue
            try:
                calls.append(parse_trace_line(line))
            except TraceError as e:
                raise TraceError("%s:%d: %s: %s" % (path, count, e, line[:200]))
    calls.sort(key=lambda c: c.number)
    return calls


def image_range(path, base):
    """The addresses installer.exe takes when loaded at BASE."""
    return base, base + pe.read(path).image_size


RELAY_CALL_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)"
                           r"\((.*)\) ret=([0-9a-f]{8})$")
RELAY_RET_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):Ret  ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)"
                          r"\(\) retval=([0-9a-f]{8}) ret=([0-9a-f]{8})$")
RELAY_PROC_RE = re.compile(r"^([0-9a-f]{4}):([0-9a-f]{4}):(Call|Ret ) (?:window|dialog) proc "
                           r"([0-9A-Fa-f]{8}) ")
# Where Wine's DLLs forward an import to another DLL, its relay log names
# the function where it lands.
FORWARDS = {"combase.CoCreateInstance": "ole32.CoCreateInstance",
            "combase.CoUninitialize": "ole32.CoUninitialize",
            "combase.CoInitialize": "ole32.CoInitialize",
            "ntdll.RtlGetLastWin32Error": "kernel32.GetLastError",
            "ntdll.RtlSetLastWin32Error": "kernel32.SetLastError"}


def wide_log_pattern(name):
    """A pattern for a name as Wine's debug log writes a wide text: a
    character from 0x80 up as a backslash and four hexadecimal digits
    (C:\\pkg\\m\\00fcllersetup.exe for m\u00fcllersetup.exe)."""
    return "".join(re.escape(c) if ord(c) < 0x80 else r"\\%04x" % ord(c) for c in name)


def read_relay(log_path, image_path):
    """The calls that installer.exe's own process made from its image (and
    those its window procedures make as their last act: a tail call returns
    straight into the system), in the order they began."""
    with open(log_path, "r", encoding="latin-1") as f:
        lines = f.read().splitlines()
    pid = base = None
    image_name = wide_log_pattern(os.path.basename(image_path))
    loaded = re.compile(r'^([0-9a-f]{4}):[0-9a-f]{4}:trace:loaddll:\S+ Loaded L".*\\\\' +
                        image_name + r'" at ([0-9A-Fa-f]{8})', re.IGNORECASE)
    for line in lines:
        m = loaded.match(line)
        if m:
            pid, base = m.group(1), int(m.group(2), 16)
            break
    if pid is None:
        raise TraceError("%s: the loader's line for %s is missing" %
                         (log_path, os.path.basename(image_path)))
    low, high = image_range(image_path, base)
    inside = lambda address: low <= address < high
    stacks, calls, threads = {}, [], {}
    for line in lines:
        if not line.startswith(pid + ":"):
            continue
        m = RELAY_PROC_RE.match(line)
        if m:
            stack = stacks.setdefault(m.group(2), [])
            if m.group(3) == "Call":
                stack.append(("proc", inside(int(m.group(4), 16)), None))
            elif stack and stack[-1][0] == "proc":
                stack.pop()
            continue
        m = RELAY_CALL_RE.match(line)
        if m:
            tid = m.group(2)
            stack = stacks.setdefault(tid, [])
            ours = inside(int(m.group(6), 16)) or (bool(stack) and stack[-1][0] == "proc" and
                                                   stack[-1][1])
            call = None
            if ours:
                thread = threads.setdefault(tid, len(threads) + 1)
                name = m.group(3).lower() + "." + m.group(4)
                name = FORWARDS.get(name, name)
                call = Call(len(calls) + 1, thread, 0, name, split_top(m.group(5)), None,
                            None, [], line)
                calls.append(call)
            stack.append(("call", m.group(4), call))
            continue
        m = RELAY_RET_RE.match(line)
        if m:
            stack = stacks.setdefault(m.group(2), [])
            while stack and stack[-1][0] == "proc":
                stack.pop()  # a procedure left by a jump
            if stack:
                _, _, call = stack.pop()
                if call is not None:
                    call.result = m.group(5)
    return calls


# ------------------------------------------------------------ normalising
def message_of(call):
    return number(call.args[1]) if len(call.args) > 1 else None


class Sequences:
    """A run's calls brought to the compared form: each thread's calls, the
    paints and the erases (each a list of Call, a paint a list of Calls)."""

    def __init__(self):
        self.threads, self.paints, self.erases, self.left_out = {}, [], [], 0


def split_calls(calls, full):
    """Sorts CALLS into threads, paints and erases and leaves out what is
    not compared (see docs/comparison.md)."""
    seq = Sequences()
    by_thread = {}
    for call in calls:
        function = call.name.split(".", 1)[1]
        if function in PORTABLE or (not full and call.name.split(".", 1)[0] in INTERFACES):
            seq.left_out += 1
            continue
        if call.name == "user32.DefWindowProcA":
            message = message_of(call)
            if message == WM_ERASEBKGND:
                seq.erases.append(call)
                continue
            if message not in CREATION_MESSAGES:
                seq.left_out += 1
                continue
        by_thread.setdefault(call.thread, []).append(call)
    for thread, sequence in by_thread.items():
        rest, i = [], 0
        while i < len(sequence):
            call = sequence[i]
            if call.name == "user32.BeginPaint":
                start = len(rest)
                while start > 0 and rest[start - 1].name in PAINT_PREFIX:
                    start -= 1
                paint = rest[start:]
                del rest[start:]
                while i < len(sequence):
                    paint.append(sequence[i])
                    i += 1
                    if paint[-1].name == "user32.EndPaint":
                        break
                seq.paints.append(paint)
                continue
            i += 1
            # A wait that polls (Sleep, a repaint, Sleep again until
            # something is done) runs as often as the timing makes it: with
            # its paints taken out, a run of the same Sleep counts once.
            if call.name == "kernel32.Sleep" and rest and rest[-1].name == call.name and \
                    rest[-1].args == call.args:
                seq.left_out += 1
                continue
            rest.append(call)
        seq.threads[thread] = rest
    return seq


def collapse(units, key):
    """UNITS with runs of equal ones (by KEY) kept once; the count of those
    dropped."""
    kept, dropped = [], 0
    for unit in units:
        if kept and key(kept[-1]) == key(unit):
            dropped += 1
            continue
        kept.append(unit)
    return kept, dropped


def normalise(calls, side, full):
    """The run's sequences in the compared form. Handles are named over the
    threads' calls first, then each paint and erase with names of its own
    for what the threads did not name."""
    seq = split_calls(calls, full)
    unknown = []
    if full:
        names = Names()
        for call in sorted((c for t in seq.threads.values() for c in t), key=lambda c: c.number):
            if not form_call(call, names, side):
                unknown.append(call)
        for paint in seq.paints:
            local = Names("paint.", names)
            for call in paint:
                if not form_call(call, local, side):
                    unknown.append(call)
        for call in seq.erases:
            if not form_call(call, Names("erase.", names), side):
                unknown.append(call)
    else:
        for call in calls:
            call.fields = [("call", call.name)]
            call.form = call.name
    paint_key = lambda paint: [(c.name, c.fields) for c in paint]
    seq.paints, _ = collapse(seq.paints, paint_key)
    seq.erases, dropped_erases = collapse(seq.erases, lambda c: (c.name, c.fields))
    seq.left_out += dropped_erases
    seq.unknown = unknown
    return seq


# ------------------------------------------------------------- comparing
class Difference:
    """One difference: WHERE (thread N, paints, erases), the function, its
    occurrence in that sequence, the field, the value on each side and both
    sides' calls."""

    def __init__(self, where, call, occurrence, field, wine_value, winsim_value, wine, winsim):
        self.where, self.call, self.occurrence, self.field = where, call, occurrence, field
        self.wine_value, self.winsim_value = wine_value, winsim_value
        self.wine, self.winsim = wine, winsim
        self.entry = None


def occurrences(calls):
    counts, result = {}, []
    for call in calls:
        counts[call.name] = counts.get(call.name, 0) + 1
        result.append(counts[call.name])
    return result


def compare_calls(where, wine, winsim, wine_nth, winsim_nth):
    """The differences of two lists of calls, aligned by function."""
    found = []
    matcher = difflib.SequenceMatcher(None, [c.name for c in wine], [c.name for c in winsim],
                                      autojunk=False)
    for tag, i1, i2, j1, j2 in matcher.get_opcodes():
        if tag == "equal":
            for i, j in zip(range(i1, i2), range(j1, j2)):
                found.extend(compare_fields(where, wine[i], winsim[j], wine_nth[i]))
            continue
        for i in range(i1, i2):
            found.append(Difference(where, wine[i].name, wine_nth[i], "missing", wine[i].form,
                                    "-", wine[i], None))
        for j in range(j1, j2):
            found.append(Difference(where, winsim[j].name, winsim_nth[j], "extra", "-",
                                    winsim[j].form, None, winsim[j]))
    return found


def same(a, b):
    """Two values alike. A value that the trace's bound on a line cut off
    (it ends in "...") is alike to one that begins with what is left of it:
    the two sides' lines are cut at other places."""
    if a == b:
        return True
    for cut, whole in ((a, b), (b, a)):
        if cut.endswith("...") and whole.startswith(cut[:-3].rstrip('"')):
            return True
    return False


def compare_fields(where, x, y, nth):
    xs, ys = dict(x.fields), dict(y.fields)
    if x.truncated or y.truncated:
        # What a cut line no longer holds is not compared.
        xs = {f: v for f, v in xs.items() if f in ys or not y.truncated}
        ys = {f: v for f, v in ys.items() if f in xs or not x.truncated}
    # An out that one side handed back and the other did not (its call
    # failed there, say) is one difference, the whole out's value against "-".
    top = lambda field: field.split(".", 1)[0]
    xtops, ytops = {top(f) for f in xs}, {top(f) for f in ys}
    found, done = [], set()
    order = [f for f, _ in x.fields if f in xs] + [f for f, _ in y.fields if f in ys and f not in xs]
    for field in order:
        head = top(field)
        if head.startswith("out ") and (head in xtops) != (head in ytops):
            if head not in done:
                done.add(head)
                found.append(Difference(where, x.name, nth, head, out_value(x, head),
                                        out_value(y, head), x, y))
            continue
        if not same(xs.get(field, "-"), ys.get(field, "-")):
            found.append(Difference(where, x.name, nth, field, xs.get(field, "-"),
                                    ys.get(field, "-"), x, y))
    return found


def out_value(call, head):
    """The compared value of the out HEAD ("out NAME") of CALL, a structure
    written as {Field=VALUE,...}; "-" when the call did not hand it back."""
    pairs = [(f[len(head):].lstrip(".").split("."), v) for f, v in call.fields
             if f == head or f.startswith(head + ".")]
    if not pairs:
        return "-"
    if pairs[0][0] == [""]:
        return pairs[0][1]
    return "{%s}" % nested(pairs, ",")


def compare_runs(wine, winsim):
    """All differences of two normalised runs and the count compared."""
    found, compared = [], 0
    for thread in sorted(set(wine.threads) | set(winsim.threads)):
        x, y = wine.threads.get(thread, []), winsim.threads.get(thread, [])
        compared += max(len(x), len(y))
        found += compare_calls("thread %d" % thread, x, y, occurrences(x), occurrences(y))
    # The paints: one unit each, aligned in order, then call by call.
    flat = lambda paints: [c for p in paints for c in p]
    x, y = flat(wine.paints), flat(winsim.paints)
    compared += max(len(x), len(y))
    found += compare_calls("paints", x, y, occurrences(x), occurrences(y))
    compared += max(len(wine.erases), len(winsim.erases))
    found += compare_calls("erases", wine.erases, winsim.erases, occurrences(wine.erases),
                           occurrences(winsim.erases))
    for call in wine.unknown:
        found.append(Difference("table", call.name, 0, "not in the table of calls", call.line,
                                "-", call, None))
    for call in winsim.unknown:
        found.append(Difference("table", call.name, 0, "not in the table of calls", "-",
                                call.line, None, call))
    return found, compared


# ------------------------------------------------------- known differences
ENTRY_KEYS = ("runs", "in", "call", "occurrence", "field", "wine-value", "winsim-value",
              "nt", "wine", "winsim", "why")
REQUIRED_KEYS = ("runs", "call", "occurrence", "field", "wine-value", "winsim-value",
                 "nt", "wine", "winsim", "why")


def read_known(path):
    """The entries of the known list (docs/comparison.md gives its form)."""
    entries, entry = [], None
    with open(path, "r", encoding="utf-8") as f:
        for count, raw in enumerate(f.read().splitlines(), 1):
            line = raw.rstrip()
            if not line or line.startswith("#"):
                continue
            m = re.match(r"^\[(.+)\]$", line)
            if m:
                entry = {"id": m.group(1), "line": count, "key": None}
                entries.append(entry)
                continue
            m = re.match(r"^([a-z-]+):\s?(.*)$", line)
            if m and entry is not None and m.group(1) in ENTRY_KEYS:
                entry[m.group(1)] = m.group(2).strip() if m.group(1) not in (
                    "wine-value", "winsim-value") else m.group(2)
                entry["key"] = m.group(1)
            elif entry is not None and raw.startswith((" ", "\t")) and entry["key"] in (
                    "runs", "nt", "wine", "winsim", "why"):
                entry[entry["key"]] += " " + line.strip()
            else:
                raise TraceError("%s:%d: not a line of an entry: %s" % (path, count, line))
    # The end state's entries are tools/end_state.py's, the screens'
    # tools/compare_screens.py's.
    entries = [e for e in entries if e.get("call") not in ("end state", "screen")]
    for entry in entries:
        for key in REQUIRED_KEYS:
            if key not in entry:
                raise TraceError("%s: entry [%s] has no %s" % (path, entry["id"], key))
        entry["runs"] = entry["runs"].split()
        entry.setdefault("in", "thread 1")
        if not entry["occurrence"].isdigit():
            raise TraceError("%s: entry [%s]: the occurrence is a number" % (path, entry["id"]))
        entry["occurrence"] = int(entry["occurrence"])
    return entries


def value_matches(expected, value):
    """An entry's value: the value exactly, or re:PATTERN matching it whole."""
    if expected.startswith("re:"):
        return re.fullmatch(expected[3:], value, re.S) is not None
    return expected == value


def entry_matches(entry, run, difference):
    return (run in entry["runs"] and entry["in"] == difference.where and
            entry["call"] == difference.call and entry["occurrence"] == difference.occurrence and
            entry["field"] == difference.field and
            value_matches(entry["wine-value"], difference.wine_value) and
            value_matches(entry["winsim-value"], difference.winsim_value))


def apply_known(entries, run, differences):
    """Marks each difference that an entry names exactly; returns the
    entries of RUN that named none."""
    used = set()
    for difference in differences:
        for entry in entries:
            if entry["id"] not in used and entry_matches(entry, run, difference):
                difference.entry = entry["id"]
                used.add(entry["id"])
                break
    return [e for e in entries if run in e["runs"] and e["id"] not in used]


# ------------------------------------------------------------- the report
def describe(difference):
    if difference.field in ("missing", "extra"):
        return "%s, %s #%d %s" % (difference.where, difference.call, difference.occurrence,
                                  difference.field)
    return "%s, %s #%d, %s: Wine %s, winsim %s" % (
        difference.where, difference.call, difference.occurrence, difference.field,
        difference.wine_value, difference.winsim_value)


def report(run, differences, unused, compared, wine, winsim, sides, out):
    known = sum(1 for d in differences if d.entry)
    for d in differences:
        label = "known (%s)" % d.entry if d.entry else "DIFFERENCE"
        out.write("[%s] %s: %s\n" % (run, label, describe(d)))
        for title, call in ((sides[0], d.wine), (sides[1], d.winsim)):
            if call is not None:
                out.write("    %-7s #%-4d %s\n" % (title + ":", call.number, call.form))
    for entry in unused:
        out.write("[%s] UNUSED (%s): no difference is %s, %s #%d, %s\n" % (
            run, entry["id"], entry["in"], entry["call"], entry["occurrence"], entry["field"]))
    line = ("[%s] compared %d calls (%d paints, %d erases), left out %d of %s's and %d of %s's; "
            "%d differences, %d known" % (run, compared, len(wine.paints), len(wine.erases),
                                          wine.left_out, sides[0], winsim.left_out, sides[1],
                                          len(differences), known))
    if unused:
        line += ", %d entries unused" % len(unused)
    out.write(line + "\n")
    return known


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    modes = parser.add_subparsers(dest="mode", required=True)
    for mode, what, inputs in (
            ("full", "installer-traced.exe's trace under Wine against winsim's",
             (("--wine", "the trace of installer-traced.exe under Wine"),
              ("--winsim", "the host program's trace on winsim"),
              ("--known", "the list of known differences"))),
            ("calls", "installer.exe's relay log against the traced build's trace",
             (("--relay", "Wine's relay log of installer.exe"),
              ("--image", "installer.exe as it ran"),
              ("--trace", "the trace of installer-traced.exe")))):
        command = modes.add_parser(mode, help=what)
        command.add_argument("--run", required=True, help="the run: SCENARIO/VARIANT")
        for flag, text in inputs:
            command.add_argument(flag, required=True, help=text)
        command.add_argument("--summary", help="append the run's figures to this file")
    options = parser.parse_args(argv)

    try:
        load_table()
        if options.mode == "full":
            entries = read_known(options.known)
            wine = normalise(read_trace(options.wine), "wine", True)
            winsim = normalise(read_trace(options.winsim), "winsim", True)
            sides = ("Wine", "winsim")
        else:
            entries = []
            wine = normalise(read_relay(options.relay, options.image), "wine", False)
            winsim = normalise(read_trace(options.trace), "wine", False)
            sides = ("relay", "traced")
    except (TraceError, OSError, table_of_calls.TableError) as e:
        print("compare_traces.py: %s" % e, file=sys.stderr)
        return 2
    differences, compared = compare_runs(wine, winsim)
    unused = apply_known(entries, options.run, differences)
    known = report(options.run, differences, unused, compared, wine, winsim, sides, sys.stdout)
    if options.summary:
        with open(options.summary, "a") as f:
            f.write("%s %d %d %d %d %s\n" % (options.run, compared, len(differences), known,
                                             len(unused), options.mode))
    return 0 if known == len(differences) and not unused else 1


if __name__ == "__main__":
    sys.exit(main())
