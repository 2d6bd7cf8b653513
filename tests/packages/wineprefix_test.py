#!/usr/bin/env python3
"""tools/wineprefix.py on a prefix written here in Wine's own registry
format: each escape and kind of value read back to the text and data the
program wrote, a key that only holds keys still there, the services and
the files of drive C in Windows paths."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import wineprefix  # noqa: E402

SYSTEM_REG = r'''WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win32

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Z\xe9phyr & Fils T\xe9l\x00e9com] 1797837157
#time=1dd911aa8e648ca
"DisplayName"="Z\xe9phyr 56K \x00dcberall \x2013 Voix & Fax"
"UninstallString"="\"C:\\Program Files\\Z\xe9phyr\\setup.exe\" -u"
@="default"

[System\\CurrentControlSet\\Services\\zephyr56] 1797837157
"ErrorControl"=dword:00000001
"ImagePath"=str(2):"%SystemRoot%\\drivers\\z.sys"
"Tabbed"="a\tb\042c\[d\]"
"Type"=dword:00000001
"Wide"=hex(2):43,00,3a,00,5c,00,e9,00,00,00
"Multi"=str(7):"one\0two\0"
"Raw"=hex:01,02,\
  ff
'''

# What 'wine reg export' writes (as UTF-16): key names in full, unescaped.
EXPORT = '''Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\zephyr56\\Parameters]
"DeviceDesc"="Zéphyr 56K Überall – Voix & Fax"
"Path"="C:\\\\windows\\\\x.sys"
"CurrentCountry"=dword:00000021
'''
TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "wineprefix.py")


def main():
    failures = 0

    def expect(label, got, wanted):
        nonlocal failures
        if got != wanted:
            failures += 1
            print(f"FAIL {label}: {got!r}, not {wanted!r}")
        else:
            print(f"ok   {label}")

    with tempfile.TemporaryDirectory() as prefix:
        with open(os.path.join(prefix, "system.reg"), "w", encoding="utf-8") as f:
            f.write(SYSTEM_REG)
        folder = os.path.join(prefix, "drive_c", "Program Files", "Zéphyr")
        os.makedirs(folder)
        with open(os.path.join(folder, "setup.exe"), "wb") as f:
            f.write(b"MZ")
        state = wineprefix.read_state(prefix, stop=False)
        # A name that is not UTF-8, a file nobody may write, a hidden and
        # system file as Wine marks one.
        odd = os.path.join(os.fsencode(prefix), b"drive_c", b"caf\xe9.txt")
        open(odd, "wb").close()
        os.chmod(odd, 0o444)
        marked = os.path.join(folder, "marked.sys")
        open(marked, "wb").close()
        try:
            os.setxattr(marked, "user.DOSATTRIB", b"0x6")
            xattr = True
        except OSError:
            xattr = False
        shown = subprocess.run([sys.executable, TOOL, "show", prefix, "--no-stop"],
                               capture_output=True)
        export = os.path.join(prefix, "export.reg")
        with open(export, "wb") as f:
            f.write(EXPORT.replace("\n", "\r\n").encode("utf-16"))
        exported = wineprefix.read_export(export)

    keys = {k["key"]: {v["name"]: (v["type"], v["data"]) for v in k["values"]}
            for k in state["registry"]}
    entry = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" \
            "Zéphyr & Fils Télécom"
    service = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\zephyr56"
    expect("a key name with \\x escapes of both lengths", entry in keys, True)
    expect("a string with \\x escapes", keys.get(entry, {}).get("DisplayName"),
           ("REG_SZ", "Zéphyr 56K Überall – Voix & Fax"))
    expect("escaped quotation marks and backslashes", keys.get(entry, {}).get("UninstallString"),
           ("REG_SZ", '"C:\\Program Files\\Zéphyr\\setup.exe" -u'))
    expect("the default value", keys.get(entry, {}).get(""), ("REG_SZ", "default"))
    values = keys.get(service, {})
    expect("a number", values.get("Type"), ("REG_DWORD", 1))
    expect("an expandable string", values.get("ImagePath"),
           ("REG_EXPAND_SZ", "%SystemRoot%\\drivers\\z.sys"))
    expect("\\t, octal and escaped brackets", values.get("Tabbed"), ("REG_SZ", 'a\tb"c[d]'))
    expect("an expandable string as UTF-16 bytes", values.get("Wide"), ("REG_EXPAND_SZ", "C:\\é"))
    expect("a list of strings", values.get("Multi"), ("REG_MULTI_SZ", ["one", "two"]))
    expect("bytes over two lines", values.get("Raw"), ("REG_BINARY", "0102ff"))
    expect("a key that only holds keys",
           "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services" in keys, True)
    expect("the service", [(s["name"], s["type"], s["image_path"]) for s in state["services"]],
           [("zephyr56", 1, "%SystemRoot%\\drivers\\z.sys")])
    expect("the files of drive C", [(f["path"], f["directory"], f["size"]) for f in state["files"]],
           [("C:\\Program Files", True, 0), ("C:\\Program Files\\Zéphyr", True, 0),
            ("C:\\Program Files\\Zéphyr\\setup.exe", False, 2)])
    expect("a service's run state is unknown from the registry",
           [s["running"] for s in state["services"]], [None])
    expect("the show command with a name that is not UTF-8", shown.returncode, 0)
    files = {}
    try:
        files = {f["path"]: f for f in json.loads(shown.stdout.decode("utf-8"))["files"]}
    except ValueError as error:
        expect("the show command's JSON", str(error), "")
    expect("the name's byte kept as an escape", "C:\\caf\udce9.txt" in files, True)
    expect("a file nobody may write", files.get("C:\\caf\udce9.txt", {}).get("attributes"),
           "R--A")
    expect("a folder", files.get("C:\\Program Files", {}).get("attributes"), "----")
    if xattr:
        expect("hidden and system as Wine keeps them",
               files.get("C:\\Program Files\\Zéphyr\\marked.sys", {}).get("attributes"), "-HSA")
    expect("an export's key in full", [k["key"] for k in exported],
           ["HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\zephyr56\\Parameters"])
    expect("an export's values, every letter kept",
           [(v["name"], v["type"], v["data"]) for v in exported[0]["values"]] if exported else [],
           [("DeviceDesc", "REG_SZ", "Zéphyr 56K Überall – Voix & Fax"),
            ("Path", "REG_SZ", "C:\\windows\\x.sys"), ("CurrentCountry", "REG_DWORD", 33)])
    print(f"{failures} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
