#!/usr/bin/env python3
"""A packager's mistakes, each with the message it must give and where.

One table: each row makes a copy of one base package (the Acme package,
its INF's [Strings] set to its package.ini's names), changes it one way,
and names where the mistake is reported and what must be said there:

  configure  the configure step reads package.ini (tools/package.py
             configure) and stops the build at a bad description;
  build      building the package runs the package checks (tools/package.py
             check on the laid-out package), which stop it at an error and
             print the warnings;
  rehearsal  only a run of the program shows it (tools/package.py rehearse,
             on machines of winsim): such rows change the laid-out package
             that the build made, which the checks never see.

Every row gives its exit status: 1 for an error, 0 for a warning or a
change that is taken. Rows of configure and build are also checked in the
rehearsal's own package checks, which give the same message. A few rows of
build are built for real (the nt4 build's target setup_package_checks), to
show that the build stops with that message.

Usage: package_checks_test.py --picture-check PROGRAM --driver IMAGE --tool IMAGE
                              --winsim PROGRAM --layout DIR
                              [--windres PROGRAM] [--cmake PROGRAM]
  --driver, --tool  a kernel driver and a program image of a built package
  --winsim, --layout  winsim and the sample package as the host build laid
                      it out, for the rows of the rehearsal
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "package.py")
ACME = os.path.join(ROOT, "packages", "acme")
SAMPLE = os.path.join(ROOT, "packages", "sample")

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
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True,
                          encoding="utf-8")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def set_key(path, key, value, encoding, section=None):
    """Sets KEY = VALUE on the line that gives KEY (the first, or the first
    in SECTION), or removes that line when VALUE is None."""
    text = read(path).decode(encoding)
    start = 0
    if section:
        start = text.index(f"[{section}]")
    pattern = re.compile(rf"^{re.escape(key)}[ \t]*=.*$", re.M)
    found = pattern.search(text, start)
    if not found:
        raise SystemExit(f"fixture: no {key} in {path}")
    line = "" if value is None else f"{key} = {value}"
    write(path, (text[:found.start()] + line + text[found.end():]).encode(encoding))


def base_copy(where, name):
    """The base package: a copy of the Acme package whose sources are found
    from anywhere, its INF's [Strings] equal to its package.ini."""
    target = os.path.join(where, name)
    shutil.copytree(ACME, target)
    ini = os.path.join(target, "package.ini")
    write(ini, read(ini).replace(b"../sample/", (SAMPLE + "/").encode()))
    names = dict(line.split("\t", 1) for line in run("names", target).stdout.splitlines())
    inf = os.path.join(target, names["DriverInf"])
    for key, field in (("CurrentCountry", "CountryCode"), ("ModemName", "ModemName"),
                       ("Oem", "Manufacturer"), ("ServiceName", "ServiceName")):
        set_key(inf, key, f'"{names[field]}"', "cp1252")
    return target


# Changes to the base package, each a function of its directory.
def names(**values):
    def change(p):
        for key, value in values.items():
            set_key(os.path.join(p, "package.ini"), key, value, "utf-8")
    return change


def inf(**values):
    def change(p):
        for key, value in values.items():
            set_key(os.path.join(p, "acme56.inf"), key, value, "cp1252")
    return change


def ini_bytes(transform):
    return lambda p: write(os.path.join(p, "package.ini"), transform(read(os.path.join(p, "package.ini"))))


def own_file(field, content):
    """FIELD's file given in the directory (its [Build] line removed)."""
    def change(p):
        set_key(os.path.join(p, "package.ini"), field, None, "utf-8", "Build")
        names_now = dict(line.split("\t", 1) for line in run("names", p).stdout.splitlines())
        data = content() if callable(content) else content
        if data is not None:
            write(os.path.join(p, names_now[field]), data)
    return change


def picture(data):
    return lambda p: write(os.path.join(p, "setup.bmp"), data())


def utf8_inf(mark):
    """The INF saved as UTF-8 (after MARK), with an accented maker."""
    def change(p):
        path = os.path.join(p, "acme56.inf")
        text = read(path).decode("cp1252")
        text = re.sub(r"^Oem[ \t]*=.*$", 'Oem = "Zéphyr & Fils Télécom"', text, flags=re.M)
        write(path, mark + text.encode("utf-8"))
        set_key(os.path.join(p, "package.ini"), "Manufacturer", "Zéphyr & Fils Télécom", "utf-8")
    return change


def marked_strings_first(p):
    """The INF's [Strings] moved to its top, after a UTF-8 byte-order mark."""
    path = os.path.join(p, "acme56.inf")
    text = read(path)
    at = text.index(b"\n[Strings]") + 1
    write(path, b"\xef\xbb\xbf" + text[at:] + b"\r\n" + text[:at])


def both(*changes):
    return lambda p: [change(p) for change in changes]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--picture-check", "--driver", "--tool", "--winsim", "--layout"):
        parser.add_argument(option, required=True)
    parser.add_argument("--windres")
    parser.add_argument("--cmake")
    args = parser.parse_args()
    picture_check = ["--picture-check", args.picture_check]

    def made_picture():
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", "make_setup_bmp.py"),
                            os.path.join(tmp, "p.bmp")], check=True)
            return read(os.path.join(tmp, "p.bmp"))

    # The repository's packages pass as they are.
    for label, package in (("the sample package", SAMPLE), ("the Acme package", ACME),
                           ("the Zéphyr package", os.path.join(ROOT, "packages", "zephyr"))):
        expect(label, run("check", package, *picture_check), 0, ["Result: no errors"])

    sample_names = dict(ModemName="Corvane Qiv Data Fax", Manufacturer="Corvane Technologies",
                        CountryCode="1", ServiceName="qiv", DriverFile="qiv.sys",
                        DriverInf="Mdmqiv40.inf", Driver50File="qiv50.sys",
                        Driver50Inf="mdmqiv50.inf", CatalogFile="corvaneq.cat",
                        SetupProgram="installer.exe", ToolProgram="qivtool.exe",
                        ShortcutFile="qivtool.lnk")
    # (mistake, change, where, exit status, what must be said)
    table = [
        # package.ini, read by the configure step
        ("a missing key", names(ShortcutFile=None), "configure", 1, ["lacks the key ShortcutFile"]),
        ("an unknown key", ini_bytes(lambda d: d.replace(b"[Names]\n", b"[Names]\nModemNmae = Acme\n")),
         "configure", 1, ["unknown key ModemNmae in [Names]"]),
        ("a name over 99 characters", names(ModemName="M" * 100), "configure", 1,
         ["ModemName has 100 characters, more than the 99"]),
        ("an empty name", names(WindowTitle=""), "configure", 1, ["WindowTitle is empty"]),
        ("a control character", names(WindowTitle="Acme\x07Setup"), "configure", 1,
         ["WindowTitle holds a control character (code 7)"]),
        ("a character outside Windows-1252", names(ModemName="Acme \u260e Modem"), "configure", 1,
         ["ModemName holds the character '\u260e' (U+260E BLACK TELEPHONE), which the "
          "Windows-1252 code page"]),
        ("a key given twice", ini_bytes(lambda d: d.replace(b"[Names]\n", b"[Names]\nModemName = Acme\n")),
         "configure", 1, ["ModemName is given twice"]),
        ("a line without a value", ini_bytes(lambda d: d.replace(b"[Names]\n", b"[Names]\nModemName\n")),
         "configure", 1, ["\"ModemName\": expected 'KEY = VALUE'"]),
        ("an unknown build recipe",
         lambda p: set_key(os.path.join(p, "package.ini"), "CatalogFile", "sign", "utf-8", "Build"),
         "configure", 1,
         ["CatalogFile: expected 'catalog'"]),
        ("a UTF-8 byte-order mark", ini_bytes(lambda d: b"\xef\xbb\xbf" + d), "configure", 0, []),
        ("a UTF-16 byte-order mark", ini_bytes(lambda d: b"\xff\xfe" + d.decode().encode("utf-16-le")),
         "configure", 1, ["starts with a UTF-16 byte-order mark: package.ini must be UTF-8 text"]),
        ("package.ini in Windows-1252", ini_bytes(lambda d: d.replace(b"Acme Communications", b"Acm\xe9")),
         "configure", 1, ["is not UTF-8 text (byte 0xe9 at offset", "must be saved as UTF-8"]),
        ("a comment after a value", names(CountryCode="33 ; France"), "configure", 1,
         ["CountryCode \"33 ; France\" holds a comment after its value (\"; France\")"]),
        # the package checks, run by the build
        ("a driver not in the package", own_file("DriverFile", None), "build", 1,
         ["acme56.sys (DriverFile) is not in the package: the installation's copy fails"]),
        ("the sample's names for a package of one's own", names(**sample_names), "build", 1,
         ["Mdmqiv40.inf (DriverInf) is not in the package",
          "acme56.inf is in the package, but no name calls for it"]),
        ("a package file with a non-ASCII name", names(ToolProgram="Prüfgerät™.exe"), "build", 0,
         ["ok       Prüfgerät™.exe (ToolProgram) made by the build", "Result: no errors"]),
        ("a file no name calls for", lambda p: write(os.path.join(p, "readme.txt"), b"x"), "build", 0,
         ["warning  readme.txt is in the package, but no name calls for it"]),
        ("a driver that is no image", own_file("DriverFile", b"not a driver\n"), "build", 1,
         ["acme56.sys (DriverFile) is not an executable image"]),
        ("a program as the NT 5 driver", own_file("Driver50File", lambda: read(args.tool)), "build", 1,
         ["acme56w2k.sys (Driver50File) has subsystem 2, not native"]),
        ("a driver as the tool", own_file("ToolProgram", lambda: read(args.driver)), "build", 1,
         ["acmetool.exe (ToolProgram) has subsystem 1, not a Windows program's"]),
        ("a picture the program draws", picture(made_picture), "build", 0,
         ["setup.bmp: the program draws it (drawn: 200 x 150 pixels)"]),
        ("a cut-off picture", picture(lambda: made_picture()[:1000]), "build", 1,
         ["setup.bmp will be refused", "file size of 30118 bytes, the file has 1000"]),
        ("a picture that is no bitmap", picture(lambda: b"\x89PNG\r\n\x1a\n" + bytes(100)), "build", 1,
         ["setup.bmp will be refused", "does not start with \"BM\""]),
        ("a backslash in the manufacturer", names(Manufacturer="Acme\\Communications"), "build", 1,
         ["Manufacturer \"Acme\\Communications\" holds '\\\\', which Windows forbids"]),
        ("a country that is a word", names(CountryCode="France"), "build", 1,
         ["CountryCode \"France\" is not a decimal number: the program writes the number its "
          "leading digits give, 0"]),
        ("a shortcut without .lnk", names(ShortcutFile="Acme Modem Tool"), "build", 1,
         ["ShortcutFile \"Acme Modem Tool\" does not end in \".lnk\""]),
        ("an INF country that is no number", inf(CurrentCountry="44a"), "build", 1,
         ["CurrentCountry \"44a\" is not a decimal number: the program writes the number its "
          "leading digits give, 44"]),
        ("a comment after the INF's country", inf(CurrentCountry="33 ; France"), "build", 1,
         ["CurrentCountry \"33 ; France\" is not a decimal number", "give, 33 (the profile "
          "reader keeps a comment after a value as part of it)"]),
        ("an INF country other than the built-in one", inf(CurrentCountry="49"), "build", 0,
         ["warning  acme56.inf line 53: CurrentCountry 49 differs from the built-in CountryCode "
          "44: a first installation writes 49, a reinstallation 44"]),
        ("an INF modem name other than package.ini's", inf(ModemName='"Acme 56K Modem"'), "build", 0,
         ["warning  acme56.inf line 54: ModemName \"Acme 56K Modem\" differs from package.ini's "
          "ModemName \"Acme 56K Voice Modem\""]),
        ("an INF maker other than package.ini's", inf(Oem="Acme Ltd"), "build", 0,
         ["warning  acme56.inf line 55: Oem \"Acme Ltd\" differs from package.ini's Manufacturer"]),
        ("an INF saved as UTF-8", utf8_inf(b""), "build", 1,
         ["ERROR    acme56.inf line 55 (Oem) is UTF-8 text, but the program reads the INF as "
          "Windows-1252: \"Oem = \"Zéphyr & Fils Télécom\"\" is shown as \"Oem = \"ZÃ©phyr & Fils "
          "TÃ©lÃ©com\"\"", "save acme56.inf as Windows-1252, e.g. with iconv -f UTF-8 -t WINDOWS-1252"]),
        ("an INF saved as UTF-8 with a byte-order mark", utf8_inf(b"\xef\xbb\xbf"), "build", 1,
         ["ERROR    acme56.inf line 55 (Oem) is UTF-8 text (the file starts with a UTF-8 "
          "byte-order mark, bytes EF BB BF), but the program reads", "is shown as \"Oem = "
          "\"ZÃ©phyr", "Wine takes the mark and reads the file as UTF-8"]),
        ("a byte-order mark before a [Strings] heading on line 1", marked_strings_first, "build", 1,
         ["ERROR    acme56.inf line 1 starts with a UTF-8 byte-order mark, which the profile "
          "reader takes as the text \"ï»¿\": \"ï»¿[Strings]\" heads no section, so the [Strings] "
          "values below it are not read", "note     Oem is not given"]),
        ("a quoted INF value at the end of the program's room", inf(ModemName='"' + "M" * 99 + '"'),
         "build", 1,
         [f"ERROR    acme56.inf line 54: ModemName \"{'M' * 99}\" has 99 characters in quotation "
          "marks and arrives as its first 98", "keep it to 98 characters"]),
        ("an INF modem name whose title is wider than the window",
         inf(ModemName='"Acme VoiceLine 56K Voice, Data and Fax Modem for NT"'), "build", 0,
         ["warning  \"Acme VoiceLine 56K Voice, Data and Fax Modem for NT Installation Program\" is "
          "wider than the background window", "a shorter ModemName (acme56.inf line 54 (ModemName))"]),
        ("a tool's path past 259 characters",
         both(inf(Oem='"' + "A" * 90 + '"', ModemName='"' + "M" * 90 + '"'),
              names(ToolProgram="t" * 95 + ".exe")), "build", 1,
         ["ERROR    the path of the tool's copy (and the shortcut's target), \"C:\\Program Files\\"
          + "A" * 90 + "\\", "has 298 characters, 39 more than the 259 a path holds (C:\\WINNT "
          "assumed): the installation fails at that copy (\"Failed to copy modem system files\"); "
          "shorten acme56.inf line 55 (Oem), acme56.inf line 54 (ModemName), package.ini line 15 "
          "(ToolProgram) by 39 characters in all"]),
        ("a manufacturer that ends in a dot", names(Manufacturer="Müller e.K."), "build", 1,
         ["Manufacturer \"Müller e.K.\" ends in a dot, which Windows drops from a file or folder "
          "name: write it without the final dot (\"Müller e.K\")"]),
        ("a double quotation mark in the INF's modem name", inf(ModemName='"Acme 56K "Voice" Modem"'),
         "build", 1, ["ModemName \"Acme 56K \"Voice\" Modem\" holds '\"', which Windows forbids"]),
        ("an INF modem name that climbs out of its folder", inf(ModemName="..\\..\\..\\WINNT"), "build", 1,
         ["ModemName \"..\\..\\..\\WINNT\" holds '\\\\'"]),
        ("an INF maker that is a folder reference", inf(Oem=".."), "build", 1,
         ["Oem \"..\" is a directory reference"]),
        ("an empty INF maker", inf(Oem=""), "build", 1, ["Oem \"\" is empty"]),
        ("an empty INF service name", inf(ServiceName=""), "build", 1, ["ServiceName \"\" is empty"]),
        ("an INF service name with a separator", inf(ServiceName="acme\\56"), "build", 1,
         ["ServiceName \"acme\\56\" holds a path separator"]),
        ("an INF service name of its own", inf(ServiceName="acmemdm"), "build", 1,
         ["ServiceName \"acmemdm\" differs from the built-in \"acme56\"",
          "removes nothing of this installation"]),
        ("an INF name over 99 characters", inf(Oem="A" * 120), "build", 1,
         ["has 120 characters; the program reads only the first 99"]),
    ]
    # Rows that only a run shows: the laid-out sample package changed after
    # its build (what a package copied by hand, or changed after its checks,
    # would hold).
    def layout_inf(**values):
        return lambda layout: [set_key(os.path.join(layout, "Mdmqiv40.inf"), k, v, "cp1252")
                               for k, v in values.items()]
    rehearsal_rows = [
        ("a laid-out package that lost a driver",
         lambda layout: os.remove(os.path.join(layout, "qiv50.sys")), 1,
         ["ERROR    the first installation did not end with \"Modem Installed\""]),
        ("a laid-out INF with a service name of its own", layout_inf(ServiceName="qivx"), 1,
         ["ERROR    the uninstallation through the entry left registry, services behind",
          "+ HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\qivx"]),
    ]

    with tempfile.TemporaryDirectory() as tmp:
        for number, (label, change, where, status, texts) in enumerate(table):
            package = base_copy(tmp, f"row{number}")
            change(package)
            if where == "configure":
                expect(f"{where}: {label}", run("configure", package, "--rc", os.path.join(tmp, "x.rc"),
                                                "--cmake", os.path.join(tmp, "x.cmake")), status, texts)
            # The rehearsal's checks (and, for the build's rows, the build's)
            # give the same message.
            expect(f"{where}, as the rehearsal shows it: {label}",
                   run("check", package, *picture_check), status, texts)

        for number, (label, change, status, texts) in enumerate(rehearsal_rows):
            layout = os.path.join(tmp, f"layout{number}")
            shutil.copytree(args.layout, layout)
            change(layout)
            build = os.path.join(tmp, f"rehearsal{number}")
            os.makedirs(build)
            expect(f"rehearsal: {label}",
                   run("rehearse", SAMPLE, "--build", build, "--winsim", args.winsim,
                       "--layout", layout, *picture_check), status, texts)

        # Quotation marks and backslashes reach the string table as given.
        if args.windres:
            package = base_copy(tmp, "quoted")
            names(WindowTitle='Acme "56K" \\ Setup')(package)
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
            found = os.path.exists(res) and 'Acme "56K" \\ Setup'.encode("utf-16-le") in read(res)
            expect("a quotation mark and a backslash in a name reach the string table", result,
                   0, [] if found else ["(the text in the compiled string table)"])

        # The build itself: its configure step stops on a bad description,
        # and its package checks stop it at an error with the same message.
        if args.cmake:
            package = base_copy(tmp, "configure")
            names(ShortcutFile=None)(package)
            result = subprocess.run([args.cmake, "-S", ROOT, "-B", os.path.join(tmp, "build"),
                                     f"-DSETUP_PACKAGE={package}"], capture_output=True, text=True)
            expect("the configure step stops on a missing key", result, 1,
                   ["The package description is not usable", "lacks the key ShortcutFile"])
            built = [row for row in table if row[2] == "build" and row[0] in (
                "a driver not in the package", "a cut-off picture", "a backslash in the manufacturer",
                "an INF maker other than package.ini's")]
            for number, (label, change, where, status, texts) in enumerate(built):
                package = base_copy(tmp, f"built{number}")
                change(package)
                build = os.path.join(tmp, f"build{number}")
                result = subprocess.run(
                    [args.cmake, "-S", ROOT, "-B", build, f"-DSETUP_PACKAGE={package}",
                     f"-DCMAKE_TOOLCHAIN_FILE={ROOT}/cmake/toolchain-nt4.cmake",
                     f"-DSETUP_PICTURE_CHECK={args.picture_check}"], capture_output=True, text=True)
                if result.returncode == 0:
                    result = subprocess.run([args.cmake, "--build", build, "--target",
                                             "setup_package_checks"], capture_output=True, text=True)
                expect(f"the build {'stops' if status else 'goes on'}: {label}", result,
                       2 if status else 0, texts)
            # The checks run again when the directory changes: a file added
            # is warned about in package-checks.txt, and its warning goes
            # with it (the last build above went on).
            checks = os.path.join(build, "package-checks.txt")
            extra = os.path.join(package, "readme.txt")
            seen = []
            for present in (True, False):
                if present:
                    write(extra, b"x")
                else:
                    os.remove(extra)
                result = subprocess.run([args.cmake, "--build", build, "--target",
                                         "setup_package_checks"], capture_output=True, text=True)
                seen.append(os.path.exists(checks) and b"readme.txt is in the package" in read(checks))
            expect("the checks run again when a file comes and goes", result, 0,
                   [] if seen == [True, False] else
                   [f"(readme.txt's warning in package-checks.txt while it is there only: {seen})"])

    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
