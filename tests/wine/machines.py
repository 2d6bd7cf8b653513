"""A scenario's machines: its Wine prefix and, for each run, the winsim
machine set up alike; and the faults a scenario can set, each on both.

A Wine machine is a copy of a base prefix (the template, or the machine the
scenario install left) with the package in C:\\pkg. The folders the program
copies files into are copied rather than linked: a copy over an existing
file writes into it, which would change every machine that shares it.
"""
import os
import shutil
import subprocess
import sys

import checks
import prefix as wine_prefix

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The fixture driver of the stuck fault, built like the package's drivers
# (packages/CMakeLists.txt).
STUCK_SOURCE = os.path.join(ROOT, "tests", "wine", "stuck_driver.c")
DRIVER_FLAGS = ["-Os", "-ffreestanding", "-fno-asynchronous-unwind-tables", "-fomit-frame-pointer",
                "-Wall", "-Wextra", "-Werror", "-nostdlib", "-s", "-Wl,--subsystem,native:4.0",
                "-Wl,-e,_DriverEntry@8", "-Wl,--major-os-version,4", "-Wl,--minor-os-version,0",
                "-Wl,--image-base,0x10000", "-Wl,--dynamicbase", "-Wl,--disable-nxcompat",
                "-Wl,--no-insert-timestamp"]


def build_stuck_driver(target):
    """Builds the fixture driver; an error text, or None."""
    result = subprocess.run(["i686-w64-mingw32-gcc", *DRIVER_FLAGS, STUCK_SOURCE, "-o", target],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return f"the fixture driver tests/wine/stuck_driver.c did not build\n{result.stderr}"
    return None


def own_folders(names):
    """The folders of drive C that a run writes into: copied, not linked."""
    own = ["windows/system32/drivers", "windows/inf", f"Program Files/{names['Manufacturer']}",
           wine_prefix.START_MENU_PROGRAMS, "pkg"]
    if names["sample"]["Manufacturer"] != names["Manufacturer"]:
        own.append(f"Program Files/{names['sample']['Manufacturer']}")
    return own


def new_prefix(target, base, layout, names):
    """A scenario's Wine machine in target: a copy of base with the package
    layout's files in C:\\pkg."""
    wine_prefix.copy_prefix(base, target, own_folders(names))
    pkg = os.path.join(target, "drive_c", "pkg")
    shutil.rmtree(pkg, ignore_errors=True)
    os.makedirs(pkg)
    for name in os.listdir(layout):
        source = os.path.join(layout, name)
        if os.path.isfile(source):
            shutil.copy2(source, pkg)  # with its times, as every machine has them


def traced_prefix(target, prefix, traced, names):
    """The machine of the traced build's runs: a copy of the scenario's
    prefix as its runs find it (its server ended first, so that its
    registry files are written), with the setup program in C:\\pkg and in
    the program folder replaced by the traced build."""
    wine_prefix.end_wine(prefix)
    wine_prefix.copy_prefix(prefix, target, own_folders(names))
    for folder in ("C:\\pkg", names["ProgramDir"]):
        path = os.path.join(target, "drive_c", *folder[3:].split("\\"), names["SetupProgram"])
        if os.path.isfile(path):
            os.unlink(path)
            shutil.copy(traced, path)


def new_host_machine(target, base):
    """A winsim machine for a host run: a copy of base (a fresh machine with
    the package in C:\\pkg, or the machine the host installation left)."""
    shutil.rmtree(target, ignore_errors=True)
    subprocess.run(["cp", "-a", base, target], check=True)


# ------------------------------------------------------------------ faults
# Each fault sets the Wine machine (wine(env, work) -> False when it could
# not: the scenario stops) and the winsim machine (host(machine, names)).

def _nt5_driver_missing_wine(env, work):
    os.unlink(env.machine.path("C:\\pkg\\" + env.names["Driver50File"]))
    return True


def _nt5_driver_missing_host(machine, names):
    os.unlink(os.path.join(machine, "drives", "C", "pkg", names["Driver50File"]))


def _version_wine(env, work):
    """Wine's own version: the prefix's NT 4.0 setting taken away."""
    env.machine.reg("delete", "HKCU\\Software\\Wine", "/v", "Version", "/f")
    return True


# Wine's own version, which the version fault leaves the program: the
# winsim machine reports the same numbers, so that their calls compare.
WINE_OWN_VERSION = {"major": "6", "minor": "1", "build": "7601"}


def _version_host(machine, names):
    path = os.path.join(machine, "machine.ini")
    with open(path) as f:
        lines = f.read().splitlines(True)
    with open(path, "w") as f:
        for line in lines:
            name = line.split("=", 1)[0]
            f.write(f"{name}={WINE_OWN_VERSION[name]}\n" if name in WINE_OWN_VERSION else line)


def _stuck_wine(env, work):
    """The service runs a driver image without an unload routine, kept in a
    file of its own: Wine refuses to write over the image of a loaded
    driver, which would make the copy fail before the service step."""
    driver = os.path.join(work, "qivstuck.sys")
    if not os.path.isfile(driver):
        env.ctx.fail("the fixture driver was not built")
        return False
    checks.make_checks(env, [checks.command(
        "the fixture is a kernel driver image whose entry returns success",
        sys.executable, os.path.join(ROOT, "tools", "check_imports.py"), "--kind", "driver",
        "--returns-success", driver)])
    shutil.copy(driver, env.machine.path(env.names["StuckImage"]))
    code, _ = env.machine.reg("add", env.names["ServiceKey"], "/v", "ImagePath", "/t", "REG_SZ",
                              "/d", env.names["StuckImage"], "/f")
    if code != 0:
        env.ctx.fail("could not point the service at the fixture driver")
        return False
    # The session ends on its own once reg has ended (its server writes the
    # registry as it ends); the next one starts the automatic service with
    # that image.
    wine_prefix.wait_wine(env.machine.prefix)
    return True


def _stuck_host(machine, names):
    with open(os.path.join(machine, "machine.ini"), "a") as f:
        f.write(f"[faults]\ndriver_refuses_stop={names['ServiceName']}\n")


FAULTS = {
    "no-nt5-driver": (_nt5_driver_missing_wine, _nt5_driver_missing_host),
    "version": (_version_wine, _version_host),
    "stuck": (_stuck_wine, _stuck_host),
}
