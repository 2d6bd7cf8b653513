#!/usr/bin/env python3
"""The Wine side of a run: a virtual X server, and Wine prefixes set up as
Windows NT 4.0. The one recipe of the template prefix lives here; the Wine
runs (run_wine.py) and the start-up benchmark (scripts/bench-wine-start.sh)
both use it.

  prefix.py template DIR [--log FILE]   make a template prefix in DIR (on
                                        the X server that DISPLAY names)
  prefix.py copy BASE DIR               a fresh copy of BASE in DIR
"""
import os
import select
import shutil
import subprocess
import sys
import time

# Wine quiet, without the parts it would fetch or install on first use
# (the menu builder, .NET and the HTML engine), in the default architecture.
WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree=d;mshtml=d",
}

# The all-users Start menu folder of NT 4.0's layout, where the program puts
# its link.
START_MENU_PROGRAMS = "windows/Profiles/All Users/Start Menu/Programs"


def wine_env(prefix=None, display=None, **extra):
    """The environment of a Wine process: this one's, with Wine's settings
    above, the prefix and the display."""
    env = dict(os.environ)
    env.pop("WINEARCH", None)
    env.update(WINE_ENV)
    if prefix is not None:
        env["WINEPREFIX"] = prefix
    if display is not None:
        env["DISPLAY"] = display
    env.update(extra)
    return env


class Display:
    """An X server on a free display, 1024 x 768 like an NT 4.0 desktop. The
    server picks the number and tells it through a pipe (-displayfd)."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None
        self.name = None

    def start(self, seconds=20):
        read_end, write_end = os.pipe()
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"],
                stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + seconds
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    break
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            return False
        self.name = ":" + number.strip().decode()
        return True

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None


def wine(prefix, display, *args, seconds=60, capture=True):
    """A Wine command in the prefix, bounded; its result (stdout as text)."""
    try:
        return subprocess.run(["wine", *args], env=wine_env(prefix, display), timeout=seconds,
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, text=True, errors="replace")
    except subprocess.TimeoutExpired:
        return subprocess.CompletedProcess(args, 124, "", "")


def keep_session(prefix, display):
    """A Wine process that keeps the prefix's session (its server and
    services, its drivers loaded) until the server is ended: Wine ends a
    session a moment after its last program, as if the machine were turned
    off, where an NT machine stays on between two programs. A command
    prompt waiting for a key on a pipe that is never written to; the
    Popen."""
    return subprocess.Popen(["wine", "cmd", "/c", "pause"], env=wine_env(prefix, display),
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def end_wine(prefix, wait=True):
    """Ends the prefix's Wine server (and with it every Wine process of the
    prefix); with wait, also until it has written the registry files."""
    for flag in ("-k", "-w") if wait else ("-k",):
        try:
            subprocess.run(["wineserver", flag], env=wine_env(prefix), timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass


def wait_wine(prefix, seconds=30):
    """Waits (bounded) until the prefix's Wine server has ended by itself."""
    try:
        subprocess.run(["wineserver", "-w"], env=wine_env(prefix), timeout=seconds,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        pass


def make_template(prefix, display, log_path, relay_include=None, relay_exclude=None):
    """The template prefix: booted once, set to NT 4.0 with Wine drawing its
    own window frames (Managed=N: there is no window manager here), the
    serif face the program's title asks for resolved to Liberation Serif,
    and the all-users Start menu folder of NT 4.0's layout. With
    relay_include, the calls a run traces when it asks for +relay (or a
    function that gives them, called once the prefix has booted).
    Returns an error text, or None."""
    with open(log_path, "wb") as log:
        try:
            boot = subprocess.run(["wineboot", "-i"], env=wine_env(prefix, display), timeout=180,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        except subprocess.TimeoutExpired:
            return "wineboot failed"
    if boot.returncode != 0:
        return "wineboot failed"
    if callable(relay_include):
        relay_include = relay_include()
    values = [("HKCU\\Software\\Wine", "Version", "nt40"),
              ("HKCU\\Software\\Wine\\X11 Driver", "Managed", "N")]
    if relay_include:
        values.append(("HKCU\\Software\\Wine\\Debug", "RelayInclude", relay_include))
    if relay_exclude:
        values.append(("HKCU\\Software\\Wine\\Debug", "RelayExclude", relay_exclude))
    values.append(("HKCU\\Software\\Wine\\Fonts\\Replacements", "Times New Roman",
                   "Liberation Serif"))
    for key, name, data in values:
        if wine(prefix, display, "reg", "add", key, "/v", name, "/d", data, "/f",
                capture=False).returncode != 0:
            return "wine reg add failed"
    os.makedirs(os.path.join(prefix, "drive_c", START_MENU_PROGRAMS), exist_ok=True)
    # The server writes the registry files as it ends; ended at once rather
    # than after its idle time.
    end_wine(prefix)
    return None


def copy_prefix(base, target, own=()):
    """A fresh prefix: a copy of base with its files hard-linked, except the
    registry and ini files, which Wine rewrites, and the folders named in own
    (under drive_c), which are copied: a copy over an existing file writes
    into it, which would change every prefix that shares it. Nothing of
    base is touched: a folder copied is not linked first (a new link
    changes a file's change time, which the scenarios that must change
    nothing compare)."""
    if os.path.lexists(target):
        shutil.rmtree(target)
    copied = {os.path.normpath(os.path.join(base, "drive_c", sub)) for sub in own}
    for folder, dirs, files in os.walk(base):
        made = os.path.join(target, os.path.relpath(folder, base))
        os.makedirs(made, exist_ok=True)
        for name in list(dirs):
            source = os.path.join(folder, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), os.path.join(made, name))
                dirs.remove(name)
            elif os.path.normpath(source) in copied:
                shutil.copytree(source, os.path.join(made, name), symlinks=True)
                dirs.remove(name)
        for name in files:
            source, path = os.path.join(folder, name), os.path.join(made, name)
            if os.path.islink(source):
                os.symlink(os.readlink(source), path)
            elif name.endswith((".reg", ".ini")):
                shutil.copy2(source, path)
            else:
                os.link(source, path)


def main(argv):
    if len(argv) >= 2 and argv[0] == "template":
        log = os.devnull
        if len(argv) == 4 and argv[2] == "--log":
            log = argv[3]
        elif len(argv) != 2:
            print(__doc__, file=sys.stderr)
            return 2
        error = make_template(argv[1], os.environ.get("DISPLAY"), log)
        if error:
            print(error, file=sys.stderr)
            return 1
        return 0
    if len(argv) == 3 and argv[0] == "copy":
        copy_prefix(argv[1], argv[2])
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
