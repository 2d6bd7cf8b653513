#!/usr/bin/env python3
"""Makes the call layer from the table of the program's platform calls.

  gen_calls.py --table src/calls.table --header DIR/calls_layer.h \
               --source DIR/calls_layer.cpp [--json DIR/calls.json]
  gen_calls.py --table src/calls.table --check-host --nm nm \
               --program libsetup_lib.a --layer-member calls_layer.cpp.o \
               --winsim libwinsim_lib.a

The header declares a tracing wrapper for each traced call of the table
and names each call after its wrapper for the program's sources (src/
platform.h includes it when WINSIM_TRACE_CALLS is defined); the source
defines the wrappers over the real functions (winsim's on the host, the
system's DLLs on Windows) and the wrappers of the shell link's interfaces.
The JSON gives the comparer each call's kinds (tools/calls.py signatures).

--check-host fails (exit status 1) when one of the program's objects calls a
winsim function directly, past the layer: a call that has no row.
"""
import argparse
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls as table_module  # noqa: E402

HEADER_NOTE = "// Made by tools/gen_calls.py from src/calls.table; edit the table, not this file.\n"


def wrapper_name(call):
    return "Traced" + call.function


def c_type(ctype):
    # A type with parentheses (a function pointer) cannot precede a name.
    return "LayerType<%s>" % ctype if "(" in ctype else ctype


def params(call):
    return ", ".join("%s %s" % (c_type(a.ctype), a.name) for a in call.args) or "void"


def arg_names(call):
    return ", ".join(a.name for a in call.args)


def convention(call):
    return "" if call.dll == "msvcrt" else "WINAPI "


def header(table):
    out = [HEADER_NOTE,
           "// The call layer: each platform call of the program's sources goes through\n"
           "// a wrapper of the same signature that traces it (WINSIM_TRACE) and can\n"
           "// fail it (WINSIM_FAIL). See docs/calls.md.\n",
           "#pragma once\n\n",
           "// The wrappers of calls that a paint or a wait makes in a loop are kept\n"
           "// together with the code that calls them.\n",
           "#define LAYER_HOT __attribute__((hot))\n\n",
           "template <class T>\nusing LayerType = T;\n\n"]
    for call in table.calls:
        if call.untraced or call.method:
            continue
        noreturn = "[[noreturn]] " if call.final else ""
        out.append("%s%s %s%s(%s);\n" % (noreturn, call.result_type, convention(call),
                                         wrapper_name(call), params(call)))
    out.append("\n#ifndef WINSIM_TRACE_DEFINITIONS\n")
    for call in table.calls:
        if not call.untraced and not call.method:
            out.append("#define %s %s\n" % (call.function, wrapper_name(call)))
    out.append("#endif\n")
    return "".join(out)


def success_test(call):
    if call.nofail:
        return "true"
    if call.result_kind == "hresult":
        return "(int32_t)result >= 0"
    if call.error == "code":
        return "result == 0"
    return "layer::Bits(result) != 0x%xu" % call.fail


def failure_value(call):
    if call.error in ("code", "hresult"):
        return "layer::Make<%s>((int32_t)call.fail_error)" % call.result_type
    return "layer::Make<%s>((int32_t)0x%xu)" % (call.result_type, call.fail)


def put_arg(arg, lines):
    n = arg.name
    if arg.kind in ("num", "ptr", "handle", "out", "inout"):
        lines.append("layer::Value(&call, layer::Bits(%s));" % n)
    elif arg.kind == "str" and arg.length:
        lines.append("layer::TextLength(&call, %s, (long)%s);" % (n, arg.length))
    elif arg.kind == "str":
        lines.append("layer::Text(&call, %s);" % n)
    elif arg.kind == "bytes":
        lines.append("layer::Bytes(&call, %s, (size_t)%s);" % (n, arg.length))
    elif arg.kind == "wstr":
        lines.append("layer::Wide(&call, %s, -1);" % n)
    elif arg.kind == "guid":
        lines.append("layer::Guid(&call, &%s);" % n)
    else:
        raise AssertionError(arg.kind)


def room_expression(room):
    if room.startswith("*"):
        name = room[1:]
        return "%s ? (size_t)*%s : 0" % (name, name)
    return "(%s) > 0 ? (size_t)(%s) : 0" % (room, room)


def filled_expression(filled):
    if filled == "result":
        return "layer::Bits(result)"
    name = filled[1:]
    return "%s ? (uint64_t)*%s : ~(uint64_t)0" % (name, name)


def before_call(call):
    """What must be read before the call: the room of each out buffer."""
    lines = []
    for arg in call.args:
        if arg.room:
            lines.append("size_t room_%s = %s;" % (arg.name, room_expression(arg.room)))
    return lines


def put_outs(call, lines):
    for arg in call.args:
        n = arg.name
        if arg.kind not in ("out", "inout"):
            continue
        if arg.out in ("dword", "handle"):
            lines.append("if (ok && %s) {" % n)
            lines.append("  layer::Out(&call, \"%s\");" % n)
            lines.append("  layer::Value(&call, layer::Bits(*%s));" % n)
        elif arg.out == "struct":
            lines.append("if (ok && %s) {" % n)
            lines.append("  layer::Out(&call, \"%s\");" % n)
            lines.append("  Put%s(&call, %s);" % (arg.struct, n))
        elif arg.out == "iface":
            lines.append("if (ok && %s && *%s) {" % (n, n))
            lines.append("  *%s = WrapInterface(%s, *%s);" % (n, arg.iid, n))
            lines.append("  layer::Out(&call, \"%s\");" % n)
            lines.append("  layer::Value(&call, layer::Bits(*%s));" % n)
        elif arg.filled == "nul":
            lines.append("if (ok && %s && room_%s) {" % (n, n))
            lines.append("  layer::Out(&call, \"%s\");" % n)
            lines.append("  layer::TextRoom(&call, %s, room_%s);" % (n, n))
        else:
            lines.append("if (uint64_t filled = %s; ok && %s && filled <= room_%s) {" % (
                filled_expression(arg.filled), n, n))
            lines.append("  layer::Out(&call, \"%s\");" % n)
            put = {"str": "layer::TextLength(&call, %s, (long)filled);",
                   "wstr": "layer::Wide(&call, %s, (long)filled);",
                   "bytes": "layer::Bytes(&call, %s, (size_t)filled);"}[arg.out]
            lines.append("  " + put % n)
        lines.append("}")


def body(call, index, target):
    """The traced part of a wrapper: TARGET is what calls the real one."""
    lines = ["layer::TraceCall call;", "layer::Begin(&call, kCalls, %d);" % index]
    puts = []
    if call.method:
        puts.append("layer::Value(&call, layer::Bits(this));")
    for arg in call.args:
        if puts:
            puts.append("layer::Piece(&call, \",\");")
        put_arg(arg, puts)
    lines += puts
    lines += before_call(call)
    real = "%s(%s)" % (target, arg_names(call))
    if call.final:
        lines += ["layer::NoResult(&call);", "layer::End(&call);", real + ";"]
        return lines
    void = call.result_type == "void"
    if void:
        lines += [real + ";", "layer::NoResult(&call);"]
    else:
        lines.append("%s result;" % call.result_type)
        if call.nofail:
            lines.append("result = %s;" % real)
        else:
            lines.append("if (call.failed) {")
            lines.append("  result = %s;" % failure_value(call))
            if call.error == "last":
                lines.append("  layer::SetError(call.fail_error);")
            lines.append("} else {")
            lines.append("  result = %s;" % real)
            lines.append("}")
        lines.append("layer::Result(&call, layer::Bits(result));")
    outs = []
    put_outs(call, outs)
    if outs:
        lines.append("bool ok = %s;" % success_test(call))
        lines += outs
    lines.append("layer::End(&call);")
    return lines


def struct_writer(name, fields):
    lines = ["static void Put%s(layer::TraceCall *call, const %s *value) {" % (name, name)]
    for i, (field, kind) in enumerate(fields):
        lines.append("  layer::Piece(call, \"%s%s=\");" % ("{" if i == 0 else ",", field))
        if kind.startswith("struct/"):
            lines.append("  Put%s(call, &value->%s);" % (kind[7:], field))
        elif kind == "str":
            lines.append("  layer::TextRoom(call, value->%s, sizeof value->%s);" % (field, field))
        else:
            lines.append("  layer::Value(call, layer::Bits(value->%s));" % field)
    lines.append("  layer::Piece(call, \"}\");")
    lines.append("}")
    return "\n".join(lines) + "\n\n"


def indent(lines, by):
    return "".join(" " * by + line + "\n" for line in lines)


def source(table):
    traced = [c for c in table.calls if not c.untraced]
    index = {c.name: i for i, c in enumerate(traced)}
    out = [HEADER_NOTE,
           "// The call layer's wrappers over the real functions (winsim's on the host,\n"
           "// the system's on Windows). See docs/calls.md.\n",
           "#define WINSIM_TRACE_DEFINITIONS\n",
           "#include <new>\n\n",
           "#include \"platform.h\"\n",
           "#include \"calls_layer.h\"\n",
           "#include \"writer.h\"\n\n",
           "namespace {\n\n"]
    reports = {"last": "layer::kErrorLast", "code": "layer::kErrorCode",
               "hresult": "layer::kErrorHresult", "none": "layer::kErrorNone"}
    out.append("const layer::CallInfo kCalls[] = {\n")
    for c in traced:
        out.append("    {\"%s\", %s, %s, 0x%xu},\n" % (
            c.name, "false" if c.nofail else "true", reports[c.error], c.error_code))
    out.append("};\nconst int kCallCount = %d;\n\n" % len(traced))
    for name, fields in table.structs.items():
        out.append(struct_writer(name, fields))
    out.append("bool SameGuid(REFIID a, const GUID &b) {\n"
               "  const unsigned char *x = (const unsigned char *)&a;\n"
               "  const unsigned char *y = (const unsigned char *)&b;\n"
               "  for (unsigned i = 0; i < sizeof(GUID); i++)\n"
               "    if (x[i] != y[i]) return false;\n"
               "  return true;\n}\n\n")
    out.append("void *WrapInterface(REFIID iid, void *object);\n\n")
    for interface in table.interfaces:
        out.append("// The %s that the program holds while the layer is on: each\n"
                   "// method traced, then made on the real object.\n" % interface)
        out.append("struct Traced%s final : %s {\n  %s *real;\n  ULONG count;\n\n" % (
            interface, interface, interface))
        for c in traced:
            if c.dll != interface:
                continue
            lines = body(c, index[c.name], "real->" + c.function)
            if c.function == "AddRef":
                lines.insert(-1, "count++;")
            if c.function == "Release":
                lines.append("if (--count == 0) free(this);")
            lines.append("return result;")
            out.append("  %s STDMETHODCALLTYPE %s(%s) override {\n" % (
                c.result_type, c.function, params(c) if c.args else ""))
            out.append(indent(lines, 4))
            out.append("  }\n")
        out.append("};\n\n")
    out.append("template <class Wrapper, class Interface>\n"
               "void *Wrap(void *object) {\n"
               "  void *memory = malloc(sizeof(Wrapper));\n"
               "  if (!memory) return object;\n"
               "  Wrapper *wrapper = new (memory) Wrapper();\n"
               "  wrapper->real = (Interface *)object;\n"
               "  wrapper->count = 1;\n"
               "  return static_cast<Interface *>(wrapper);\n}\n\n")
    out.append("void *WrapInterface(REFIID iid, void *object) {\n")
    for interface in table.interfaces:
        out.append("  if (SameGuid(iid, IID_%s)) return Wrap<Traced%s, %s>(object);\n" % (
            interface, interface, interface))
    out.append("  return object;\n}\n\n}  // namespace\n\n")
    # Each wrapper tests the layer's state and, with nothing asked for, goes
    # straight on to the real call; the traced part is a function of its own,
    # so that the test comes first, before any frame is set up.
    slow, wrappers = [], []
    for c in traced:
        if c.method:
            continue
        noreturn = "[[noreturn]] " if c.final else ""
        real = "%s(%s)" % (c.function, arg_names(c))
        slow.append("%s[[gnu::noinline]] %s Slow%s(%s) {\n" % (noreturn, c.result_type,
                                                             wrapper_name(c), params(c)))
        # The state is decided at the first call.
        decide = ["if (!layer::On(kCalls, kCallCount)) %s%s;" % ("" if c.final else "return ",
                                                                 real)]
        lines = decide + body(c, index[c.name], c.function)
        if c.result_type != "void":
            lines.append("return result;")
        slow.append(indent(lines, 2))
        slow.append("}\n\n")

        hot = "LAYER_HOT\n" if c.hot else ""
        wrappers.append("%s%s%s %s%s(%s) {\n" % (hot, noreturn, c.result_type, convention(c),
                                                wrapper_name(c), params(c)))
        call_slow = "Slow%s(%s)" % (wrapper_name(c), arg_names(c))
        if c.final:
            wrappers.append("  if (layer::Off()) %s;\n  %s;\n" % (real, call_slow))
        else:
            wrappers.append("  if (layer::Off()) return %s;\n  return %s;\n" % (real, call_slow))
        wrappers.append("}\n\n")
    out.append("namespace {\n\n")
    out.extend(slow)
    out.append("}  // namespace\n\n")
    out.extend(wrappers)
    return "".join(out)


def write_if_changed(path, text):
    """Leaves an unchanged output alone, so that nothing rebuilds for it."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def nm_symbols(nm, archive, undefined):
    """(member, symbol, type) of an archive's global symbols."""
    flags = ["-A", "-u"] if undefined else ["-A", "--defined-only", "-g"]
    out = subprocess.run([nm] + flags + [archive], check=True, capture_output=True,
                         text=True).stdout
    symbols = []
    for line in out.splitlines():
        m = re.match(r"^(.*?):([^:]+):\s*(?:[0-9a-fA-F]+\s+)?([A-Za-z])\s+(\S+)$", line)
        if m:
            symbols.append((m.group(2), m.group(4), m.group(3)))
    return symbols


def check_host(args):
    winsim = {symbol for _, symbol, kind in nm_symbols(args.nm, args.winsim, False)
              if kind in "TW"}
    faults = set()
    for member, symbol, _ in nm_symbols(args.nm, args.program, True):
        if member == args.layer_member or symbol not in winsim:
            continue
        faults.add((member, symbol))
    for member, symbol in sorted(faults):
        readable = subprocess.run(["c++filt", symbol], capture_output=True,
                                  text=True).stdout.strip() or symbol
        print("%s calls %s past the call layer: give it a row in src/calls.table" % (
            member, readable))
    return 1 if faults else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--header")
    parser.add_argument("--source")
    parser.add_argument("--json")
    parser.add_argument("--check-host", action="store_true")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--program")
    parser.add_argument("--layer-member", default="calls_layer.cpp.o")
    parser.add_argument("--winsim")
    args = parser.parse_args()
    try:
        table = table_module.read(args.table)
    except table_module.TableError as e:
        print("gen_calls.py: %s" % e, file=sys.stderr)
        return 1
    if args.check_host:
        return check_host(args)
    if args.header:
        write_if_changed(args.header, header(table))
    if args.source:
        write_if_changed(args.source, source(table))
    if args.json:
        data = {"signatures": {k: list(v) for k, v in table_module.signatures(table).items()},
                "untraced": sorted(table_module.untraced(table)),
                "cannot_fail": sorted(c.name for c in table.calls if c.nofail)}
        write_if_changed(args.json, json.dumps(data, indent=1, sort_keys=True) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
