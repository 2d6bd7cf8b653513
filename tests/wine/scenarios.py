"""The Wine scenarios as a table: each names its machine (which package,
installed or not, which faults), the runs of the program on it with the
windows each answers and how, and what each run must show and leave.

Texts in a row may name the package's names in braces, filled in when the
check is made: the names of package.ini's [Names] as the program's string
table holds them, with the INF's [Strings] in their place where the
program reads them on a first installation (ModemName, Manufacturer from
Oem, CountryCode from CurrentCountry, ServiceName), and the places made of
them: {ServiceKey}, {UninstallKey}, {ProgramDir}, {LinkFolder}, {LinkFile},
{Drivers}, {Inf}, {Country} (the country as Wine's reg prints a DWORD).
{builtin[NAME]} is a built-in name, {sample[NAME]} one of the sample
package's.

Not shown under Wine: a background window that cannot be created. The
window is the program's own, of its own class; making that one creation
fail would take code of ours inside the program's process (a system-wide
hook that refuses the window, say), and the run would then show the hook
rather than the program on the system. The host tests show that run with
winsim's fault switch.
"""
import os
import re
import subprocess
import sys
from dataclasses import dataclass

from checks import (absent, calls, copied, empty, exists, in_order, key, kind, link,
                    logged, read_only, returns, service, value, window)
from machines import LONG_DEVICE_DESC
from program import CLOSE_BOX, OK, Window

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import package as package_tool  # noqa: E402


@dataclass
class Run:
    """One start of the program: name names its log (OUT/SCENARIO-NAME.log)
    and its host run; entry: started as the uninstall entry's command, from
    the program directory; host_answers: the same answers for the host
    program on winsim (WINSIM_ANSWERS); checks: made once it has ended;
    title: a line after the run in a scenario of several runs."""
    name: str
    windows: tuple
    exit_code: int
    host_answers: str
    checks: tuple = ()
    entry: bool = False
    exit_wait: int = 30
    title: str = ""


@dataclass
class Scenario:
    """package: "sample" (--package), "package2" (--package2) or
    "zephyr" (packages/zephyr);
    installed: starts from a copy of the machine that the first
    installation of its package left (the scenario INSTALLS names); faults: of machines.FAULTS; unchanged: the machine must be as it
    was before the runs, and no run may call a function that changes it;
    wine: False for a scenario that runs nothing."""
    name: str
    doc: str
    runs: tuple = ()
    package: str = "sample"
    installed: bool = False
    faults: tuple = ()
    unchanged: bool = False
    checks: tuple = ()
    wine: bool = True


class Names(dict):
    def fill(self, item):
        if isinstance(item, str):
            return item.format_map(self)
        if isinstance(item, tuple):
            return tuple(self.fill(i) for i in item)
        return item


def names_of(package_dir, layout, sample=None):
    """The names a first installation of the package uses: package.ini's,
    with the INF's [Strings] (the layout's copy, which the program reads)
    in their place where the program reads them."""
    builtin, _ = package_tool.read_description(package_dir)
    names = Names(builtin)
    inf = os.path.join(layout, builtin["DriverInf"])
    if os.path.isfile(inf):
        with open(inf, "rb") as f:
            content = f.read().decode("cp1252", errors="replace")
        for inf_key, field in package_tool.INF_VALUES:
            found = package_tool.read_inf_value(content, "Strings", inf_key)
            if found is not None:
                names[field] = found
    names.update(places(names))
    names["Package"] = layout
    names["builtin"] = Names(builtin, **places(builtin))
    names["sample"] = sample if sample is not None else names["builtin"]
    return names


def places(n):
    start_menu = "C:\\windows\\Profiles\\All Users\\Start Menu\\Programs"
    return {
        "ServiceKey": f"HKLM\\SYSTEM\\CurrentControlSet\\Services\\{n['ServiceName']}",
        "UninstallKey": f"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{n['Manufacturer']}",
        "ProgramDir": f"C:\\Program Files\\{n['Manufacturer']}\\{n['ModemName']}",
        "LinkFolder": f"{start_menu}\\{n['Manufacturer']}",
        "LinkFile": f"{start_menu}\\{n['Manufacturer']}\\{n['ShortcutFile']}",
        "Drivers": "C:\\windows\\system32\\drivers",
        "Inf": "C:\\windows\\inf",
        "Country": f"0x{int(n['CountryCode']):x}",
        "StuckImage": "C:\\windows\\system32\\drivers\\qivstuck.sys",
    }


# The calls that change the machine.
CHANGING_CALLS = ["kernel32.CopyFileA", "advapi32.RegSetValueExA", "advapi32.RegDeleteKeyA",
                  "advapi32.CreateServiceA", "advapi32.StartServiceA", "advapi32.ControlService",
                  "advapi32.DeleteService", "kernel32.CreateProcessA"]


@kind
def builtin_names_unused(env):
    """Where the INF's names differ from the built-in ones, nothing was made
    under the built-in ones."""
    n, b = env.names, env.names["builtin"]
    out = []
    if b["ProgramDir"] != n["ProgramDir"]:
        out.append((not os.path.lexists(env.machine.path(b["ProgramDir"])),
                    f"the INF's names won: no {b['ProgramDir']}"))
    if b["UninstallKey"] != n["UninstallKey"]:
        out.append((not env.machine.key_exists(b["UninstallKey"]),
                    f"the INF's names won: no key {b['UninstallKey']}"))
    return out


@kind
def not_under_sample_names(env, path, own, what):
    """Nothing at path, made of the sample package's names, where the
    package's own names make another path (own): a package of the
    sample's names, the sample rehearsed, has no such check."""
    if path.lower() == own.lower():
        return []
    return [(not os.path.lexists(env.machine.path(path)),
             f"nothing under the sample package's names: {what} {path}")]


@kind
def images(env, package):
    """The package's images fit NT 4.0: PE32 i386, GUI 4.0, imports, size."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    checker = [sys.executable, os.path.join(root, "tools", "check_imports.py"),
               "--allowed", os.path.join(root, "tools", "nt4-imports.txt")]
    n = env.names
    steps = [["--max-size", "22528", "--list", os.path.join(package, n["SetupProgram"])],
             [os.path.join(package, n["ToolProgram"])],
             ["--kind", "driver", "--returns-success", os.path.join(package, n["DriverFile"]),
              os.path.join(package, n["Driver50File"])]]
    log = os.path.join(env.ctx.out, "images.log")
    with open(log, "w") as f:
        ok = all(subprocess.run(checker + s, stdout=f, stderr=subprocess.STDOUT).returncode == 0
                 for s in steps)
    with open(log) as f:
        text = f.read()
    if not ok:
        for line in text.splitlines():
            if "FAULT" in line:
                env.ctx.log(line)
        return ok, f"image check (see {log})"
    first = text.splitlines()[0] if text else ""
    return ok, f"images fit NT 4.0 ({first.split(': ', 1)[-1]})"


# ------------------------------------------------------- the windows, named

def install_question(answer, result):
    return Window("Install Modem?", answer, result, "Do you wish to install The\n{ModemName}?",
                  "00000024")


def uninstall_question(answer, result, wait=60, while_open=()):
    return Window("Uninstall Modem?", answer, result, "Do you wish to Uninstall The\n{ModemName}?",
                  "00000124", wait, while_open)


def reinstall_question(answer, result):
    return Window("Reinstall Modem?", answer, result, "Do you wish to Reinstall The\n{ModemName}?",
                  "00000124", 30)


def uninstall_notice(while_open=()):
    return Window("Modem uninstall", OK, "1",
                  "You may remove the\n{ModemName}\nmodem from the modem control panel\nif it is there.",
                  "00040040", 60, while_open)


def installed_notice(while_open=()):
    return Window("Modem Installed", OK, "1", "Modem installed", "00000000", 120, while_open)


def not_installed_notice(while_open=(), wait=30):
    return Window("Modem not installed", OK, "1", "Modem not succesfully installed", "00000000",
                  wait, while_open)


# The already-installed dialog. The focus starts on Cancel; Tab moves it to
# Uninstall, a second Tab to Reinstall, space presses the focused button.
def dialog(answer, result, while_open=()):
    return Window("Modem Already Installed", answer, result, wait=60, while_open=while_open,
                  dialog=True)


UNINSTALL = ("Tab", "space")
REINSTALL = ("Tab", "Tab", "space")

# The registry and the service of an installation, read while the closing
# notice is open (Wine's server writes the registry only when it ends, and
# the service runs as long as the session does).
INSTALLED_STATE = (
    value("{ServiceKey}\\Parameters", "DeviceDesc", "REG_SZ {ModemName}"),
    value("{ServiceKey}\\Parameters", "Mfg", "REG_SZ {Manufacturer}"),
    value("{ServiceKey}\\Parameters", "CurrentCountry", "REG_DWORD {Country}"),
    value("{UninstallKey}", "DisplayName", "REG_SZ {ModemName}"),
    value("{UninstallKey}", "UninstallString", 'REG_SZ "{ProgramDir}\\{SetupProgram}" -u'),
    value("{ServiceKey}", "Type", "REG_DWORD 0x1"),
    value("{ServiceKey}", "Start", "REG_DWORD 0x2"),
    value("{ServiceKey}", "ErrorControl", "REG_DWORD 0x1"),
    value("{ServiceKey}", "Group", "REG_SZ PCI Configuration"),
    value("{ServiceKey}", "ImagePath", "REG_SZ {Drivers}\\{DriverFile}"),
    service("{ServiceName}", "4"),
)
# The files of an installation and its link.
INSTALLED_FILES = (
    copied("C:\\pkg\\{DriverFile}", "{Drivers}\\{DriverFile}"),
    copied("C:\\pkg\\{DriverInf}", "{Inf}\\{DriverInf}"),
    copied("C:\\pkg\\{Driver50File}", "{Drivers}\\{Driver50File}"),
    copied("C:\\pkg\\{Driver50Inf}", "{Inf}\\{Driver50Inf}"),
    copied("C:\\pkg\\{CatalogFile}", "{Drivers}\\{CatalogFile}"),
    copied("C:\\pkg\\{SetupProgram}", "{ProgramDir}\\{SetupProgram}"),
    copied("C:\\pkg\\{ToolProgram}", "{ProgramDir}\\{ToolProgram}"),
)
LINK = link("{LinkFile}", "{ProgramDir}\\{ToolProgram}", "{ToolProgram}")
ADD_MODEM_PANEL = logged('rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems,noui add"',
                         "the modem control panel was opened in its add-modem mode")
MODEM_PANEL = logged('rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems"',
                     "the modem control panel was opened")
# What an uninstallation leaves: no service, entry or link; the files stay.
UNINSTALLED = (
    service("{ServiceName}", ""),
    key("{ServiceKey}", False, "the service key is gone"),
    key("{UninstallKey}", False, "the uninstall entry is gone"),
    absent("{LinkFile}", "the link is gone"),
    absent("{LinkFolder}", "the link's folder is gone"),
)
NO_BACKGROUND = window("{WindowTitle}", False, "no background window in uninstall mode")

FIRST_INSTALLATION = Run(
    "setup", (install_question(("y",), "6"), installed_notice(INSTALLED_STATE)), 0,
    "Yes,close,OK", (ADD_MODEM_PANEL,) + INSTALLED_FILES + (LINK,))


# The uninstallation with its notice and the control panel ends before
# the installation starts.
REINSTALLATION = Run(
    "setup", (dialog(REINSTALL, "000003e9"), reinstall_question(("y",), "6"),
              uninstall_notice(),
              installed_notice((
                  service("{ServiceName}", "4", "the service {ServiceName} runs again"),
                  value("{UninstallKey}", "DisplayName", "REG_SZ {ModemName}")))), 0,
    "Reinstall,Yes,OK,close,close,OK",
    (in_order("the uninstallation (control panel, then the entry deleted) ended "
              "before the first copy",
              ("kernel32.CreateProcessA", 'modem.cpl,Modems"', "first"),
              ("advapi32.RegDeleteKeyA", 'Uninstall\\\\{Manufacturer}"', "last"),
              ("kernel32.CopyFileA", "", "first")),
     LINK))

# The command of the uninstall entry: "SETUP" -u from the program
# directory, as the list of removable programs starts it.
ENTRY_UNINSTALLATION = Run(
    "setup", (uninstall_question(("y",), "6", while_open=(NO_BACKGROUND,)),
              uninstall_notice()), 1, "Yes,OK,close",
    (MODEM_PANEL,) + UNINSTALLED +
    (exists("{Drivers}\\{DriverFile}", "the copied files stay: the driver"),
     exists("{ProgramDir}\\{ToolProgram}", "the copied files stay: the tool")),
    entry=True, exit_wait=60)

# A second start on the installed machine: the dialog ended by its Cancel
# button, where the focus starts.
SECOND_START = Run("setup", (dialog(("space",), "00000002"),), 0, "Cancel")


def installed_under_own_names(*checks):
    """The runs of a first installation of a package of its own: the first
    installation's checks, then that nothing came under the sample
    package's names (its program directory, CHECKS) and that the program
    used none of its built-in names."""
    return (Run(FIRST_INSTALLATION.name, FIRST_INSTALLATION.windows, 0,
                FIRST_INSTALLATION.host_answers, FIRST_INSTALLATION.checks + (
                    not_under_sample_names("C:\\Program Files\\{sample[Manufacturer]}",
                                           "C:\\Program Files\\{Manufacturer}",
                                           "no program directory"),)
                + checks + (builtin_names_unused(),)),)


SCENARIOS = [
    Scenario("images", "the package's images fit NT 4.0 (no Wine)",
             checks=(images("{Package}"),), wine=False),

    Scenario("version", "Wine's own version, not NT 4.0: the refusal, nothing else",
             faults=("version",), runs=(Run(
                 "setup", (Window("Application Error", OK, "1",
                                  "This application is for Windows NT4 only", "00000010"),), 0,
                 "OK", (absent("C:\\Program Files\\{Manufacturer}", "no program directory was made"),)),)),

    Scenario("decline", "not installed; No at the install question", runs=(Run(
        "setup", (Window("Install Modem?", ("n",), "7", "Do you wish to install The\n{ModemName}?",
                         "00000024", while_open=(
                             window("{WindowTitle}", True, "the background window is there"),)),), 0,
        "No", (exists("{ProgramDir}", "the program directory was made at start-up"),
               key("{ServiceKey}", False, "nothing installed: no service key"),
               absent("{Drivers}\\{DriverFile}", "nothing installed: no driver copied"))),)),

    Scenario("install", "not installed; Yes: files, registry, service, link, the control panel, "
             "\"Modem installed\"", runs=(FIRST_INSTALLATION,)),

    # The NT 5 driver is the third file to copy: the first two are copied,
    # the copy of the third fails and nothing after it happens.
    Scenario("copyfail", "not installed, a package without its NT 5 driver; Yes: the copy "
             "fails; its error box, then \"Modem not succesfully installed\"",
             faults=("no-nt5-driver",), runs=(Run(
                 "setup", (install_question(("y",), "6"),
                           Window("Modem Install Error", OK, "1", "Failed to copy modem system files",
                                  "00000010"),
                           not_installed_notice((
                               key("{ServiceKey}", False, "no service key while the notice is open"),
                               key("{UninstallKey}", False,
                                   "no uninstall entry while the notice is open")))), 0,
                 "Yes,OK,OK",
                 (returns("kernel32.CopyFileA", "00000001 00000001 00000000",
                          "three copies tried, the third failed"),
                  copied("C:\\pkg\\{DriverFile}", "{Drivers}\\{DriverFile}",
                         "{DriverFile} copied before the failure"),
                  copied("C:\\pkg\\{DriverInf}", "{Inf}\\{DriverInf}",
                         "{DriverInf} copied before the failure"),
                  absent("{Drivers}\\{Driver50File}", "no {Drivers}\\{Driver50File} after the failure"),
                  absent("{Inf}\\{Driver50Inf}", "no {Inf}\\{Driver50Inf} after the failure"),
                  absent("{Drivers}\\{CatalogFile}", "no {Drivers}\\{CatalogFile} after the failure"),
                  empty("{ProgramDir}", "no program copied to the program directory"),
                  calls("advapi32.RegSetValueExA", 0),
                  calls("advapi32.CreateServiceA", 0),
                  calls("kernel32.CreateProcessA", 0),
                  key("{ServiceKey}", False, "no service key"),
                  key("{UninstallKey}", False, "no uninstall entry"),
                  absent("{LinkFolder}", "no link and no link folder"))),)),

    Scenario("existing", "installed; the dialog's Uninstall, No: nothing changes",
             installed=True, unchanged=True, runs=(Run(
                 "setup", (dialog(UNINSTALL, "000003e8"), uninstall_question(("n",), "7", 30)), 0,
                 "Uninstall,No"),)),

    # While the notice is open the entry and the link are still there; once
    # the control panel has closed they are gone with the link's folder.
    Scenario("remove", "installed; the dialog's Uninstall, Yes: the service, the entry and the "
             "link go, the files stay; no closing notice", installed=True, runs=(Run(
                 "setup", (dialog(UNINSTALL, "000003e8"), uninstall_question(("y",), "6", 30),
                           uninstall_notice((
                               key("{UninstallKey}", True,
                                   "the uninstall entry is still there while the notice is open"),
                               exists("{LinkFile}",
                                      "the link is still there while the notice is open")))), 0,
                 "Uninstall,Yes,OK,close",
                 (calls("advapi32.ControlService", 1, "the service was asked to stop once"),
                  calls("advapi32.DeleteService", 1, "the service was deleted once"),
                  MODEM_PANEL,
                  calls("kernel32.CopyFileA", 0, "nothing was copied"),
                  calls("advapi32.CreateServiceA", 0, "nothing was installed"))
                 + UNINSTALLED +
                 (exists("{Drivers}\\{DriverFile}", "the copied files stay: the driver"),
                  exists("{Inf}\\{DriverInf}", "the copied files stay: the INF"),
                  exists("{ProgramDir}\\{SetupProgram}", "the copied files stay: the setup program"),
                  exists("{ProgramDir}\\{ToolProgram}", "the copied files stay: the tool")),
                 exit_wait=60),)),

    Scenario("keep", "installed; the dialog's Reinstall, No: nothing changes",
             installed=True, unchanged=True, runs=(Run(
                 "setup", (dialog(REINSTALL, "000003e9"), reinstall_question(("n",), "7")), 0,
                 "Reinstall,No"),)),

    Scenario("reinstall", "installed; Reinstall, Yes: uninstalled, installed again, "
             "\"Modem installed\"", installed=True, runs=(REINSTALLATION,)),

    # The service runs a driver image without an unload routine
    # (tests/wine/stuck_driver.c). The stop request leaves it running and
    # the service marked for deletion; the files and registry values are
    # written, the new service cannot be created ("Modem service not
    # created", with the system's text).
    Scenario("stuck", "installed, with a driver that refuses to stop; Reinstall, Yes: the new "
             "service cannot be created, \"Modem not succesfully installed\"",
             installed=True, faults=("stuck",), runs=(Run(
                 "setup", (dialog(REINSTALL, "000003e9", (
                               service("{ServiceName}", "4",
                                       "the service runs the driver that refuses to stop"),
                               value("{ServiceKey}", "ImagePath", "REG_SZ {StuckImage}"))),
                           reinstall_question(("y",), "6"),
                           uninstall_notice((service("{ServiceName}", "4",
                                                     "the driver still runs after the stop request"),)),
                           Window("Modem service not created", OK, "1",
                                  re.compile("marked for delet", re.I), "00000010"),
                           not_installed_notice((
                               service("{ServiceName}", "4", "the old service still runs"),
                               key("{ServiceKey}", True, "its key stays while it runs"),
                               value("{ServiceKey}\\Parameters", "DeviceDesc", "REG_SZ {ModemName}"),
                               value("{UninstallKey}", "DisplayName", "REG_SZ {ModemName}"),
                               absent("{LinkFile}", "no link: the installation stopped before it")))),
                 0, "Reinstall,Yes,OK,close,OK,OK",
                 (returns("kernel32.CopyFileA", " ".join(["00000001"] * 7), "all seven files copied"),
                  returns("advapi32.CreateServiceA", "00000000", "the creation of the service failed"),
                  calls("advapi32.StartServiceA", 0, "no start was tried"))),)),

    # The dialog ended without a choice, one run for each way, on one
    # machine: by its Cancel button (the focus starts there) and by Escape.
    Scenario("cancel", "installed; the dialog ended by Cancel, then by Escape: nothing changes",
             installed=True, unchanged=True, runs=(
                 Run("cancel-button", (dialog(("space",), "00000002"),), 0, "Cancel",
                     title="-- the dialog ended by: cancel-button"),
                 Run("escape", (dialog(("Escape",), "00000002"),), 0, "Escape",
                     title="-- the dialog ended by: escape"))),

    # By its close box (IDCANCEL), and by Enter: NT 4.0 presses the focused
    # button, Cancel; Wine's Return sends the dialog the standard OK command
    # (IDOK), which ends it too.
    Scenario("close", "installed; the dialog ended by its close box, then by Enter (under Wine "
             "the standard OK command): nothing changes",
             installed=True, unchanged=True, runs=(
                 Run("close-box", (dialog(CLOSE_BOX, "00000002"),), 0, "close",
                     title="-- the dialog ended by: close-box"),
                 Run("enter", (dialog(("Return",), "00000001"),), 0, "Enter",
                     title="-- the dialog ended by: enter"))),

    Scenario("uninstall", "installed; the entry's command (\"installer.exe\" -u), Yes",
             installed=True, runs=(ENTRY_UNINSTALLATION,)),

    # Enter presses the question's default button, No.
    Scenario("uninstall_no", "installed; the entry's command, No; again with Enter (the "
             "question's default is No): nothing changes",
             installed=True, unchanged=True, runs=tuple(
                 Run(f"key-{k}", (uninstall_question((k,), "7", while_open=(NO_BACKGROUND,)),), 1,
                     answers, entry=True, title=f"-- the question answered with the key {k}")
                 for k, answers in (("n", "No"), ("Return", "Enter")))),

    Scenario("package2", "a second package with names of its own (--package2), not installed; "
             "Yes: its files, registry values, service and link under its names (the INF's, "
             "where the program reads them), \"Modem installed\"",
             package="package2", runs=installed_under_own_names(
                 not_under_sample_names("{Drivers}\\{sample[DriverFile]}",
                                        "{Drivers}\\{DriverFile}", "no driver"))),
    # The rehearsal's runs of the second package after its first
    # installation (package2), each on a copy of the machine that one left.
    Scenario("package2_second", "installed (the second package); a second start, the dialog's "
             "Cancel: nothing changes", package="package2", installed=True, unchanged=True,
             runs=(SECOND_START,)),
    Scenario("package2_reinstall", "installed (the second package); Reinstall, Yes: uninstalled, "
             "installed again under its names, \"Modem installed\"", package="package2",
             installed=True, runs=(REINSTALLATION,)),
    Scenario("package2_uninstall", "installed (the second package); the entry's command (its "
             "setup program's own name, -u), Yes", package="package2", installed=True,
             runs=(ENTRY_UNINSTALLATION,)),
    # The same first installation with names in Windows-1252 beyond ASCII
    # (packages/zephyr: accents, an umlaut, an en dash, an ampersand; the
    # tool program's file name, Zéphyr-Meßgerät™.exe, an ß and a ™ too).
    Scenario("zephyr", "the package packages/zephyr, whose names hold letters of Windows-1252 "
             "beyond ASCII (é, Ü, an en dash; ß and ™ in its tool's file name), not installed; "
             "Yes: installed under those names",
             package="zephyr", runs=installed_under_own_names()),
]


# Paths no other scenario reaches: an INF whose section heading is written
# in lower case, an earlier installation's name too long for the program's
# room, a driver whose image is gone when the machine starts, and a package
# whose files are read-only.
SCENARIOS += [
    # The second package, whose INF's names differ from its built-in ones:
    # its [Strings] heading written [strings] is the same section.
    Scenario("strings_case", "package2 with its INF's section heading written [strings] (lower "
             "case), not installed; Yes: installed under the INF's names all the same",
             package="package2", faults=("lower-case-strings",),
             runs=installed_under_own_names()),

    # DeviceDesc of 100 characters: with its zero one byte more than the
    # program's room. The read fails, the built-in name stays, and the
    # reinstallation writes that name.
    Scenario("long_name", "installed, with a DeviceDesc of 100 characters (its room is 100 "
             "bytes with the zero); Reinstall, Yes: the built-in name is asked, shown and "
             "written", installed=True, faults=("long-device-desc",), runs=(Run(
                 "setup", (dialog(REINSTALL, "000003e9", (
                               value("{ServiceKey}\\Parameters", "DeviceDesc",
                                     "REG_SZ " + LONG_DEVICE_DESC),)),
                           reinstall_question(("y",), "6"),
                           uninstall_notice(),
                           installed_notice((
                               value("{ServiceKey}\\Parameters", "DeviceDesc",
                                     "REG_SZ {ModemName}"),
                               value("{UninstallKey}", "DisplayName", "REG_SZ {ModemName}"),
                               service("{ServiceName}", "4", "the service runs again")))), 0,
                 "Reinstall,Yes,OK,close,close,OK", (LINK,)),)),

    # The driver's image deleted before the machine starts: the service
    # does not start (stopped, state 1). The reinstallation's stop request
    # fails, the service is deleted all the same, the image copied again
    # and the new service started.
    Scenario("image_gone", "installed, the driver's image gone when the machine starts (the "
             "service stays stopped); Reinstall, Yes: copied, created and started anew",
             installed=True, faults=("image-gone",), runs=(Run(
                 "setup", (dialog(REINSTALL, "000003e9", (
                               service("{ServiceName}", "1",
                                       "the service did not start: its image is gone"),
                               absent("{Drivers}\\{DriverFile}", "the driver's image is gone"))),
                           reinstall_question(("y",), "6"),
                           uninstall_notice(),
                           installed_notice((
                               service("{ServiceName}", "4", "the new service runs"),))), 0,
                 "Reinstall,Yes,OK,close,close,OK",
                 (copied("C:\\pkg\\{DriverFile}", "{Drivers}\\{DriverFile}",
                         "the driver's image copied again"),
                  returns("advapi32.ControlService", "00000000",
                          "the stop request to the stopped service failed"),
                  returns("advapi32.StartServiceA", "00000001", "the new service started"),
                  LINK)),)),

    # Every file of the package read-only, as copied from a CD: the copies
    # take the attribute (the end state compares them), and the
    # installation is whole.
    Scenario("read_only", "not installed, the package's files read-only as from a CD; Yes: "
             "installed, the copies read-only like their sources",
             faults=("read-only-package",), runs=(Run(
                 FIRST_INSTALLATION.name, FIRST_INSTALLATION.windows, 0,
                 FIRST_INSTALLATION.host_answers,
                 FIRST_INSTALLATION.checks + (read_only("{Drivers}\\{DriverFile}", True),
                                              read_only("{ProgramDir}\\{ToolProgram}", True))),)),
]

# The packages built from a description for their scenarios, beside the
# sample: the scenario's package key and its folder under packages/
# (package2's may be given by --package2).
EXTRA_PACKAGES = {"package2": "acme", "zephyr": "zephyr"}

# The scenario of each package whose machine the scenarios marked installed
# start from: its first installation.
INSTALLS = {"sample": "install", "package2": "package2", "zephyr": "zephyr"}

# The rehearsal's four runs (tools/package.py REHEARSAL_RUNS, there on
# winsim) under Wine: the scenario of package2 that makes each.
REHEARSAL = {"first": "package2", "second": "package2_second", "reinstall": "package2_reinstall",
             "uninstall": "package2_uninstall"}

BY_NAME = {s.name: s for s in SCENARIOS}
# The order they are started in: the longest chains (a first installation,
# then what starts from its machine) first.
ORDER = ["install", "package2", "copyfail", "decline", "version", "images", "stuck", "cancel",
         "close", "uninstall_no", "remove", "reinstall", "keep", "existing", "uninstall",
         "package2_second", "package2_reinstall", "package2_uninstall", "zephyr",
         "long_name", "image_gone", "strings_case", "read_only"]
assert sorted(ORDER) == sorted(BY_NAME)
assert list(REHEARSAL) == [run[0] for run in package_tool.REHEARSAL_RUNS]


def base_of(scenario):
    """The scenario whose machine an installed scenario starts from."""
    return INSTALLS[scenario.package]
