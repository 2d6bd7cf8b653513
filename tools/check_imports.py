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
both as many times as needed. The import table is read with objdump -p
(mingw's objdump).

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


def read_headers(objdump, image):
    """Returns (fields, data directories, imports) from objdump -p."""
    out = subprocess.run([objdump, "-p", image], check=True, capture_output=True,
                         text=True).stdout
    fields = {}
    for line in out.splitlines():
        m = re.match(r"^(\w+)\s+([0-9a-fA-F]+)\b", line)
        if m and m.group(1) not in fields:
            fields[m.group(1)] = int(m.group(2), 16)
    directories = {}
    for m in re.finditer(r"^Entry ([0-9a-f]) ([0-9a-f]{8}) ([0-9a-f]{8})", out, re.M):
        directories[int(m.group(1), 16)] = (int(m.group(2), 16), int(m.group(3), 16))
    imports = []  # (dll, name or None, ordinal text)
    dll = None
    in_table = False
    for line in out.splitlines():
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1).lower()
            in_table = False
            continue
        if dll and re.match(r"^\s*vma:\s+Hint/Ord", line):
            in_table = True
            continue
        if in_table:
            m = re.match(r"^\s*[0-9a-f]+\s+(\d+)\s+(\S+)", line)
            if m:
                imports.append((dll, m.group(2), m.group(1)))
                continue
            m = re.match(r"^\s*[0-9a-f]+\s+<none>\s+([0-9a-f]+)", line)
            if m:
                imports.append((dll, None, m.group(1)))
                continue
            if line.strip() == "" or line.startswith(" 0"):
                in_table = False
    return fields, directories, imports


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


def check(image, args, allowed):
    """Returns (faults, file size, imports) of one image."""
    faults = []
    with open(image, "rb") as f:
        data = f.read()
    pe = int.from_bytes(data[0x3C:0x40], "little") if data[:2] == b"MZ" and len(data) >= 0x40 else 0
    if not pe or data[pe:pe + 4] != b"PE\0\0":
        return ["not a PE image"], len(data), []
    machine = int.from_bytes(data[pe + 4:pe + 6], "little")
    magic = int.from_bytes(data[pe + 24:pe + 26], "little")
    if machine != 0x14C:
        faults.append(f"not i386: machine {machine:#x}")
    if magic != 0x10B:
        faults.append(f"not PE32: optional header magic {magic:#x}")
    try:
        fields, directories, imports = read_headers(args.objdump, image)
    except (subprocess.CalledProcessError, FileNotFoundError) as e:
        return faults + [f"objdump cannot read the headers: {e}"], len(data), []
    subsystem = fields.get("Subsystem")
    version = (fields.get("MajorSubsystemVersion"), fields.get("MinorSubsystemVersion"))

    if args.kind == "driver":
        if subsystem != 1:
            faults.append(f"subsystem {subsystem}, not native (1)")
        for dll, name, ordinal in imports:
            faults.append(f"a driver imports nothing, but it imports {dll}!{name or '#' + ordinal}")
        if args.returns_success:
            entry = fields.get("AddressOfEntryPoint", 0)
            if not entry or not entry_returns_success(args.objdump, image, entry,
                                                      fields.get("ImageBase", 0)):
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
        for index, what in ((9, "thread-local storage"), (13, "delay-load imports")):
            if directories.get(index, (0, 0)) != (0, 0):
                faults.append(f"has a {what} directory")
    if args.max_size is not None and len(data) > args.max_size:
        faults.append(f"{len(data)} bytes, more than the limit of {args.max_size}")
    return faults, len(data), imports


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
                print(f"  {dll} {name or '#' + ordinal}")
        for fault in faults:
            print(f"  FAULT: {fault}")
        failed = failed or bool(faults)
    print("FAILED" if failed else "OK")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
