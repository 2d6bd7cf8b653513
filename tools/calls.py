"""The table of the program's platform calls (src/calls.table), read.

One module for every tool that needs the table: the generator of the call
layer (tools/gen_calls.py), the import check (tools/check_imports.py) and
the trace comparer. docs/calls.md describes the table's rows.

    table = calls.read("src/calls.table")
    table.calls            # [Call], in the table's order
    table.by_name["kernel32.GetVersionExA"]
    table.structs["RECT"]  # [(field, kind)]
    calls.signatures(table)  # {"kernel32.CloseHandle": (["h:object"], "b", {}, 0), ...}
    calls.imports(table)     # {("kernel32.dll", "CloseHandle"), ...}

A malformed table raises TableError with the file, line and what is wrong.
"""
import re

DLLS = ("kernel32", "user32", "gdi32", "advapi32", "shell32", "ole32", "msvcrt")
RESULT_KINDS = ("num", "bool", "ptr", "len", "code", "hresult", "void")
ERROR_KINDS = ("last", "code", "hresult", "none")
IN_KINDS = ("num", "ptr", "str", "wstr", "guid")
OUT_KINDS = ("dword", "handle", "struct", "str", "wstr", "bytes", "iface")
FIELD_KINDS = ("num", "str")
NAME_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
GROUP_RE = re.compile(r"^[a-z]+$")


class TableError(Exception):
    pass


class Arg:
    """One argument: its name, C type and kind. kind is the table's word
    (num, ptr, handle, str, wstr, guid, bytes, out, inout); the details:
      group    the handle's group (handle, out:handle)
      length   the argument giving a text's length (str/LENGTH) or the
               size of bytes passed in (bytes/SIZE)
      out      what is handed back: dword, handle, struct, str, wstr, bytes,
               iface (for kind out and inout)
      struct   the structure's name (out:struct/NAME)
      room     the argument giving the room (out:str, out:wstr, out:bytes);
               "*NAME" is the DWORD it points to before the call
      filled   how far the call filled it: result, nul or *NAME
      iid      the argument naming the interface (out:iface/IID)
    """

    def __init__(self, name, kind, ctype):
        self.name, self.kind, self.ctype = name, kind, ctype
        self.group = self.length = self.out = self.struct = None
        self.room = self.filled = self.iid = None


class Call:
    """One row: a function of a DLL, or a method of an interface (dll is
    then the interface's name and method is True)."""

    def __init__(self, dll, function, result_type, line):
        self.dll, self.function, self.result_type, self.line = dll, function, result_type, line
        self.name = "%s.%s" % (dll, function)
        self.method = dll not in DLLS
        self.result_kind = "void"
        self.result_group = None
        self.fail = None          # the value a failed call returns
        self.error = "none"       # how it reports an error: last, code, hresult, none
        self.error_code = 0       # the error a failure sets or returns
        self.nofail = False
        self.hot = False
        self.final = False
        self.untraced = False
        self.args = []

    @property
    def traced(self):
        return not self.untraced

    def arg(self, name):
        for a in self.args:
            if a.name == name:
                return a
        return None


class Table:
    def __init__(self):
        self.calls, self.by_name, self.structs = [], {}, {}

    @property
    def interfaces(self):
        """The interfaces with methods in the table, in their order."""
        seen = []
        for call in self.calls:
            if call.method and call.dll not in seen:
                seen.append(call.dll)
        return seen


def _number(text, where):
    try:
        value = int(text, 0)
    except ValueError:
        raise TableError("%s: %r is not a number" % (where, text))
    if not -0x80000000 <= value <= 0xFFFFFFFF:
        raise TableError("%s: %s does not fit in 32 bits" % (where, text))
    return value & 0xFFFFFFFF


def _kind_with_group(word, where):
    """'handle/GROUP' -> ('handle', 'GROUP'); 'num' -> ('num', None)."""
    if word.startswith("handle/"):
        group = word[len("handle/"):]
        if not GROUP_RE.match(group):
            raise TableError("%s: bad handle group %r" % (where, group))
        return "handle", group
    if word == "handle":
        raise TableError("%s: a handle needs its group (handle/GROUP)" % where)
    return word, None


def _parse_struct(words, table, where):
    if len(words) < 3:
        raise TableError("%s: a structure needs a name and at least one field" % where)
    name = words[1]
    if not NAME_RE.match(name) or name in table.structs:
        raise TableError("%s: bad or repeated structure name %r" % (where, name))
    fields = []
    for word in words[2:]:
        if ":" not in word:
            raise TableError("%s: field %r needs a kind (FIELD:KIND)" % (where, word))
        field, kind = word.split(":", 1)
        if not NAME_RE.match(field):
            raise TableError("%s: bad field name %r" % (where, field))
        if kind.startswith("struct/"):
            if kind[len("struct/"):] not in table.structs:
                raise TableError("%s: structure %r is not defined above" % (where, kind[7:]))
        elif _kind_with_group(kind, where)[0] not in FIELD_KINDS + ("handle",):
            raise TableError("%s: unknown field kind %r" % (where, kind))
        fields.append((field, kind))
    table.structs[name] = fields


def _parse_call(words, line, where):
    full = words[0]
    if full.count(".") != 1:
        raise TableError("%s: %r is not DLL.Function" % (where, full))
    dll, function = full.split(".")
    if not NAME_RE.match(dll) or not NAME_RE.match(function):
        raise TableError("%s: bad name %r" % (where, full))
    if dll not in DLLS and not dll.startswith("I"):
        raise TableError("%s: %s is neither a system DLL nor an interface" % (where, dll))
    if len(words) < 3:
        raise TableError("%s: a call needs its result type and kind" % where)
    call = Call(dll, function, words[1], line)
    if words[2] == "untraced":
        if len(words) > 3:
            raise TableError("%s: an untraced call takes nothing more" % where)
        call.untraced = True
        return call
    call.result_kind, call.result_group = _kind_with_group(words[2], where)
    if call.result_kind not in RESULT_KINDS + ("handle",):
        raise TableError("%s: unknown result kind %r" % (where, words[2]))
    if (call.result_kind == "void") != (call.result_type == "void"):
        raise TableError("%s: a void result goes with the void kind" % where)
    seen_error = False
    for word in words[3:]:
        if word in ("nofail", "hot", "final"):
            setattr(call, word, True)
        elif word.startswith("fail="):
            call.fail = _number(word[5:], where)
        elif word.startswith("error="):
            how, _, code = word[6:].partition(":")
            if how not in ERROR_KINDS:
                raise TableError("%s: unknown error report %r" % (where, how))
            if (how == "none") != (code == ""):
                raise TableError("%s: error=%s %s" % (
                    where, how, "takes no code" if how == "none" else "needs its code (HOW:CODE)"))
            call.error = how
            call.error_code = _number(code, where) if code else 0
            seen_error = True
        else:
            raise TableError("%s: unknown word %r" % (where, word))
    if call.nofail:
        if call.fail is not None or seen_error:
            raise TableError("%s: a call that cannot fail has no failure value or error" % where)
    else:
        if call.fail is None or not seen_error:
            raise TableError("%s: give fail=VALUE and error=HOW, or nofail" % where)
        if call.result_kind == "void":
            raise TableError("%s: a void call cannot report a failure" % where)
        if call.error == "code" and call.error_code == 0:
            raise TableError("%s: a returned error code of 0 is success" % where)
        if call.error == "hresult" and not call.error_code & 0x80000000:
            raise TableError("%s: a failing HRESULT has its top bit set" % where)
    return call


def _parse_arg(call, text, where):
    # The C type follows " : ".
    head, sep, ctype = text.rpartition(" : ")
    ctype = ctype.strip()
    words = head.split()
    if not sep or len(words) != 2 or not ctype:
        raise TableError("%s: an argument is NAME KIND : C TYPE" % where)
    name, kind = words
    if not NAME_RE.match(name) or call.arg(name):
        raise TableError("%s: bad or repeated argument name %r" % (where, name))
    arg = Arg(name, kind, ctype)
    if kind.startswith(("out:", "inout:")):
        arg.kind, rest = kind.split(":", 1)
        parts = rest.split("/")
        arg.out = parts[0]
        if arg.out not in OUT_KINDS:
            raise TableError("%s: unknown out kind %r" % (where, arg.out))
        if arg.kind == "inout" and arg.out != "dword":
            raise TableError("%s: only a DWORD is in and out" % where)
        wanted = {"dword": 1, "handle": 2, "struct": 2, "iface": 2, "str": 3, "wstr": 3,
                  "bytes": 3}[arg.out]
        if len(parts) != wanted:
            raise TableError("%s: %s takes %d part(s) after its kind" % (where, kind, wanted - 1))
        if arg.out == "handle":
            arg.group = parts[1]
            if not GROUP_RE.match(arg.group):
                raise TableError("%s: bad handle group %r" % (where, arg.group))
        elif arg.out == "struct":
            arg.struct = parts[1]
        elif arg.out == "iface":
            arg.iid = parts[1]
        elif len(parts) == 3:
            arg.room, arg.filled = parts[1], parts[2]
            if arg.filled != "result" and arg.filled != "nul" and not arg.filled.startswith("*"):
                raise TableError("%s: the filled length is result, nul or *ARG" % where)
    else:
        base, _, detail = kind.partition("/")
        if base == "handle":
            arg.kind, arg.group = _kind_with_group(kind, where)
        elif base in ("str", "bytes") and detail:
            arg.kind, arg.length = base, detail
        elif base in IN_KINDS and not detail:
            arg.kind = base
        else:
            raise TableError("%s: unknown argument kind %r" % (where, kind))
        if base == "bytes" and not detail:
            raise TableError("%s: bytes need the argument giving their size" % where)
    call.args.append(arg)


def _check_references(table, call, where):
    names = {a.name for a in call.args}
    for arg in call.args:
        refs = [r for r in (arg.length, arg.room, arg.filled, arg.iid) if r]
        for ref in refs:
            if ref in ("result", "nul"):
                if ref == "result" and call.result_kind == "void":
                    raise TableError("%s: %s: a void call has no result length" % (where, arg.name))
                continue
            if ref.lstrip("*") not in names:
                raise TableError("%s: %s names %r, which is not an argument" % (
                    where, arg.name, ref))
        if arg.struct and arg.struct not in table.structs:
            raise TableError("%s: structure %r is not defined" % (where, arg.struct))
        if arg.iid and call.arg(arg.iid).kind != "guid":
            raise TableError("%s: %s: the interface comes from a guid argument" % (where, arg.name))


def parse(text, path="<table>"):
    table = Table()
    current = None
    for number, raw in enumerate(text.splitlines(), 1):
        where = "%s:%d" % (path, number)
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        if "\t" in raw:
            raise TableError("%s: tabs are not allowed, indent with spaces" % where)
        if line.startswith(" "):
            if current is None or current.untraced:
                raise TableError("%s: an argument line without a traced call above it" % where)
            _parse_arg(current, line.strip(), where)
            continue
        if current is not None:
            _check_references(table, current, "%s:%d" % (path, current.line))
        words = line.split()
        if words[0] == "struct":
            _parse_struct(words, table, where)
            current = None
            continue
        current = _parse_call(words, number, where)
        if current.name in table.by_name:
            raise TableError("%s: %s is in the table twice" % (where, current.name))
        table.calls.append(current)
        table.by_name[current.name] = current
    if current is not None:
        _check_references(table, current, "%s:%d" % (path, current.line))
    if not table.calls:
        raise TableError("%s: no calls" % path)
    return table


def read(path):
    with open(path, encoding="ascii") as f:
        return parse(f.read(), path)


# How the comparer reads the table's kinds: v a value; s a text or bytes; p
# a pointer (null or not); b a truth value; w a length that may hold the
# Windows directory; h:GROUP a handle named by its group; g an identifier;
# - nothing.
_IN_KINDS = {"num": "v", "ptr": "p", "str": "s", "wstr": "s", "bytes": "s", "guid": "g",
             "out": "p", "inout": "p"}
_RESULT_KINDS = {"num": "v", "code": "v", "hresult": "v", "bool": "b", "ptr": "p", "len": "w",
                 "void": "-"}
_FIELD_KINDS = {"num": "v", "str": "s"}


def _struct_kinds(table, struct, prefix, kinds):
    for field, kind in table.structs[struct]:
        path = "%s.%s" % (prefix, field)
        if kind.startswith("struct/"):
            _struct_kinds(table, kind[len("struct/"):], path, kinds)
        elif kind.startswith("handle/"):
            kinds[path] = "h:" + kind[len("handle/"):]
        else:
            kinds[path] = _FIELD_KINDS[kind]


def signatures(table):
    """The comparer's reading of each traced call, functions and methods:
    {name: (argument kinds, result kind, {out: kind}, failure)}. A method's
    object comes first on its line (h:com, the group of COM objects); a
    number that gives the length of a text or bytes is w; the outs are named
    as the trace names them, a structure's fields as NAME.Field; failure is
    the result by which the call fails when it reports why by the last
    error, else None."""
    result = {}
    for call in table.calls:
        if call.untraced:
            continue
        lengths = {a.length for a in call.args if a.length} | \
            {a.filled[1:] for a in call.args if a.filled and a.filled.startswith("*")}
        args = ["h:com"] if call.method else []
        outs = {}
        for a in call.args:
            if a.kind == "handle":
                args.append("h:" + a.group)
            elif a.kind == "num" and a.name in lengths:
                args.append("w")
            else:
                args.append(_IN_KINDS[a.kind])
            if a.kind not in ("out", "inout"):
                continue
            if a.out == "dword":
                outs[a.name] = "w" if a.name in lengths else "v"
            elif a.out == "handle":
                outs[a.name] = "h:" + a.group
            elif a.out == "iface":
                outs[a.name] = "h:com"
            elif a.out == "struct":
                _struct_kinds(table, a.struct, a.name, outs)
            else:
                outs[a.name] = "s"
        kind = ("h:" + call.result_group if call.result_kind == "handle"
                else _RESULT_KINDS[call.result_kind])
        failure = call.fail if call.error == "last" else None
        result[call.name] = (args, kind, outs, failure)
    return result


def imports(table):
    """The (dll, function) pairs installer.exe may import."""
    return {(call.dll + ".dll", call.function) for call in table.calls if not call.method}


def untraced(table):
    """The portable run-time functions, which the layer does not trace."""
    return {call.function for call in table.calls if call.untraced}
