#!/usr/bin/env python3
"""The package description and the rehearsal's package checks.

Each row runs tools/package.py on a package: the repository's packages and
the fixtures of tests/packages/ as they are, and copies of the Acme package
changed one way each, made here. A row names the exit status it expects and
the texts the output must hold (the problem named); a failing row names
itself. One row runs the configure step of the build on a bad description.

Usage: package_checks_test.py --picture-check PROGRAM --driver IMAGE --tool IMAGE
                              [--windres PROGRAM] [--cmake PROGRAM]
  --driver, --tool  a kernel driver and a program image of a built package
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "package.py")
ACME = os.path.join(ROOT, "packages", "acme")

failures = 0


def expect(label, result, status, texts):
    global failures
    output = result.stdout + result.stderr
    problems = []
    if result.returncode != status:
        problems.append(f"exit status {result.returncode}, not {status}")
    problems += [f"no \"{t}\" in the output" for t in texts if t not in output]
    if problems:
        failures += 1
        print(f"FAIL {label}: {'; '.join(problems)}\n{output}")
    else:
        print(f"ok   {label}")


def run(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)


def acme_copy(where, name):
    """A copy of the Acme package whose sources are found from anywhere."""
    target = os.path.join(where, name)
    shutil.copytree(ACME, target)
    ini = os.path.join(target, "package.ini")
    with open(ini, encoding="utf-8") as f:
        text = f.read()
    with open(ini, "w", encoding="utf-8") as f:
        f.write(text.replace("../sample/", os.path.join(ROOT, "packages", "sample") + "/"))
    return target


def edit(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise SystemExit(f"fixture: no {old!r} in {path}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--picture-check", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--windres")
    parser.add_argument("--cmake")
    args = parser.parse_args()
    picture = ["--picture-check", args.picture_check]

    # The packages as they are: the two of the repository pass, each
    # fixture fails with its problem named.
    rows = [
        ("the sample package", os.path.join(ROOT, "packages", "sample"), 0, ["Result: no errors"]),
        ("the Acme package", ACME, 0,
         ["Result: no errors", "warning  CurrentCountry 49 differs from the built-in CountryCode 44"]),
        ("the sample's names for a package of one's own", os.path.join(HERE, "other-names"), 1,
         ["Mdmqiv40.inf (DriverInf) is not in the package",
          "mdmqiv50.inf (Driver50Inf) is not in the package",
          "acme56.inf is in the package, but no name calls for it"]),
        ("a double quotation mark in the modem name", os.path.join(HERE, "quote-in-name"), 1,
         ["ModemName \"Acme 56K \"Voice\" Modem\" holds '\"', which Windows forbids"]),
        ("an empty Oem", os.path.join(HERE, "empty-oem"), 1, ["Oem \"\" is empty"]),
        ("an INF ServiceName of its own", os.path.join(HERE, "other-service"), 1,
         ["ServiceName \"acmemdm\" differs from the built-in \"acme56\"",
          "removes nothing of this installation"]),
    ]
    for label, package, status, texts in rows:
        expect(label, run("check", package, *picture), status, texts)

    with tempfile.TemporaryDirectory() as tmp:
        # Copies of the Acme package, each changed one way.
        def good_picture(p):
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_setup_bmp.py"),
                            os.path.join(p, "setup.bmp")], check=True)

        def truncated_picture(p):
            good_picture(p)
            with open(os.path.join(p, "setup.bmp"), "r+b") as f:
                f.truncate(1000)

        def not_a_bitmap(p):
            with open(os.path.join(p, "setup.bmp"), "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n" + bytes(100))

        def text_driver(p):
            edit(os.path.join(p, "package.ini"), "DriverFile = driver", "; DriverFile = driver")
            with open(os.path.join(p, "acme56.sys"), "w") as f:
                f.write("not a driver\n")

        def program_as_driver(p):
            edit(os.path.join(p, "package.ini"), "Driver50File = driver", "; Driver50File = driver")
            shutil.copy(args.tool, os.path.join(p, "acme56w2k.sys"))

        def driver_as_tool(p):
            edit(os.path.join(p, "package.ini"), "ToolProgram = tool", "; ToolProgram = tool")
            shutil.copy(args.driver, os.path.join(p, "acmetool.exe"))

        def inf(old, new):
            return lambda p: edit(os.path.join(p, "acme56.inf"), old, new)

        changed = [
            ("a picture the program draws", good_picture, 0,
             ["setup.bmp: the program draws it (drawn: 200 x 150 pixels)"]),
            ("a cut-off picture", truncated_picture, 1,
             ["setup.bmp will be refused", "file size of 30118 bytes, the file has 1000"]),
            ("a picture that is no bitmap", not_a_bitmap, 1,
             ["setup.bmp will be refused", "does not start with \"BM\""]),
            ("a driver that is no image", text_driver, 1,
             ["acme56.sys (DriverFile) is not an executable image"]),
            ("a program as the NT 5 driver", program_as_driver, 1,
             ["acme56w2k.sys (Driver50File) has subsystem 2, not native"]),
            ("a driver as the tool", driver_as_tool, 1,
             ["acmetool.exe (ToolProgram) has subsystem 1, not a Windows program's"]),
            ("a country that is no number", inf("CurrentCountry = 49", "CurrentCountry = 44a"), 1,
             ["CurrentCountry \"44a\" is not a decimal number"]),
            ("a country other than the built-in one", inf("CurrentCountry = 49", "CurrentCountry = 33"), 0,
             ["warning  CurrentCountry 33 differs from the built-in CountryCode 44"]),
            ("a modem name that climbs out of its folder",
             inf('ModemName = "Acme VoiceLine 56K Modem"', "ModemName = ..\\..\\..\\WINNT"), 1,
             ["ModemName \"..\\..\\..\\WINNT\" holds '\\\\'"]),
            ("a manufacturer that is a folder reference", inf('Oem = "Acme Telecom"', "Oem = .."), 1,
             ["Oem \"..\" is a directory reference"]),
            ("an empty service name", inf("ServiceName = acme56", "ServiceName ="), 1,
             ["ServiceName \"\" is empty"]),
            ("a service name with a separator", inf("ServiceName = acme56", "ServiceName = acme\\56"), 1,
             ["ServiceName \"acme\\56\" holds a path separator"]),
            ("a name over 99 characters in the INF", inf('Oem = "Acme Telecom"', "Oem = " + "A" * 120), 1,
             ["has 120 characters; the program reads only the first 99"]),
        ]
        for number, (label, change, status, texts) in enumerate(changed):
            package = acme_copy(tmp, f"changed{number}")
            change(package)
            expect(label, run("check", package, *picture), status, texts)

        # Bad descriptions stop the configure step naming the key.
        names = os.path.join(ACME, "package.ini")
        descriptions = [
            ("a missing key", "ShortcutFile = Acme Modem Tool.lnk\n", "", "lacks the key ShortcutFile"),
            ("an unknown key", "[Names]\n", "[Names]\nModemNmae = Acme\n", "unknown key ModemNmae in [Names]"),
            ("a name over 99 characters", "ModemName = Acme 56K Voice Modem",
             "ModemName = " + "M" * 100, "ModemName has 100 characters, more than the 99"),
            ("an empty name", "WindowTitle = Acme Modem Setup", "WindowTitle =", "WindowTitle is empty"),
            ("a control character", "WindowTitle = Acme Modem Setup", "WindowTitle = Acme\x07Setup",
             "WindowTitle holds a control character (code 7)"),
            ("a character outside the code page", "ModemName = Acme 56K Voice Modem",
             "ModemName = Acme \u260e Modem", "ModemName holds the character '\u260e'"),
            ("a key given twice", "[Names]\n", "[Names]\nModemName = Acme\n", "ModemName is given twice"),
            ("a line without a value", "[Names]\n", "[Names]\nModemName\n", "\"ModemName\": expected 'KEY = VALUE'"),
            ("an unknown build recipe", "CatalogFile = catalog", "CatalogFile = sign",
             "CatalogFile: expected 'catalog'"),
        ]
        for number, (label, old, new, text) in enumerate(descriptions):
            package = acme_copy(tmp, f"description{number}")
            edit(os.path.join(package, "package.ini"), old, new)
            expect(f"configure: {label}",
                   run("configure", package, "--rc", os.path.join(tmp, "x.rc"),
                       "--cmake", os.path.join(tmp, "x.cmake")), 1, [text])
            # The rehearsal's check names the same fault.
            expect(f"check: {label}", run("check", package), 1, [text])

        # Quotation marks and backslashes reach the string table as given.
        if args.windres:
            package = acme_copy(tmp, "quoted")
            edit(os.path.join(package, "package.ini"), "WindowTitle = Acme Modem Setup",
                 'WindowTitle = Acme "56K" \\ Setup')
            rc, res = os.path.join(tmp, "names.rc"), os.path.join(tmp, "names.res")
            script = os.path.join(tmp, "strings.rc")
            with open(script, "w") as f:
                f.write('#include "resource.h"\n#include "names.rc"\n')
            result = run("configure", package, "--rc", rc, "--cmake", os.path.join(tmp, "q.cmake"))
            if result.returncode == 0:
                result = subprocess.run([args.windres, "-O", "res", "-c", "1252",
                                         "--include-dir", os.path.join(ROOT, "src", "resources"),
                                         "--include-dir", tmp, "-i", script, "-o", res],
                                        capture_output=True, text=True)
            with open(res, "rb") if os.path.exists(res) else open(os.devnull, "rb") as f:
                found = 'Acme "56K" \\ Setup'.encode("utf-16-le") in f.read()
            expect("a quotation mark and a backslash in a name reach the string table", result,
                   0, [] if found else ["(the text in the compiled string table)"])

        # The build's configure step itself stops on a bad description.
        if args.cmake:
            package = acme_copy(tmp, "configure")
            edit(os.path.join(package, "package.ini"), "ShortcutFile = Acme Modem Tool.lnk\n", "")
            result = subprocess.run([args.cmake, "-S", ROOT, "-B", os.path.join(tmp, "build"),
                                     f"-DSETUP_PACKAGE={package}"], capture_output=True, text=True)
            expect("the configure step stops on a missing key", result, 1,
                   ["The package description is not usable", "lacks the key ShortcutFile"])

    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
