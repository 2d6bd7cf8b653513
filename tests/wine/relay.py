"""What a run's relay log (WINEDEBUG=+pid,+relay,+loaddll) tells: the calls
of the traced functions, what they returned, and the message boxes with
their answers.

Each line of the log starts with its process and thread ("0024:0028:Call
..."). The log names a DLL as the DLL names itself (KERNEL32, advapi32):
DLL names are compared without regard to case. Every process of the prefix
is traced, the program's children too, as the calls of a child are rare
and none of them is one of those read here.
"""
import re

MESSAGE_BOX_CAPTION = re.compile(r'"([^"]*)",([0-9a-f]+)\) ret=')
MESSAGE_BOX = re.compile(r'MessageBoxA\(00000000,[0-9a-f]* "(.*)",[0-9a-f]* "([^"]*)",([0-9a-f]+)\) ret=')
RETVAL = re.compile(r"retval=([0-9a-f]*)")

# MessageBoxA's type flags, as the checks name them.
TYPE_FLAGS = [(0x40000, "MB_TOPMOST"), (0x100, "MB_DEFBUTTON2"), (0x40, "MB_ICONINFORMATION"),
              (0x20, "MB_ICONQUESTION"), (0x10, "MB_ICONERROR"), (0x4, "MB_YESNO")]


def type_name(box_type):
    value = int(box_type, 16)
    names = [name for flag, name in TYPE_FLAGS if value & flag]
    return "|".join(reversed(names)) or "MB_OK"


def log_text(text):
    """A text as the relay log writes it: the program's bytes (Windows-1252),
    a line break as \\n, a byte from 0x80 up as \\xNN."""
    return "".join(c if ord(c) < 0x80 else f"\\x{c.encode('cp1252')[0]:02x}"
                   for c in text.replace("\n", "\\n"))


def log_decode(text):
    """A text as the relay log writes it, as the program's own text: its
    escapes undone, its bytes read as Windows-1252."""
    out, i = bytearray(), 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and re.fullmatch(r"[0-9a-fA-F]{2}", text[i + 2:i + 4]):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"n": b"\n", "r": b"\r", "t": b"\t"}.get(n, n.encode("latin-1"))
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return out.decode("cp1252", errors="replace")


def read_log(path):
    """The log's lines (an absent log has none)."""
    try:
        with open(path, encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def _split(function):
    dll, _, name = function.partition(".")
    return dll.lower(), name


def _matches(line, kind, function):
    """The line is a "Call" or "Ret" line of DLL.FUNCTION."""
    dll, name = _split(function)
    start = line.find(kind + " ")
    if start < 0:
        return False
    rest = line[start + len(kind) + 1:].lstrip(" ")
    head = rest.split("(", 1)[0]
    found_dll, dot, found = head.rpartition(".")
    return dot == "." and found == name and found_dll.lower() == dll


def returns_of(lines, function):
    """What the calls of DLL.FUNCTION returned, in order."""
    out = []
    for line in lines:
        if "Ret  " in line and _matches(line, "Ret ", function):
            m = RETVAL.search(line)
            out.append(m.group(1) if m else "")
    return out


def call_lines(lines, function, text=""):
    """The line numbers (from 1) of the calls of DLL.FUNCTION holding text."""
    return [n for n, line in enumerate(lines, 1)
            if "Call " in line and _matches(line, "Call", function) and text in line]


def calls_of(lines, function):
    return len(call_lines(lines, function))


def message_boxes(lines):
    """The MessageBoxA calls: (text, caption, type) of each, in order."""
    return [m.groups() for m in (MESSAGE_BOX.search(line) for line in lines
                                 if "user32.MessageBoxA(" in line) if m]


def message_box_called(lines, text, caption, box_type):
    """A MessageBoxA call with exactly this text, caption and type."""
    want_text, want_tail = f'"{log_text(text)}"', f'"{log_text(caption)}",{box_type})'
    return any("user32.MessageBoxA(00000000," in line and want_text in line and want_tail in line
               for line in lines)


def boxes_answered(lines):
    """The message boxes in the order they returned: (caption, result) with
    the result in hexadecimal without leading zeros, "none" for a box still open."""
    open_boxes = {}
    out = []
    for line in lines:
        thread = line.split(":", 1)[0]
        if "Call user32.MessageBoxA(" in line:
            m = MESSAGE_BOX_CAPTION.search(line)
            if m:
                open_boxes[thread] = m.group(1)
        elif "Ret  user32.MessageBoxA() retval=" in line and thread in open_boxes:
            m = RETVAL.search(line)
            out.append((open_boxes.pop(thread), m.group(1).lstrip("0") or "0"))
    out += [(caption, "none") for caption in open_boxes.values()]
    return out


def boxes_returned(lines):
    """How many boxes and dialogs have returned."""
    return sum(1 for line in lines
               if "Ret  user32.MessageBoxA()" in line or "Ret  user32.DialogBoxParamA()" in line)
