#!/usr/bin/env python3
"""A driver package's description (package.ini) and the checks of a package.

A package directory holds the package's files and package.ini:

  [Names]       the fourteen built-in names of the setup program's string
                table, keyed by the fields of its settings record
  [Build]       optional, for packages kept as sources in this repository:
                DriverFile = driver SOURCE, Driver50File = driver SOURCE,
                ToolProgram = tool SOURCE, CatalogFile = catalog (of the
                drivers and INF files), Picture = picture (setup.bmp drawn
                by tools/make_setup_bmp.py); the build makes those files
                instead of taking them from the directory

Usage:
  package.py configure DIR --rc NAMES.rc --cmake NAMES.cmake
      Reads DIR/package.ini; writes the string table as a resource script
      fragment and the names and files as CMake variables. A bad
      description stops with a message naming the key (exit status 1).
  package.py names DIR
      The fourteen names of DIR's description, one "FIELD<tab>VALUE" a line.
  package.py check DIR [--layout DIR] [--picture-check PROGRAM] [--out FILE] [--brief]
                   [--summary WORD]
      Every check of the package that needs no run of the program, as plain
      text: the files the names call for, the picture, the names and the
      INF values the program reads (their encoding and whether they arrive
      whole), the paths the program composes, the title, the images.
      --layout is the package as the build laid it out (its made files are
      checked there); --picture-check the host tool that loads a picture
      with the program's own loader and measures the title in the
      background window's own font. The build runs it with --out (the whole
      list kept in FILE when there is no error) and --brief (only the
      warnings and errors, on standard error). Exit status 0 when the package has no error, 1 when
      it has one, 2 for a wrong call.
  package.py rehearse DIR --build DIR --winsim PROGRAM --layout DIR
                      [--picture-check PROGRAM]
                      [--wine-out DIR (--wine-code N | --wine-code-file FILE) --wine-log FILE]
      The rehearsal's runs on fresh winsim machines in BUILD/machines (each
      with its call trace, BUILD/machines/RUN.trace) and its report, made by
      tools/rehearsal.py: the text (UTF-8) on standard output, the page
      BUILD/report.html and the account as data, BUILD/report.json. What
      each run changed is what 'winsim changes' tells from 'winsim show
      --json' of the machine before and after; the package checks follow
      and, with --wine-out, the runs under Wine (the summary.json that
      tests/wine/rehearsal_runs.py writes there after the Wine runs); with
      --wine-code-file the Wine runs go on meanwhile and write their exit
      status to FILE once ended, which the report waits for. Exit status 0
      when the package has no error, 1 when it has one.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unicodedata

import pe

# The fields of the settings record that the string table fills, with their
# resource ids' names (src/resources/resource.h), in the order of the ids.
FIELDS = [
    ("WindowTitle", "IDS_WINDOW_TITLE"),
    ("WindowClass", "IDS_WINDOW_CLASS"),
    ("DriverFile", "IDS_DRIVER_FILE"),
    ("DriverInf", "IDS_DRIVER_INF"),
    ("Driver50File", "IDS_DRIVER50_FILE"),
    ("Driver50Inf", "IDS_DRIVER50_INF"),
    ("CatalogFile", "IDS_CATALOG_FILE"),
    ("ServiceName", "IDS_SERVICE_NAME"),
    ("Manufacturer", "IDS_MANUFACTURER"),
    ("ModemName", "IDS_MODEM_NAME"),
    ("CountryCode", "IDS_COUNTRY_CODE"),
    ("SetupProgram", "IDS_SETUP_PROGRAM"),
    ("ToolProgram", "IDS_TOOL_PROGRAM"),
    ("ShortcutFile", "IDS_SHORTCUT_FILE"),
]
FIELD_NAMES = [f for f, _ in FIELDS]
# The files of the package that the setup copies (the setup program itself
# is the one the build makes).
PACKAGE_FILES = ["DriverFile", "Driver50File", "DriverInf", "Driver50Inf", "CatalogFile",
                 "ToolProgram"]
# Names that become one component of a path on the machine.
PATH_NAMES = ["Manufacturer", "ModemName", "DriverFile", "DriverInf", "Driver50File",
              "Driver50Inf", "CatalogFile", "SetupProgram", "ToolProgram", "ShortcutFile"]
# The INF values the program reads on a first installation, and the field
# each replaces.
INF_VALUES = [("CurrentCountry", "CountryCode"), ("ModemName", "ModemName"),
              ("Oem", "Manufacturer"), ("ServiceName", "ServiceName")]
# What [Build] can make: each file's recipe and whether it takes a source.
BUILD_RECIPES = {"DriverFile": ("driver", 1), "Driver50File": ("driver", 1),
                 "ToolProgram": ("tool", 1), "CatalogFile": ("catalog", 0),
                 "Picture": ("picture", 0)}
PICTURE = "setup.bmp"
NAME_MAX = 99
FORBIDDEN = '<>:"/\\|?*'
DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL"} | {f"COM{i}" for i in range(1, 10)} | \
    {f"LPT{i}" for i in range(1, 10)}


class DescriptionError(Exception):
    pass


def windows_text(data):
    """DATA, bytes of Windows-1252, as text: what the program and Windows
    make of them (the five bytes the code page leaves undefined stand for
    the control characters of the same number, as Windows maps them)."""
    return data.decode("latin-1").translate(WINDOWS_1252_HIGH)


# The upper half of Windows-1252 where it is not Latin-1: 0x80..0x9F.
WINDOWS_1252_HIGH = {b: (bytes([b]).decode("cp1252", errors="ignore") or chr(b))
                     for b in range(0x80, 0xA0)}


def read_ini(path):
    """Sections of an INI file as {section: [(key, value, line)]}, keys and
    values with blanks trimmed and one pair of enclosing quotes removed.
    The file is UTF-8 text; a UTF-8 byte-order mark at its start is taken."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise DescriptionError(f"{path} is missing")
    for mark, name in ((b"\xff\xfe", "UTF-16"), (b"\xfe\xff", "UTF-16")):
        if data.startswith(mark):
            raise DescriptionError(f"{path} starts with a {name} byte-order mark: package.ini "
                                   "must be UTF-8 text (save it as UTF-8)")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        lines = data.decode("utf-8").splitlines()
    except UnicodeDecodeError as e:
        raise DescriptionError(f"{path} is not UTF-8 text (byte 0x{data[e.start]:02x} at offset "
                               f"{e.start}); package.ini must be saved as UTF-8")
    sections = {}
    current = None
    for number, line in enumerate(lines, 1):
        text = line.strip()
        if not text or text[0] in ";#":
            continue
        if text.startswith("[") and text.endswith("]"):
            current = sections.setdefault(text[1:-1].strip(), [])
            continue
        if "=" not in text or current is None:
            raise DescriptionError(f"{path}:{number}: \"{text}\": expected 'KEY = VALUE' in a section")
        key, value = (s.strip() for s in text.split("=", 1))
        if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
            value = value[1:-1]
        else:
            comment = re.search(r"\s[;#]", value)
            if comment:
                raise DescriptionError(
                    f"{path}:{number}: {key} \"{value}\" holds a comment after its value "
                    f"(\"{value[comment.start():].strip()}\"): package.ini takes comments on lines "
                    "of their own (a value in quotation marks keeps a ';')")
        current.append((key, value, number))
    return sections


def name_fault(value):
    """Why VALUE cannot be a name of the string table, or None."""
    if value == "":
        return "is empty"
    for c in value:
        if ord(c) < 32 or ord(c) == 127:
            return f"holds a control character (code {ord(c)}), which a name cannot hold"
    try:
        encoded = value.encode("cp1252")
    except UnicodeEncodeError as e:
        c = value[e.start]
        return (f"holds the character {c!r} (U+{ord(c):04X} {unicodedata.name(c, 'unnamed')}), "
                "which the Windows-1252 code page of the program's names lacks")
    if len(encoded) > NAME_MAX:
        return f"has {len(encoded)} characters, more than the {NAME_MAX} a name holds"
    return None


def read_description(package):
    """(names, builds) from PACKAGE/package.ini; DescriptionError names the
    key of the first fault."""
    path = os.path.join(package, "package.ini")
    sections = read_ini(path)
    for section in sections:
        if section not in ("Names", "Build"):
            raise DescriptionError(f"{path}: unknown section [{section}] (known: [Names], [Build])")
    if "Names" not in sections:
        raise DescriptionError(f"{path}: no [Names] section")
    names = {}
    for key, value, number in sections["Names"]:
        field = next((f for f in FIELD_NAMES if f.lower() == key.lower()), None)
        if field is None:
            raise DescriptionError(f"{path}:{number}: unknown key {key} in [Names] "
                                   f"(the keys are {', '.join(FIELD_NAMES)})")
        if field in names:
            raise DescriptionError(f"{path}:{number}: {field} is given twice")
        fault = name_fault(value)
        if fault:
            raise DescriptionError(f"{path}:{number}: {field} {fault}")
        names[field] = value
    missing = [f for f in FIELD_NAMES if f not in names]
    if missing:
        raise DescriptionError(f"{path}: [Names] lacks the key{'s' if len(missing) > 1 else ''} "
                               f"{', '.join(missing)}")
    builds = {}
    for key, value, number in sections.get("Build", []):
        field = next((f for f in BUILD_RECIPES if f.lower() == key.lower()), None)
        if field is None:
            raise DescriptionError(f"{path}:{number}: unknown key {key} in [Build] "
                                   f"(the keys are {', '.join(BUILD_RECIPES)})")
        if field in builds:
            raise DescriptionError(f"{path}:{number}: {field} is given twice in [Build]")
        kind, takes_source = BUILD_RECIPES[field]
        words = value.split()
        if not words or words[0] != kind or len(words) != 1 + takes_source:
            raise DescriptionError(f"{path}:{number}: {field}: expected '{kind}"
                                   f"{' SOURCE' if takes_source else ''}'")
        if takes_source:
            source = os.path.realpath(os.path.join(package, words[1]))
            if not os.path.isfile(source):
                raise DescriptionError(f"{path}:{number}: {field}: no source {words[1]}")
            words[1] = source
        builds[field] = words
    return names, builds


def find_file(directory, name):
    """The name of the file in DIRECTORY that is NAME without regard to
    case (Windows looks names up that way), or None."""
    try:
        entries = sorted(os.listdir(directory))
    except OSError:
        return None
    for entry in entries:
        if entry == name and os.path.isfile(os.path.join(directory, entry)):
            return entry
    for entry in entries:
        if entry.lower() == name.lower() and os.path.isfile(os.path.join(directory, entry)):
            return entry
    return None


# ------------------------------------------------------------- configure
def rc_text(value):
    """VALUE as a resource script string literal (Windows-1252)."""
    return '"' + value.replace("\\", "\\\\").replace('"', '""') + '"'


def cmake_text(value):
    level = "=" * (max([len(m) for m in re.findall(r"\](=*)\]", value)] + [0]) + 1)
    return f"[{level}[{value}]{level}]"


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    with open(path, "wb") as f:
        f.write(data)


def configure(args):
    package = os.path.abspath(args.dir)
    names, builds = read_description(package)
    rc = ["/* The built-in names, from the package description package.ini. */",
          "STRINGTABLE", "BEGIN"]
    rc += [f"  {ident} {rc_text(names[field])}" for field, ident in FIELDS]
    rc += ["END", ""]
    write_if_changed(args.rc, "\n".join(rc).encode("cp1252"))

    cmake = ["# The package description, read from package.ini."]
    cmake.append(f"set(PACKAGE_FIELDS {' '.join(FIELD_NAMES)})")
    for field in FIELD_NAMES:
        cmake.append(f"set(PACKAGE_{field} {cmake_text(names[field])})")
    # Each file the setup copies: made by the build, or taken from the
    # directory under the name it has there.
    sources = set()
    taken = {"package.ini"}
    for field in PACKAGE_FILES + ["Picture"]:
        wanted = PICTURE if field == "Picture" else names[field]
        build = builds.get(field)
        found = None if build else find_file(package, wanted)
        if build and len(build) > 1 and os.path.dirname(build[1]) == os.path.realpath(package):
            sources.add(os.path.basename(build[1]))
        cmake.append(f"set(PACKAGE_BUILD_{field} {cmake_text(';'.join(build or []))})")
        cmake.append(f"set(PACKAGE_FOUND_{field} {cmake_text(found or '')})")
        if found:
            taken.add(found)
        if not build and not found and field != "Picture":
            print(f"warning: {package} has no {wanted} ({field}); the package is laid out without it",
                  file=sys.stderr)
    # The rest of the directory's files go along as they are; the setup
    # program is the one the build makes.
    others = [e for e in sorted(os.listdir(package))
              if os.path.isfile(os.path.join(package, e)) and e not in taken and e not in sources
              and e.lower() != names["SetupProgram"].lower()]
    cmake.append(f"set(PACKAGE_OTHER_FILES {cmake_text(';'.join(others))})")
    write_if_changed(args.cmake, ("\n".join(cmake) + "\n").encode("utf-8"))
    return 0


# ----------------------------------------------------------------- check
def inf_entry(content, section, key):
    """KEY's entry in SECTION as the profile reader finds it (the first
    section of that name only, names without regard to case): the value as
    the file has it, trimmed, its quotation marks kept, and its line number;
    None when absent."""
    in_section = False
    seen = False
    for number, line in enumerate(re.split(r"\r\n|\r|\n", content), 1):
        text = line.strip(" \t")
        if not text or text[0] == ";":
            continue
        if text[0] == "[" and "]" in text:
            if seen:
                return None
            in_section = seen = text[1:text.index("]")].strip(" \t").lower() == section.lower()
            continue
        if not in_section or "=" not in text:
            continue
        name, value = text.split("=", 1)
        if name.strip(" \t").lower() != key.lower():
            continue
        return value.strip(" \t"), number
    return None


def unquoted(text):
    """TEXT without one pair of enclosing quotation marks (" or ')."""
    if len(text) >= 2 and text[0] in "\"'" and text[-1] == text[0]:
        return text[1:-1]
    return text


def profile_copy(text, room=NAME_MAX + 1):
    """TEXT, a value as the INF has it, as the profile reader hands it to the
    program's room of ROOM bytes: without its quotation marks, cut to ROOM - 1
    characters. A quoted value is cut with its closing mark counted, and when
    the cut leaves that mark out one character more comes off: a quoted value
    of ROOM - 1 characters arrives with ROOM - 2. Wine cuts so, and winsim
    follows it; NT 4.0's cut there is not documented (docs/winsim.md, "The
    profile reader"), so the checks keep every value clear of it."""
    if unquoted(text) == text:
        return text[:room - 1]
    rest = text[1:]  # the value and its closing mark
    count = min(len(rest), room - 1)
    if len(rest) <= room and count > 0:
        count -= 1
    return rest[:count]


def read_inf_value(content, section, key):
    """What the program receives for KEY of SECTION from the profile reader
    (the value unquoted and cut to its room); None when absent."""
    entry = inf_entry(content, section, key)
    return None if entry is None else profile_copy(entry[0])


def path_fault(value):
    """Why VALUE cannot be one component of a Windows path, or None."""
    bad = sorted({c for c in value if c in FORBIDDEN or ord(c) < 32})
    if bad:
        shown = " ".join(repr(c) if ord(c) >= 32 else f"code {ord(c)}" for c in bad)
        return f"holds {shown}, which Windows forbids in a file name"
    if value in (".", ".."):
        return "is a directory reference, not a name"
    if value.split(".")[0].strip().upper() in DEVICE_NAMES:
        return "is the name of a device, which Windows does not give to a file"
    if value[-1] in ". ":
        kind = "dot" if value[-1] == "." else "blank"
        return (f"ends in a {kind}, which Windows drops from a file or folder name: write it "
                f"without the final {kind} (\"{value.rstrip('. ')}\")")
    return None


def service_fault(value):
    """Why VALUE cannot be a service name (one key below Services), or None."""
    if re.search(r"[\\/]", value):
        return "holds a path separator, which makes the service's key a key below another"
    return None


def decimal_value(text):
    """The number the program makes of a decimal text (its leading blanks,
    sign and digits; 0 when there are none), as the DWORD it writes."""
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)([0-9]*)", text)
    number = int(m.group(2) or "0") % 2**32
    return (2**32 - number) % 2**32 if m.group(1) == "-" else number


def country_fault(value):
    """Why VALUE is no country number as decimal text, or None."""
    if not re.fullmatch(r"[0-9]+", value):
        return (f"is not a decimal number: the program writes the number its leading digits give, "
                f"{decimal_value(value)}")
    return None


def image_fault(path, want_subsystems, what):
    try:
        image = pe.read(path)
    except pe.PeError as e:
        return str(e)
    if image.machine != pe.I386:
        return f"is not for i386 (machine 0x{image.machine:04x})"
    if image.magic != pe.PE32:
        return f"is not PE32 (optional header magic 0x{image.magic:03x})"
    if image.subsystem not in want_subsystems:
        return f"has subsystem {image.subsystem}, not {what}"
    return None


def picture_fault(path):
    """A likely reason why the program's loader refuses the picture."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 18:
        return f"it has {len(data)} bytes, too few for the headers"
    if data[:2] != b"BM":
        return "it does not start with \"BM\": not a Windows bitmap file"
    stored, = struct.unpack_from("<I", data, 2)
    if stored != len(data):
        return f"its header gives a file size of {stored} bytes, the file has {len(data)}"
    header, = struct.unpack_from("<I", data, 14)
    if header not in (12, 40, 108, 124):
        return f"its info header has {header} bytes, not one of the kinds 12, 40, 108 or 124"
    if header >= 40 and len(data) >= 34:
        bits, compression = struct.unpack_from("<HI", data, 28)
        if compression not in (0, 1, 2, 3):
            return f"compression {compression} (JPEG or PNG in a bitmap) is not drawn"
        return (f"{bits} bits per pixel with compression {compression}, or its colour table and "
                "pixel rows do not fit in the file")
    return "its colour table or pixel rows do not fit in the file"


class Report:
    """The package checks' findings, by section, each line marked ok, note,
    warning or ERROR."""

    def __init__(self):
        self.errors = 0
        self.warnings = 0
        self.sections = []  # [(title, [line])]

    def section(self, title):
        self.sections.append((title, []))

    def add(self, mark, text):
        if not self.sections:
            self.section("")
        self.sections[-1][1].append(f"  {mark:<8} {text}")

    def ok(self, text):
        self.add("ok", text)

    def note(self, text):
        self.add("note", text)

    def warning(self, text):
        self.warnings += 1
        self.add("warning", text)

    def error(self, text):
        self.errors += 1
        self.add("ERROR", text)

    def text(self):
        out = []
        for title, lines in self.sections:
            if title:
                out += ["", title]
            out += lines
        return out


def count_text(errors, warnings):
    said = f"{errors} error{'' if errors == 1 else 's'}" if errors else "no errors"
    if warnings:
        said += f", {warnings} warning{'' if warnings == 1 else 's'}"
    return said


def utf8_lines(data):
    """The lines (number, UTF-8 reading, Windows-1252 reading) of DATA that
    hold bytes from 0x80 up, when DATA as a whole is valid UTF-8 with such
    bytes in it; else []."""
    if all(b < 0x80 for b in data):
        return []
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return []
    found = []
    for number, line in enumerate(re.split(rb"\r\n|\r|\n", data), 1):
        if any(b >= 0x80 for b in line):
            found.append((number, line.decode("utf-8"), windows_text(line)))
    return found


def name_lines(package):
    """{field: line of package.ini that gives it}."""
    try:
        entries = read_ini(os.path.join(package, "package.ini")).get("Names", [])
    except DescriptionError:
        return {}
    return {f: number for key, _, number in entries for f in FIELD_NAMES
            if f.lower() == key.lower()}


UTF8_BOM = b"\xef\xbb\xbf"
SAVE_AS_1252 = "iconv -f UTF-8 -t WINDOWS-1252"


def check_inf_text(report, inf_name, data, read_lines):
    """The INF's encoding: a UTF-8 line the program reads (READ_LINES, {line
    number: key}) is an error, since every name of the installation shows
    it wrong; other UTF-8 lines are warnings (the INF is copied as it is);
    a UTF-8 byte-order mark is named, with what it does to line 1. Returns
    the keys whose lines were reported."""
    bom = data.startswith(UTF8_BOM)
    marked = " (the file starts with a UTF-8 byte-order mark, bytes EF BB BF)" if bom else ""
    fix = f"save {inf_name} as Windows-1252, e.g. with {SAVE_AS_1252}"
    elsewhere = []
    reported = set()
    # The mark itself is named below; the lines are UTF-8 text by their own bytes.
    for number, meant, shown in utf8_lines(data[len(UTF8_BOM):] if bom else data):
        meant, shown = meant.strip(), shown.strip()
        key = read_lines.get(number)
        if key is None:
            elsewhere.append((number, meant, shown))
            continue
        reported.add(key)
        report.error(f"{inf_name} line {number} ({key}) is UTF-8 text{marked}, but the program "
                     f"reads the INF as Windows-1252: \"{meant}\" is shown as \"{shown}\" in "
                     f"every folder, key and box of the installation: {fix}"
                     + (" (Wine takes the mark and reads the file as UTF-8, so a rehearsal under "
                        "Wine shows the names right; NT 4.0 does not)" if bom else ""))
    for number, meant, shown in elsewhere[:5]:
        report.warning(f"{inf_name} line {number} is UTF-8 text{marked}, but the program reads the "
                       f"INF as Windows-1252: \"{meant}\" is shown as \"{shown}\" ({fix})")
    if bom:
        first = windows_text(re.split(rb"\r\n|\r|\n", data)[0]).strip(" \t")
        heading = re.match(r"\S{3}\s*\[([^\]]*)\]", first)
        said = (f"{inf_name} line 1 starts with a UTF-8 byte-order mark, which the profile reader "
                f"takes as the text \"{first[:3]}\": \"{first}\" heads no section")
        if heading and heading.group(1).strip(" \t").lower() == "strings":
            report.error(f"{said}, so the [Strings] values below it are not read and the built-in "
                         f"names stay: {fix}, or put another section first")
        elif heading:
            report.warning(f"{said}, so a reader of the INF does not find "
                           f"[{heading.group(1).strip()}]: {fix}")
    return reported


# Where the program's paths start on NT 4.0 (the drive of the Windows
# directory, which every installation in the field has as C:\WINNT).
NT_WINDOWS_DIR = "C:\\WINNT"
NT_SYSTEM_DIR = NT_WINDOWS_DIR + "\\system32"
PATH_MAX_CHARS = 259  # a path field or buffer of 260 bytes with its terminator
COPY_FAILS = "the installation fails at that copy (\"Failed to copy modem system files\")"
NO_SHORTCUT = "the shortcut is not made (\"Failed to create modem shortcuts\")"


def composed_paths(used):
    """Each path the program composes from the names USED: (what, path, the
    fields it holds, what happens when it does not fit)."""
    program_folder = f"C:\\Program Files\\{used['Manufacturer']}\\{used['ModemName']}"
    start_menu = (f"{NT_WINDOWS_DIR}\\Profiles\\All Users\\Start Menu\\Programs\\"
                  f"{used['Manufacturer']}")
    folder = ["Manufacturer", "ModemName"]
    paths = [
        ("the program folder's parent", f"C:\\Program Files\\{used['Manufacturer']}",
         ["Manufacturer"], "no program folder is made, and " + COPY_FAILS.replace("that copy",
                                                                                "its copy")),
        ("the program folder", program_folder, folder,
         "it is not made, and " + COPY_FAILS.replace("that copy", "the copy into it")),
        ("the setup program's copy (and the uninstall entry's command)",
         f"{program_folder}\\{used['SetupProgram']}", folder + ["SetupProgram"], COPY_FAILS),
        ("the tool's copy (and the shortcut's target)",
         f"{program_folder}\\{used['ToolProgram']}", folder + ["ToolProgram"], COPY_FAILS),
    ]
    for field, directory in (("DriverFile", NT_SYSTEM_DIR + "\\drivers"),
                             ("DriverInf", NT_WINDOWS_DIR + "\\inf"),
                             ("Driver50File", NT_SYSTEM_DIR + "\\drivers"),
                             ("Driver50Inf", NT_WINDOWS_DIR + "\\inf"),
                             ("CatalogFile", NT_SYSTEM_DIR + "\\drivers")):
        what = f"{field}'s copy" + (" (and the service's image)" if field == "DriverFile" else "")
        paths.append((what, f"{directory}\\{used[field]}", [field], COPY_FAILS))
    paths += [("the Start-menu folder", start_menu, ["Manufacturer"], NO_SHORTCUT),
              ("the shortcut", f"{start_menu}\\{used['ShortcutFile']}",
               ["Manufacturer", "ShortcutFile"], NO_SHORTCUT)]
    return paths


def check_paths(report, names, used, given):
    """Every path the program composes fits in the 259 characters its rooms
    hold, with a first installation's names on NT 4.0's directories."""
    report.section(f"Paths the program composes (a first installation's names, on NT 4.0's "
                   f"{NT_WINDOWS_DIR} and {NT_SYSTEM_DIR}; each at most {PATH_MAX_CHARS} "
                   "characters):")
    longest = None
    for what, path, fields, consequence in composed_paths(used):
        over = len(path) - PATH_MAX_CHARS
        if over > 0:
            report.error(f"the path of {what}, \"{path}\", has {len(path)} characters, {over} more "
                         f"than the {PATH_MAX_CHARS} a path holds ({NT_WINDOWS_DIR} assumed): "
                         f"{consequence}; shorten {', '.join(given.get(f, f) for f in fields)} by "
                         f"{over} characters in all")
        elif longest is None or len(path) > len(longest[1]):
            longest = (what, path)
    if longest:
        report.ok(f"the longest that fits, {longest[0]}, \"{longest[1]}\", has {len(longest[1])} "
                  "characters")
    # The files are taken from the directory the setup starts in.
    name = max((names[f] for f in PACKAGE_FILES + ["SetupProgram"]), key=len)
    report.note(f"the package's directory on the machine may be at most "
                f"{PATH_MAX_CHARS - 1 - len(name)} characters long: the program takes each file "
                f"from it as DIRECTORY\\NAME, and its longest name, {name}, leaves that much")


def check_title(report, used, given, picture_check):
    """The title the background window draws fits in it: measured by the
    program's own window and font on a machine of winsim (the picture check
    program's --title)."""
    report.section("The background window's title:")
    title = f"{used['ModemName']} Installation Program"
    if not picture_check:
        report.note(f"\"{title}\" is not measured here (no picture check program given)")
        return
    result = subprocess.run([picture_check, "--title",
                             used["ModemName"].encode("cp1252", errors="replace")],
                            capture_output=True, text=True)
    said = result.stdout.strip() or result.stderr.strip()
    shown = re.search(r"(\d+) of \d+ characters shown", said)
    if result.returncode == 0:
        report.ok(f"\"{title}\" fits in the window ({said})")
    elif result.returncode == 1 and shown:
        report.warning(f"\"{title}\" is wider than the background window ({said}, in the "
                       "window's own font on a 1024 x 768 screen; the title and the window grow "
                       f"with the screen alike): only \"{title[:int(shown.group(1))]}\" shows, the "
                       f"rest runs past the right edge; a shorter ModemName "
                       f"({given.get('ModemName', 'ModemName')}) keeps it whole")
    else:
        report.error(f"the title check failed: {said}")


def package_checks(package, layout=None, picture_check=None):
    """Every check of the package that needs no run of the program: the
    build runs them, and the rehearsal shows them. A Report."""
    report = Report()
    report.section("Description (package.ini):")
    try:
        names, builds = read_description(package)
    except DescriptionError as e:
        report.error(f"the description: {e}")
        report.add("", "(the program cannot be built from this description; the other checks wait)")
        return report
    report.ok("package.ini gives the fourteen names")

    # Where each file is: in the directory, or made by the build (and then
    # checked in the build's layout, when there is one).
    def located(field, wanted):
        if field in builds:
            made = find_file(layout, wanted) if layout else None
            return (os.path.join(layout, made) if made else None), "made by the build"
        found = find_file(package, wanted)
        return (os.path.join(package, found) if found else None), found

    report.section("Files the names call for:")
    paths = {}
    for field in PACKAGE_FILES:
        wanted = names[field]
        path, how = located(field, wanted)
        if field in builds:
            made = builds[field][0] + (f" from {os.path.basename(builds[field][1])}"
                                       if len(builds[field]) > 1 else "")
            report.ok(f"{wanted} ({field}) {how} ({made})")
            if path:
                paths[field] = path
        elif how is None:
            report.error(f"{wanted} ({field}) is not in the package: the installation's copy "
                         "fails at it (\"Failed to copy modem system files\")")
        else:
            paths[field] = path
            if how != wanted:
                report.note(f"{wanted} ({field}) is there as {how} (Windows finds it: names "
                            "are looked up without regard to case)")
            else:
                report.ok(f"{wanted} ({field})")
    # Files that no name calls for are laid out along but never copied.
    called = {names[f].lower() for f in FIELD_NAMES} | {PICTURE, "package.ini"}
    sources = {os.path.basename(b[1]) for b in builds.values() if len(b) > 1}
    for entry in sorted(os.listdir(package)):
        if (os.path.isfile(os.path.join(package, entry)) and entry.lower() not in called
                and entry not in sources):
            report.warning(f"{entry} is in the package, but no name calls for it: the setup "
                           "does not copy it")
    if find_file(package, names["SetupProgram"]) and names["SetupProgram"] not in [
            names[f] for f in PACKAGE_FILES]:
        report.note(f"{names['SetupProgram']} in the package is replaced by the setup program "
                    "the build makes")

    picture, how = located("Picture", PICTURE)
    if picture is None and "Picture" not in builds:
        report.note(f"no {PICTURE}: the background window shows no picture")
    elif picture is None:
        report.ok(f"{PICTURE} made by the build")
    elif picture_check:
        result = subprocess.run([picture_check, picture], capture_output=True, text=True)
        said = result.stdout.strip() or result.stderr.strip()
        made = " (made by the build)" if "Picture" in builds else ""
        if result.returncode == 0:
            report.ok(f"{PICTURE}{made}: the program draws it ({said})")
        elif result.returncode == 1:
            report.error(f"{PICTURE} will be refused: the program's loader does not take it "
                         f"({picture_fault(picture)}); the background shows no picture")
        else:
            report.error(f"{PICTURE}: the picture check failed: {said}")
    else:
        report.note(f"{PICTURE} is not checked here (no picture check program given)")

    report.section("Names (package.ini [Names]):")
    for field in FIELD_NAMES:
        value = names[field]
        fault = path_fault(value) if field in PATH_NAMES else None
        if field == "ServiceName":
            fault = service_fault(value)
        if field == "CountryCode":
            fault = country_fault(value)
        if field == "ShortcutFile" and not fault and not value.lower().endswith(".lnk"):
            fault = ("does not end in \".lnk\": the Start menu shows a file of that name, not a "
                     "shortcut")
        if fault:
            report.error(f"{field} \"{value}\" {fault}")
        else:
            report.ok(f"{field} = {value}")

    inf_name = names["DriverInf"]
    inf_path = paths.get("DriverInf")
    if "DriverInf" in builds:
        inf_path = None
    # Where each name a first installation uses is given: the INF's line
    # where it gives one, else package.ini's.
    given = {field: f"package.ini line {number} ({field})"
             for field, number in name_lines(package).items()}
    used = dict(names)
    report.section(f"INF values the program reads ({inf_name} [Strings], on a first "
                   "installation; read as Windows-1252, as the program reads them):")
    if inf_path is None:
        report.note(f"no {inf_name} to read: the built-in names stay")
    else:
        with open(inf_path, "rb") as f:
            data = f.read()
        content = windows_text(data)
        entries = {key: inf_entry(content, "Strings", key) for key, _ in INF_VALUES}
        shown_wrong = check_inf_text(report, inf_name, data,
                                     {e[1]: k for k, e in entries.items() if e})
        for key, field in INF_VALUES:
            entry = entries[key]
            if entry is None:
                report.note(f"{key} is not given: {field} keeps its built-in \"{names[field]}\"")
                continue
            text, number = entry
            value, arrived = unquoted(text), profile_copy(text)
            used[field] = arrived
            given[field] = f"{inf_name} line {number} ({key})"
            where = f"{inf_name} line {number}: "
            if key in shown_wrong:
                continue  # its error above says what the program makes of it
            fault = None
            if value == "":
                consequence = {
                    "Oem": "the manufacturer names the uninstall entry, the Start-menu folder and "
                           "the program directory's parent; the program refuses an empty one, "
                           "makes no program directory and fails the installation at its copy",
                    "ModemName": "the modem's name names the program directory; the program "
                                 "refuses an empty one and fails the installation at the copy "
                                 "into it",
                    "ServiceName": "the service name names the service and its key; the program "
                                   "refuses an empty one, finds nothing installed and fails the "
                                   "installation at its registry step",
                    "CurrentCountry": "the country code written is 0",
                }[key]
                fault = f"is empty: {consequence}"
            elif arrived != value and text != value and len(value) <= NAME_MAX:
                fault = (f"has {len(value)} characters in quotation marks and arrives as its "
                         f"first {len(arrived)}: at the program's room of {NAME_MAX + 1} bytes "
                         "the profile reader cuts a quoted value with its closing mark counted "
                         "(Wine and winsim cut so; NT 4.0's cut there is not documented): keep "
                         f"it to {NAME_MAX - 1} characters, or drop the quotation marks")
            elif arrived != value:
                fault = (f"has {len(value)} characters; the program reads only the first "
                         f"{len(arrived)}: shorten it to {NAME_MAX} characters ({NAME_MAX - 1} "
                         "in quotation marks)")
            elif key in ("ModemName", "Oem"):
                fault = path_fault(value)
                if fault:
                    fault += (f"; {field} is a folder name of the program directory, which "
                              "cannot then be made")
            elif key == "ServiceName":
                fault = service_fault(value)
                if not fault and value != names["ServiceName"]:
                    fault = (f"differs from the built-in \"{names['ServiceName']}\": the uninstall "
                             "through the entry, started in the program directory where no INF "
                             "is, falls back to the built-in names and removes nothing of this "
                             "installation")
            elif key == "CurrentCountry" and country_fault(value):
                fault = country_fault(value)
                if ";" in value:
                    fault += " (the profile reader keeps a comment after a value as part of it)"
            if fault:
                report.error(f"{where}{key} \"{value}\" {fault}")
            elif value != names[field] and key == "CurrentCountry":
                report.warning(f"{where}CurrentCountry {value} differs from the built-in "
                               f"CountryCode {names['CountryCode']}: a first installation writes "
                               f"{value}, a reinstallation {names['CountryCode']} (an earlier "
                               "installation's values replace the INF's, and the country is not "
                               "among them)")
            elif value != names[field]:
                report.warning(f"{where}{key} \"{value}\" differs from package.ini's {field} "
                               f"\"{names[field]}\": the installation uses the INF's, and the "
                               "built-in one is used only where no INF is read")
            else:
                report.ok(f"{key} = {value} (as package.ini's {field})")

    check_paths(report, names, used, given)
    check_title(report, used, given, picture_check)

    report.section("Images:")
    for field, subsystems, what in (("DriverFile", (1,), "native (a kernel-mode driver)"),
                                    ("Driver50File", (1,), "native (a kernel-mode driver)"),
                                    ("ToolProgram", (2, 3), "a Windows program's (GUI or console)")):
        path = paths.get(field)
        if path is None:
            if field in builds:
                report.note(f"{names[field]} ({field}) is made by the build; it is checked in "
                            "the build's layout")
            continue
        fault = image_fault(path, subsystems, what)
        kind = "a kernel-mode i386 PE driver" if field != "ToolProgram" else "an i386 PE program"
        if fault:
            report.error(f"{names[field]} ({field}) {fault}: it must be {kind}")
        else:
            report.ok(f"{names[field]} ({field}) is {kind}")
    return report


def check(args):
    package = os.path.abspath(args.dir)
    report = package_checks(package, args.layout and os.path.abspath(args.layout),
                            args.picture_check)
    text = [f"Package checks of {package}"] + report.text()
    text.append("")
    text.append(f"{args.summary}: {count_text(report.errors, report.warnings)}"
                + (" (marked ERROR above)." if report.errors else "."))
    if args.out:
        # The build keeps the whole list; a failed check leaves no file, so
        # that the next build checks again.
        if report.errors:
            if os.path.exists(args.out):
                os.remove(args.out)
        else:
            with open(args.out, "w", encoding="utf-8") as f:
                f.write("\n".join(text) + "\n")
    if args.brief:
        # In the build: what is wrong, and where the whole list is.
        shown = [line for line in report.text() if line.startswith(("  warning", "  ERROR"))]
        if shown:
            print(f"Package checks of {package}:", file=sys.stderr)
            print("\n".join(shown), file=sys.stderr)
        if report.errors:
            print(f"the package has {count_text(report.errors, report.warnings)}: the build stops "
                  "here (README.md, \"Making a package of your own\", tells the rules)",
                  file=sys.stderr)
    else:
        print("\n".join(text))
    return 1 if report.errors else 0



# ------------------------------------------------------------ rehearsal
# The runs of a rehearsal, each on a machine of its own: (name, title, the
# run whose machine it starts from, the answers, how the program starts).
# Before each answer to a box or dialog, a screenshot of the screen is
# taken (winsim's "screenshot" event, which answers nothing).
REHEARSAL_RUNS = [
    ("first", "1. First installation", None, ["Yes", "close", "OK"], "setup"),
    ("second", "2. Second start (already installed): Cancel", "first", ["Cancel"], "setup"),
    ("reinstall", "3. Reinstallation", "first",
     ["Reinstall", "Yes", "OK", "close", "close", "OK"], "setup"),
    ("uninstall", "4. Uninstallation through the uninstall entry's command", "first",
     ["Yes", "OK", "close"], "entry"),
]
QUOTED = r'"((?:[^"\\]|\\.)*)"'
# What the exit code of each way of starting means.
EXIT_MEANING = {
    "setup": (0, "a normal start ends with 0 on every path; the closing notice tells whether "
                 "it installed"),
    "entry": (1, "the uninstall mode (-u) ends with 1 on every path, whatever was answered"),
}
WINSIM_EXIT = {3: "winsim ended the run: a box waited for an answer that was not given",
               4: "winsim ended the run: the position in the answers could not be kept"}


def unquote(text):
    """A transcript's quoted text, its escapes undone."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


def with_screenshots(answers):
    """The answers as given to winsim: a screenshot before each answer. A
    "close" meant for a control panel takes one too, so that a box that
    takes it in the panel's place has its picture (while the panel waits,
    the screenshot is the screen as the last box left it)."""
    given = []
    for answer in answers:
        given.append("screenshot")
        given.append(answer)
    return given


def winsim_json(winsim, machine):
    result = subprocess.run([winsim, "show", machine, "--json"], capture_output=True)
    if result.returncode != 0:
        raise SystemExit(f"rehearse: winsim show {machine} --json failed: "
                         f"{result.stderr.decode('utf-8', 'replace').strip()}")
    return json.loads(result.stdout.decode("utf-8"))


def changed_lines(winsim, before, after):
    """What changed between two states (winsim's JSON, or a Wine prefix's
    read alike), by part, as report lines: winsim's own account of them
    ('winsim changes')."""
    with tempfile.TemporaryDirectory(prefix="rehearse-states-") as states:
        files = [os.path.join(states, name) for name in ("before.json", "after.json")]
        for path, state in zip(files, (before, after)):
            with open(path, "w", encoding="utf-8") as f:
                json.dump(state, f, ensure_ascii=False)
        result = subprocess.run([winsim, "changes"] + files, capture_output=True)
    if result.returncode != 0:
        raise SystemExit(f"rehearse: winsim changes failed: "
                         f"{result.stderr.decode('utf-8', 'replace').strip()}")
    return json.loads(result.stdout.decode("utf-8"))


def first_machine(args, machine, *options):
    """The machine a first installation starts from: a new one (made with
    winsim new's OPTIONS) with the package in C:\\PACKAGE."""
    subprocess.run([args.winsim, "new", machine, *options], check=True, capture_output=True)
    put = subprocess.run([args.winsim, "put", machine, args.layout, "C:\\PACKAGE"],
                         capture_output=True)
    if put.returncode != 0:
        raise SystemExit("rehearse: " + put.stderr.decode("utf-8", "replace").strip())


def run_once(args, names, run, machines):
    """One run of a rehearsal: its machine made, the program started with
    the answers, the states before and after. A dict of what happened."""
    name, title, base, answers, how = run
    machine = os.path.join(machines, name)
    if base is None:
        first_machine(args, machine)
    else:
        shutil.copytree(os.path.join(machines, base), machine, symlinks=True)
        open(os.path.join(machine, "transcript.log"), "w").close()
        shutil.rmtree(os.path.join(machine, "screenshots"), ignore_errors=True)
    before = winsim_json(args.winsim, machine)
    given = with_screenshots(answers)
    if how == "setup":
        command = [args.winsim, "run", machine, f"C:\\PACKAGE\\{names['SetupProgram']}",
                   "--cwd", "C:\\PACKAGE"]
    else:
        command = [args.winsim, "uninstall", machine]
    env = dict(os.environ, WINSIM_ANSWERS=",".join(given))
    env.pop("WINSIM_INPUT_CURSOR", None)
    # The program's calls, beside the machine: the report finds in them the
    # call that failed before an error box.
    env["WINSIM_TRACE"] = trace = os.path.abspath(machine) + ".trace"
    result = subprocess.run(command, capture_output=True, env=env, stdin=subprocess.DEVNULL)
    after = winsim_json(args.winsim, machine)
    return {"name": name, "title": title, "how": how, "answers": given, "machine": machine,
            "winsim": args.winsim, "trace": trace,
            "layout": args.layout,
            "code": result.returncode, "stdout": result.stdout.decode("utf-8", "replace"),
            "stderr": result.stderr.decode("utf-8", "replace"), "before": before, "after": after}


def effective_names(names, layout):
    """The names a first installation uses: the INF's [Strings] values where
    it gives them, else the built-in ones (as the program reads them)."""
    used = dict(names)
    inf = find_file(layout, names["DriverInf"]) if layout else None
    if inf:
        with open(os.path.join(layout, inf), "rb") as f:
            content = windows_text(f.read())
        for key, field in INF_VALUES:
            value = read_inf_value(content, "Strings", key)
            if value is not None:
                used[field] = value[:NAME_MAX]
    return used


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("configure")
    p.add_argument("dir")
    p.add_argument("--rc", required=True)
    p.add_argument("--cmake", required=True)
    p = commands.add_parser("names")
    p.add_argument("dir")
    p = commands.add_parser("rehearse")
    p.add_argument("dir")
    p.add_argument("--build", required=True)
    p.add_argument("--winsim", required=True)
    p.add_argument("--layout", required=True)
    p.add_argument("--picture-check")
    p.add_argument("--wine-out")
    p.add_argument("--wine-code", type=int)
    p.add_argument("--wine-code-file")
    p.add_argument("--wine-log")
    p.add_argument("--faults", action="store_true")
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--call")
    p = commands.add_parser("check")
    p.add_argument("dir")
    p.add_argument("--layout")
    p.add_argument("--picture-check")
    p.add_argument("--out")
    p.add_argument("--brief", action="store_true")
    p.add_argument("--summary", default="Result")
    args = parser.parse_args()
    if args.command == "names":
        try:
            names, _ = read_description(os.path.abspath(args.dir))
        except DescriptionError as e:
            print(e, file=sys.stderr)
            return 1
        for field in FIELD_NAMES:
            print(f"{field}\t{names[field]}")
        return 0
    if args.command == "rehearse":
        import rehearsal
        return rehearsal.rehearse(args)
    if not os.path.isdir(args.dir):
        print(f"{args.dir} is not a directory", file=sys.stderr)
        return 2
    try:
        return configure(args) if args.command == "configure" else check(args)
    except DescriptionError as e:
        print(e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
