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
# not: the scenario stops) and the winsim machine (host(machine, names), or
# host(machine, names, winsim) for those in HOST_NEEDS_WINSIM).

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
    # The next session starts the automatic service with that image.
    return _set_text_value(env, env.names["ServiceKey"], "ImagePath", env.names["StuckImage"],
                           "could not point the service at the fixture driver")


def _set_text_value(env, key, name, data, failure):
    """A REG_SZ value written into the prefix's registry. The session ends on
    its own once reg has ended; its server writes the registry as it ends."""
    code, _ = env.machine.reg("add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f")
    if code != 0:
        env.ctx.fail(failure)
        return False
    wine_prefix.wait_wine(env.machine.prefix)
    return True


def _stuck_host(machine, names):
    with open(os.path.join(machine, "machine.ini"), "a") as f:
        f.write(f"[faults]\ndriver_refuses_stop={names['ServiceName']}\n")


def _lower_case_strings(path):
    """The INF's section heading [Strings] written [strings]: section names
    are matched without regard to case."""
    with open(path, "rb") as f:
        content = f.read()
    assert b"[Strings]" in content, path
    with open(path, "wb") as f:
        f.write(content.replace(b"[Strings]", b"[strings]"))


def _lower_case_strings_wine(env, work):
    _lower_case_strings(env.machine.path("C:\\pkg\\" + env.names["DriverInf"]))
    return True


def _lower_case_strings_host(machine, names):
    _lower_case_strings(os.path.join(machine, "drives", "C", "pkg", names["DriverInf"]))


# An earlier installation's DeviceDesc of 100 characters: with its zero one
# byte more than the program's 100-byte room for a name.
LONG_DEVICE_DESC = ("Corvane Qiv Data Fax, as an earlier setup named it in full: "
                    "one character more than its room allows!")
assert len(LONG_DEVICE_DESC) == 100


def _long_device_desc_wine(env, work):
    return _set_text_value(env, env.names["ServiceKey"] + "\\Parameters", "DeviceDesc",
                           LONG_DEVICE_DESC, "could not write the long DeviceDesc")


def _long_device_desc_host(machine, names):
    path = os.path.join(machine, "registry.reg")
    with open(path, encoding="latin-1") as f:
        text = f.read()
    section = f"[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\{names['ServiceName']}\\Parameters]\n"
    start = text.index(section) + len(section)
    end = text.find("\n[", start)
    end = len(text) if end < 0 else end
    body = [line for line in text[start:end].split("\n") if not line.startswith('"DeviceDesc"=')]
    body.insert(0, f'"DeviceDesc"="{LONG_DEVICE_DESC}"')
    with open(path, "w", encoding="latin-1") as f:
        f.write(text[:start] + "\n".join(body) + text[end:])


def _image_gone_wine(env, work):
    """The driver's image deleted while no session runs: the session that
    the first run starts (the machine's start) cannot start the driver."""
    os.unlink(env.machine.path(f"{env.names['Drivers']}\\{env.names['DriverFile']}"))
    return True


def _image_gone_host(machine, names, winsim):
    os.unlink(os.path.join(machine, "drives", "C", "WINNT", "system32", "drivers",
                           names["DriverFile"]))
    subprocess.run([winsim, "reboot", machine], check=True, stdout=subprocess.DEVNULL)


# The package's files read-only, as copied from a CD (and marked for
# archiving, as Wine shows every file).
def _read_only_package_wine(env, work):
    pkg = env.machine.path("C:\\pkg")
    for name in os.listdir(pkg):
        os.chmod(os.path.join(pkg, name), 0o444)
    return True


READ_ONLY_ARCHIVE = 0x21


def _read_only_package_host(machine, names):
    pkg = os.path.realpath(os.path.join(machine, "drives", "C", "pkg"))
    # winsim keeps the attributes in DIR/attributes: bits device:inode host-path.
    lines = ["; file attributes kept by winsim: bits device:inode host-path"]
    for name in sorted(os.listdir(pkg)):
        path = os.path.join(pkg, name)
        st = os.stat(path)
        lines.append(f"{READ_ONLY_ARCHIVE:08X} {st.st_dev}:{st.st_ino} {path}")
    with open(os.path.join(machine, "attributes"), "a") as f:
        f.write("\n".join(lines) + "\n")


FAULTS = {
    "no-nt5-driver": (_nt5_driver_missing_wine, _nt5_driver_missing_host),
    "version": (_version_wine, _version_host),
    "stuck": (_stuck_wine, _stuck_host),
    "lower-case-strings": (_lower_case_strings_wine, _lower_case_strings_host),
    "long-device-desc": (_long_device_desc_wine, _long_device_desc_host),
    "image-gone": (_image_gone_wine, _image_gone_host),
    "read-only-package": (_read_only_package_wine, _read_only_package_host),
}
# The host sides of these take the host side's winsim tool too.
HOST_NEEDS_WINSIM = {"image-gone"}
