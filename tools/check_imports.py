#!/usr/bin/env python3
"""Checks that PE images are fit for Windows NT 4.0.

For a program (--kind gui, the default):
  - PE32 (optional header magic 0x10b) for i386 (machine 0x14c);
  - Windows GUI subsystem (2) with subsystem version 4.0;
  - every imported DLL one of the seven system DLLs (kernel32, user32,
    gdi32, advapi32, shell32, ole32, msvcrt),
    every imported function named in the allowed list (imports by ordinal are
    refused: they cannot be checked by name);
  - no delay-load imports and no thread-local storage directory, which the
    NT 4.0 loader does not handle for programs without a run-time start-up;
  - with --max-size, a file of at most that many bytes (resources included).
For a kernel driver (--kind driver):
  - PE32 i386, native subsystem (1), no imports at all;
  - with --returns-success, an entry point whose first return pops the two
    stdcall arguments with eax cleared just before it (STATUS_SUCCESS).

The allowed imports come from the table of the program's calls (--table
src/calls.table: every row but the interfaces' methods) and from lists of
one "dll function" pair per line ("#" starts a comment; --allowed LIST),
both as many times as needed. The headers and the import table are read
with tools/pe.py; a driver's entry point is disassembled with objdump -d
(mingw's objdump) for --returns-success.

Usage: check_imports.py [--objdump PROG] [--table TABLE] [--allowed LIST]
                        [--kind gui|driver] [--max-size BYTES]
                        [--returns-success] IMAGE...
Exit status 0 when every image passes, 1 otherwise; each fault is printed.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calls  # noqa: E402
import pe  # noqa: E402


# The DLLs that Windows NT 4.0 ships and a program of this package may use.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll",
               "shell32.dll", "ole32.dll", "msvcrt.dll"}


def load_table(path, allowed):
    try:
        table = calls.read(path)
    except calls.TableError as e:
        raise SystemExit(str(e))
    for dll, function in calls.imports(table):
        allowed.setdefault(dll, set()).add(function)
    return allowed


def load_allowed(path, allowed=None):
    allowed = {} if allowed is None else allowed
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) != 2:
                raise SystemExit(f"{path}:{number}: expected 'dll function'")
            dll, function = parts[0].lower(), parts[1]
            if not dll.endswith(".dll"):
                dll += ".dll"
            if dll not in SYSTEM_DLLS:
                raise SystemExit(f"{path}:{number}: {dll} is not a system DLL of NT 4.0")
            allowed.setdefault(dll, set()).add(function)
    return allowed


def entry_returns_success(objdump, image, entry_rva, image_base):
    """True when the entry's first return pops 8 bytes (two stdcall
    arguments) and the last instruction before it that is not a pop clears
    eax: the routine returns 0, STATUS_SUCCESS."""
    start = image_base + entry_rva
    out = subprocess.run([objdump, "-d", "--start-address", hex(start),
                          "--stop-address", hex(start + 64), image],
                         check=True, capture_output=True, text=True).stdout
    instructions = re.findall(r"^\s*[0-9a-f]+:\s+(?:[0-9a-f]{2} )+\s*(.+?)\s*$", out, re.M)
    instructions = [re.sub(r"\s+", " ", i) for i in instructions]
    for index, instruction in enumerate(instructions):
        if instruction.startswith("ret"):
            before = [i for i in instructions[:index] if not i.startswith("pop ")]
            return instruction == "ret $0x8" and bool(before) and before[-1] == "xor %eax,%eax"
    return False


def check(path, args, allowed):
    """Returns (faults, file size, imports) of one image."""
    try:
        image = pe.read(path)
        imports = image.imports()
    except pe.PeError as e:
        size = os.path.getsize(path) if os.path.isfile(path) else 0
        return [f"not a PE image: the file {e}"], size, []
    faults = []
    if image.machine != pe.I386:
        faults.append(f"not i386: machine {image.machine:#x}")
    if image.magic != pe.PE32:
        faults.append(f"not PE32: optional header magic {image.magic:#x}")
    subsystem, version = image.subsystem, image.subsystem_version

    if args.kind == "driver":
        if subsystem != 1:
            faults.append(f"subsystem {subsystem}, not native (1)")
        for dll, name, ordinal in imports:
            faults.append(f"a driver imports nothing, but it imports {dll}!{name or f'#{ordinal}'}")
        if args.returns_success:
            if not image.entry or not entry_returns_success(args.objdump, path, image.entry,
                                                            image.image_base):
                faults.append("the entry point does not return 0 (STATUS_SUCCESS)")
    else:
        if subsystem != 2:
            faults.append(f"subsystem {subsystem}, not Windows GUI (2)")
        if version != (4, 0):
            faults.append(f"subsystem version {version[0]}.{version[1]}, not 4.0")
        for dll in sorted({dll for dll, _, _ in imports} - SYSTEM_DLLS):
            faults.append(f"DLL {dll} is not one of the seven NT 4.0 system DLLs")
        for dll, name, ordinal in imports:
            if dll not in SYSTEM_DLLS:
                continue
            if name is None:
                faults.append(f"{dll} imported by ordinal {ordinal}")
            elif name not in allowed.get(dll, ()):
                faults.append(f"{dll}!{name} is not in the list of NT 4.0 imports")
        if not imports:
            faults.append("no imports found: the import table was not read")
        for index, what in ((pe.TLS, "thread-local storage"), (pe.DELAY_IMPORTS, "delay-load imports")):
            if image.directory(index) != (0, 0):
                faults.append(f"has a {what} directory")
    if args.max_size is not None and len(image.data) > args.max_size:
        faults.append(f"{len(image.data)} bytes, more than the limit of {args.max_size}")
    return faults, len(image.data), imports


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--allowed", action="append", default=[],
                        help="list of allowed 'dll function' pairs")
    parser.add_argument("--table", action="append", default=[],
                        help="table of calls whose functions are allowed")
    parser.add_argument("--kind", choices=["gui", "driver"], default="gui")
    parser.add_argument("--max-size", type=int)
    parser.add_argument("--returns-success", action="store_true")
    parser.add_argument("--list", action="store_true", help="print every import")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    if args.kind == "gui" and not args.allowed and not args.table:
        parser.error("--allowed or --table is needed for --kind gui")
    allowed = {}
    for path in args.table:
        load_table(path, allowed)
    for path in args.allowed:
        load_allowed(path, allowed)

    failed = False
    for image in args.images:
        faults, size, imports = check(image, args, allowed)
        dlls = sorted({dll for dll, _, _ in imports})
        print(f"{image}: {size} bytes, {len(imports)} imports from {', '.join(dlls) or 'no DLL'}")
        if args.list:
            for dll, name, ordinal in imports:
                print(f"  {dll} {name or f'#{ordinal}'}")
        for fault in faults:
            print(f"  FAULT: {fault}")
        failed = failed or bool(faults)
    print("FAILED" if failed else "OK")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
