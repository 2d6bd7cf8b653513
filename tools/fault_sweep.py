#!/usr/bin/env python3
"""Fails each of the setup program's calls in turn and checks every outcome.

For each scenario (a first installation, the already-installed dialog's
Uninstall, the uninstallation through the entry in the list of removable
programs, a reinstallation) the sweep makes one clean run with the call
trace, takes from it every call that can fail (the table of calls,
src/calls.table, says which cannot), and then runs the scenario once per
occurrence of such a call, dll.Function#K, with that one call failed
(WINSIM_FAIL), each run on a fresh copy of the scenario's machine, several
at once. The machines are the starting states of tests/faults/states.txt
(tools/sweep_states.py makes them), each scenario run from those that list
it; besides one failed call each, the sweep fails the calls with the other
error codes of the table's "also" lines, the notice thread's calls by their
thread, and each call that a failed run reaches on its failure's path with
the first failure kept.

Each run must end by itself (no crash, no sanitizer report, no hang), with
its answers (none run out), with the exit code of the run's path, and
without a change outside the program's own registry keys, its program
folder, its Start-menu folder and the system destinations of its files. Its
outcome (the boxes shown, the control panels opened, the exit code and the
end state) must be the one that tests/faults/expectations.txt gives for that
failed call; a new or changed outcome fails the sweep, and --update writes
the table anew for review.

Usage:
  fault_sweep.py [--build DIR] [--jobs N] [--scenario NAME]... [--call REGEX]
                 [--update] [--valgrind] [--keep DIR] [--list]

  --build DIR     the host build whose program runs (default build/host)
  --jobs N        runs at once (default 2)
  --scenario NAME only this scenario (install, dialog-uninstall,
                  entry-uninstall, reinstall, or SCENARIO/STATE from another
                  starting state of tests/faults/states.txt); may be repeated
  --from own|other only the scenarios run from their own starting state, or
                  only those run from the others
  --call REGEX    only the failed calls whose dll.Function#K matches
  --update        write the table of expectations from this sweep's outcomes
                  (outcomes that are not in it yet get a name to review and
                  no rule; the sweep fails until each has one)
  --valgrind      also run, under valgrind's memcheck, every run whose failed
                  call hands back memory (an out text, a structure, a number
                  through a pointer): an uninitialised read fails the run
                  (the build must be one without the sanitizers)
  --only-valgrind only those runs, under valgrind
  --keep DIR      keep the machines, traces and outputs of every run in DIR
  --list          print the runs and exit
  --wine          run the sweep under Wine on installer-traced.exe instead
                  (tests/wine/fault_sample.py: a sample that fails every
                  function once; with --all every failed call of the table;
                  --jobs, --call and --keep go with it)

Exit status: 0 when every run passed its checks, 1 when one did not, 2 for
a wrong call.
"""
import argparse
import concurrent.futures
import difflib
import errno
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import package as package_tool  # noqa: E402
import sweep_states  # noqa: E402

TABLE = os.path.join(ROOT, "src", "calls.table")
EXPECTATIONS = os.path.join(ROOT, "tests", "faults", "expectations.txt")
SAMPLE = os.path.join(ROOT, "packages", "sample")

# A run that takes longer than this has hung.
RUN_SECONDS = 60
# Under valgrind a run is slower by far.
VALGRIND_SECONDS = 300
# The figure's goal: the whole host sweep within three minutes on two
# workers.
GOAL_SECONDS = 180
GOAL_WORKERS = 2


class Scenario:
    def __init__(self, name, base, answers, command, exit_code):
        self.name = name
        self.template = name  # the scenario it is run of, from another state
        self.base = base  # the state it starts from (tests/faults/states.txt)
        self.answers = answers
        self.command = command  # "package": C:\PACKAGE\installer.exe; "entry": the entry's command
        self.exit_code = exit_code  # the exit code of the scenario's own path

    def from_state(self, state):
        """The scenario run from STATE: named SCENARIO/STATE unless STATE is
        its own."""
        run = Scenario(self.name if state == self.base else f"{self.name}/{state}", state,
                       self.answers, self.command, self.exit_code)
        run.template = self.name
        return run


SCENARIOS = [
    # Yes to the question, the add-modem panel closed, OK to the notice.
    Scenario("install", "clean", "Yes,close,OK", "package", 0),
    # Uninstall in the dialog, Yes, OK to the uninstall notice, the panel closed.
    Scenario("dialog-uninstall", "installed", "Uninstall,Yes,OK,close", "package", 0),
    # The entry's command (installer.exe -u): Yes, OK, the panel closed.
    Scenario("entry-uninstall", "installed", "Yes,OK,close", "entry", 1),
    # Reinstall, Yes, OK, both panels closed, OK to the closing notice.
    Scenario("reinstall", "installed", "Reinstall,Yes,OK,close,close,OK", "package", 0),
]
SCENARIO_NAMES = [s.name for s in SCENARIOS]


# ---------------------------------------------------------------- the table

class Call:
    def __init__(self, name, can_fail, hands_back, gives_handle=False):
        self.name = name
        self.can_fail = can_fail
        self.hands_back = hands_back  # it writes memory the program gave it
        self.gives_handle = gives_handle  # its result is a handle (or a thread's)
        self.handle_outs = set()  # the names of the handles it hands back


def read_calls(path=TABLE):
    """dll.Function -> Call, from the table of calls."""
    calls = {}
    structs = {}  # NAME -> the names of its handle fields
    current = None
    with open(path, encoding="utf-8") as table:
        for line in table:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0] in " \t":
                # An argument: NAME KIND : C TYPE.
                words = line.split()
                if current and len(words) > 1 and words[1].startswith(("out:", "inout:")):
                    current.hands_back = True
                    if words[1].startswith("out:handle/"):
                        current.handle_outs.add(words[0])
                    elif words[1].startswith("out:struct/"):
                        current.handle_outs |= structs.get(words[1].split("/")[1], set())
                continue
            words = line.split()
            if words[0] == "struct":
                structs[words[1]] = {f.split(":")[0] for f in words[2:]
                                     if f.split(":")[1].startswith("handle/")}
                current = None
                continue
            can_fail = any(w.startswith("fail=") for w in words[1:])
            # _beginthread's result is the new thread's handle, typed as a number.
            gives_handle = words[2].startswith("handle/") or words[0] == "msvcrt._beginthread"
            current = Call(words[0], can_fail, False, gives_handle)
            calls[words[0]] = current
    return calls


# ---------------------------------------------------------------- machines

def machine_bytes(text):
    """TEXT as the machine holds it, Windows-1252 bytes, in a str that the
    host's calls (paths, the environment) hand on as those bytes."""
    return os.fsdecode(text.encode("cp1252"))


def names_of(package_dir):
    names, _ = package_tool.read_description(package_dir)
    return names


# The sweep's package is the sample's with an INF whose names differ from the
# built-in ones, and the installed machines hold an earlier installation of
# an older package (every file different, and other names again), so that an
# outcome shows which names the program took and which files it copied. The
# service's name differs only in case: the earlier installation is found
# under the built-in name, as the system finds keys and services without
# regard to case.
PACKAGE_STRINGS = {"CurrentCountry": "44", "ModemName": "Corvane Qiv 56K Voice",
                   "Oem": "Corvane Systems", "ServiceName": "QIV"}
EARLIER_STRINGS = {"CurrentCountry": "33", "ModemName": "Corvane Qiv 33.6 Fax",
                   "Oem": "Corvane Comms", "ServiceName": "Qiv"}
# What the older package's files have at their end that the sweep's lack.
EARLIER_MARK = b"\n; an earlier version of this file\n"


def with_strings(names, strings):
    """The names a run takes from an INF's (or an installation's) strings."""
    return {**names, "ModemName": strings["ModemName"], "Manufacturer": strings["Oem"],
            "ServiceName": strings["ServiceName"]}


def lay_out_package(source, target, names, strings, earlier):
    """The package of SOURCE in TARGET with the INF's [Strings] set to
    STRINGS; for an EARLIER one, every file the setup copies is changed."""
    shutil.copytree(source, target)
    inf = os.path.join(target, names["DriverInf"])
    with open(inf, encoding="latin-1", newline="") as f:
        text = f.read()
    for key, value in strings.items():
        quoted = value if key in ("CurrentCountry", "ServiceName") else f'"{value}"'
        text, count = re.subn(r"^(%s\s*=\s*).*?(\r?)$" % key, lambda m: m.group(1) + quoted +
                              m.group(2), text, flags=re.M)
        if count != 1:
            raise SystemExit(f"fault_sweep: {inf} has {count} lines of {key}")
    with open(inf, "w", encoding="latin-1", newline="") as f:
        f.write(text)
    if earlier:
        for key in ("DriverFile", "DriverInf", "Driver50File", "Driver50Inf", "CatalogFile",
                    "SetupProgram", "ToolProgram"):
            with open(os.path.join(target, names[key]), "ab") as f:
                f.write(EARLIER_MARK)


def places_of(name_sets):
    """The places a run may change, lower case: the package's five files in
    the system's directories, and for each set of names the folder of its
    program folder, its Start-menu folder, its service's key and its
    uninstall entry."""
    drivers = "c:\\winnt\\system32\\drivers\\"
    inf = "c:\\winnt\\inf\\"
    names = name_sets[0]
    places = [drivers + names["DriverFile"], drivers + names["Driver50File"],
              drivers + names["CatalogFile"], inf + names["DriverInf"], inf + names["Driver50Inf"]]
    for names in name_sets:
        places += ["c:\\program files\\" + names["Manufacturer"],
                   START_MENU.lower() + "\\" + names["Manufacturer"],
                   SERVICES.lower() + "\\" + names["ServiceName"],
                   UNINSTALL.lower() + "\\" + names["Manufacturer"]]
    return sorted({p.lower() for p in places})


START_MENU = "C:\\WINNT\\Profiles\\All Users\\Start Menu\\Programs"
SERVICES = "HKLM\\SYSTEM\\CurrentControlSet\\Services"
UNINSTALL = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# The short forms of the end state's places.
SHORT_PLACES = [("C:\\WINNT\\system32\\drivers\\", "drivers\\"),
                ("C:\\WINNT\\inf\\", "inf\\"),
                (START_MENU + "\\", "Programs\\"),
                ("C:\\Program Files\\", "Program Files\\"),
                (SERVICES + "\\", "Services\\"),
                (UNINSTALL + "\\", "Uninstall\\")]


def short_place(name):
    for long, short in SHORT_PLACES:
        if name.lower().startswith(long.lower()):
            return short + name[len(long):]
    return name


def machine_state(machine):
    """Windows name (lower case) -> what it holds: a file's bytes, "<folder>",
    or a registry key's value lines."""
    state = {}
    # The machine's names are Windows-1252 bytes, as its registry is.
    drives = os.fsencode(os.path.join(machine, "drives"))
    for top, dirs, files in os.walk(drives):
        for name in dirs + files:
            path = os.path.join(top, name)
            relative = package_tool.windows_text(os.path.relpath(path, drives))  # C/WINNT/inf
            windows = (relative[0] + ":\\" + relative[2:].replace("/", "\\")).lower()
            if os.path.isdir(path) and not os.path.islink(path):
                state[windows] = "<folder>"
            elif os.path.getsize(path) > 65536:
                st = os.stat(path)
                state[windows] = f"{st.st_size} bytes, written {st.st_mtime_ns}"
            else:
                with open(path, "rb") as f:
                    state[windows] = f.read()
    key = None
    with open(os.path.join(machine, "registry.reg"), "rb") as registry:
        for line in package_tool.windows_text(registry.read()).split("\n"):
            if line.startswith("[") and line.endswith("]"):
                key = line[1:-1].lower()
                if key.startswith("hkey_local_machine"):
                    key = "hklm" + key[len("hkey_local_machine"):]
                state.setdefault(key, "")
            elif key is not None and line:
                state[key] += line + "\n"
    return state


def changes_outside(before, after, places):
    def inside(name):
        return any(name == p or name.startswith(p + "\\") for p in places)
    changes = []
    for name, content in before.items():
        if name not in after:
            changes.append("removed " + name)
        elif after[name] != content:
            changes.append("changed " + name)
    changes += ["added " + name for name in after if name not in before]
    return sorted(c for c in changes if not inside(c.split(" ", 1)[1]))


def copy_machine(base, target):
    """A fresh copy of a machine. The big programs that no run writes (the
    package's setup program and the control panel stand-in) are linked,
    everything else copied; the attributes winsim keeps go with the files."""
    shared = {os.path.join("drives", "C", "PACKAGE"), os.path.join("drives", "C", "WINNT", "system32")}

    def copy(source, destination):
        relative = os.path.relpath(os.path.dirname(source), base)
        if relative in shared and os.path.getsize(source) > 1 << 20:
            os.link(source, destination)
        else:
            shutil.copy2(source, destination)
    sweep_states.copy_with_attributes(base, target, copy)


class Sweep:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.winsim = os.path.join(self.build, "winsim")
        self.layout = os.path.join(self.build, "package")
        # The machines are written and removed by the thousand: in memory
        # when the host has a tmpfs for it.
        scratch = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
        self.work = args.keep or tempfile.mkdtemp(prefix="fault-sweep.", dir=scratch)
        self.keep = bool(args.keep)
        os.makedirs(self.work, exist_ok=True)
        self.names = names_of(SAMPLE)
        # The built-in names, the sweep's package's and the earlier installation's.
        self.name_sets = [self.names, with_strings(self.names, PACKAGE_STRINGS),
                          with_strings(self.names, EARLIER_STRINGS)]
        self.places = places_of(self.name_sets)
        self.package_files = {}  # file name (lower case) -> crc32 of the sweep's package
        self.earlier_files = {}  # the same of the earlier installation's package
        self.states = sweep_states.read_states()
        self.bases = {}
        self.entry_commands = {}
        self.clean_calls = {}  # scenario -> its clean run's calls (sweep_states.traced_calls)
        self.scenarios = []
        for state in self.states.states:
            for name in state.scenarios:
                self.scenarios.append(self.template(name).from_state(state.name))

    @staticmethod
    def template(name):
        for scenario in SCENARIOS:
            if scenario.name == name:
                return scenario
        raise SystemExit(f"fault_sweep: {sweep_states.STATES}: no scenario {name}")

    def environment(self, machine, answers, fail=None, trace=None, left=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("WINSIM_")}
        env["WINSIM_MACHINE"] = machine
        env["WINSIM_ANSWERS"] = answers
        if fail:
            env["WINSIM_FAIL"] = fail
        if trace:
            env["WINSIM_TRACE"] = trace
        if left:
            env["WINSIM_LEFT_OPEN"] = left
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        return env

    def host_path(self, machine, windows_path):
        """The host file of a machine's path: the machine keeps its names in
        Windows-1252 bytes."""
        drive, rest = windows_path[0].upper(), windows_path[3:]
        return os.path.join(machine, "drives", drive,
                            *(machine_bytes(part) for part in rest.split("\\")))

    def command_of(self, scenario, machine, state):
        """(host program, Windows command line, host working directory)."""
        if scenario.command == "package":
            return (self.host_path(machine, "C:\\PACKAGE\\" + self.names["SetupProgram"]),
                    "C:\\PACKAGE\\" + self.names["SetupProgram"],
                    self.host_path(machine, "C:\\PACKAGE"))
        command = self.entry_command(state, machine)
        program = command[1:command.index('"', 1)] if command.startswith('"') else command.split()[0]
        host = self.host_path(machine, program)
        return host, command, os.path.dirname(host)

    def entry_command(self, state, machine):
        """The uninstall entry's command on the machines of STATE (that of
        MACHINE, one of them)."""
        if state not in self.entry_commands:
            registry = machine_state(machine)
            found = None
            for names in self.name_sets:
                values = registry.get((UNINSTALL + "\\" + names["Manufacturer"]).lower(), "")
                found = found or re.search(r'^"UninstallString"="(.*)"$', values, re.M)
            if not found:
                raise SystemExit(f"fault_sweep: the machine of the state {state} has no "
                                 f"uninstall entry")
            self.entry_commands[state] = found.group(1).replace('\\"', '"').replace("\\\\", "\\")
        return self.entry_commands[state]

    def run_program(self, scenario, machine, fail=None, trace=None, valgrind=False,
                    answers=None, state=None):
        """Runs the scenario's program on MACHINE (one of STATE's, by default
        the scenario's own) with its answers or ANSWERS, with what it left
        open at its end written to MACHINE.left; (exit code or None when it
        hung, standard error, seconds)."""
        program, command_line, cwd = self.command_of(scenario, machine, state or scenario.base)
        # Windows runs whatever holds an image: a copied program gets back
        # the host's execute bit, as winsim's own start of a program does.
        mode = os.stat(program).st_mode
        if not mode & 0o100:
            os.chmod(program, mode | 0o111)
        env = self.environment(machine, answers or scenario.answers, fail, trace,
                               machine + ".left")
        env["WINSIM_CMDLINE"] = machine_bytes(command_line)
        argv = [program]
        limit = RUN_SECONDS
        if valgrind:
            argv = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--quiet",
                    program]
            limit = VALGRIND_SECONDS
        start = time.monotonic()
        for attempt in range(20):
            # A program copied by this run can be held open for writing for
            # a moment by another worker's child between its fork and its
            # exec (the copy's descriptor goes only at the exec): try again.
            try:
                process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                           start_new_session=True)
                break
            except OSError as error:
                if error.errno != errno.ETXTBSY or attempt == 19:
                    raise
                time.sleep(0.01)
        try:
            output, _ = process.communicate(timeout=limit)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            code = None
        return code, output.decode("utf-8", "replace"), time.monotonic() - start

    def put(self, machine, package):
        """The files of the host directory PACKAGE in the machine's
        C:\\PACKAGE, replacing those there."""
        subprocess.run([self.winsim, "put", machine, package, "C:\\PACKAGE"], check=True,
                       stdout=subprocess.DEVNULL)

    def make_bases(self, wanted=None):
        """The sweep's two packages, then the machine of every starting
        state (of those WANTED and the states they are made from), by its
        recipe."""
        self.packages = {"sweep": os.path.join(self.work, "package"),
                         "earlier": os.path.join(self.work, "package-earlier")}
        for target, strings, old in ((self.packages["sweep"], PACKAGE_STRINGS, False),
                                     (self.packages["earlier"], EARLIER_STRINGS, True)):
            shutil.rmtree(target, ignore_errors=True)
            lay_out_package(self.layout, target, self.names, strings, old)
        self.package_files = crc_of_files(self.packages["sweep"])
        self.earlier_files = crc_of_files(self.packages["earlier"])
        needed = set(wanted or (s.name for s in self.states.states))
        for state in reversed(self.states.states):
            if state.name in needed:
                needed |= {arguments[0] for verb, arguments, _ in state.steps if verb == "from"}
        for state in self.states.states:
            if state.name not in needed:
                continue
            machine = os.path.join(self.work, "base-" + state.name)
            sweep_states.make_state(self, state, machine)
            self.bases[state.name] = machine

    # ------------------------------------------------------------ outcomes

    def outcome(self, machine, code, trace, fault=None):
        """The outcome lines of a run: exit code, boxes, panels, the end
        state's summary and then its whole account, and what the run left
        open."""
        lines = [f"exit {code}"]
        transcript = read_text(os.path.join(machine, "transcript.log"))
        for line in transcript.splitlines():
            box = re.match(r'message box: caption "((?:[^"\\]|\\.)*)" text "((?:[^"\\]|\\.)*)" '
                           r'type (0x[0-9a-f]+)', line)
            if box:
                lines.append(f"box {box.group(1)} | {box.group(2)} | {box.group(3)}")
            dialog = re.match(r'dialog: (\d+) caption "((?:[^"\\]|\\.)*)"', line)
            if dialog:
                lines.append(f"dialog {dialog.group(1)} {dialog.group(2)}")
            panel = re.match(r'control panel opened: "(.*)"$', line)
            if panel:
                lines.append("panel " + ("add" if panel.group(1).endswith("noui add") else "remove"))
        lines += self.end_state(machine)
        lines += left_open(machine + ".left", read_text(trace), self.calls, fault)
        return lines

    def end_state(self, machine):
        """The summary line and the account of every place of the program:
        its files (size, checksum, attributes, and whether the sweep's
        package or the earlier one holds them), folders, registry keys with
        all their values, the link and the service."""
        shown = subprocess.run([self.winsim, "show", machine, "--json"], capture_output=True,
                               text=True, check=True).stdout
        state = json.loads(shown)

        def inside(name):
            name = name.lower()
            return any(name == p or name.startswith(p + "\\") for p in self.places)

        files, folders, keys, links = [], [], [], []
        for f in state["files"]:
            if not inside(f["path"]):
                continue
            place = short_place(f["path"])
            if f["directory"]:
                folders.append(f"folder {place}")
                continue
            if f["path"].lower().endswith(".lnk"):
                continue  # the link is told by what it holds (below)
            base = f["path"].rsplit("\\", 1)[1].lower()
            crc = f.get("crc32", "-")
            source = ("package" if self.package_files.get(base) == crc else
                      "earlier" if self.earlier_files.get(base) == crc else "other")
            # The setup program is this build's own, its size and checksum
            # the build's: only where it came from is held.
            size = "- -" if base == self.names["SetupProgram"].lower() else f"{f['size']} {crc}"
            files.append((f["path"], f"file {place} {size} {f['attributes']} {source}"))
        for key in state["registry"]:
            name = "HKLM" + key["key"][len("HKEY_LOCAL_MACHINE"):]
            if not inside(name):
                continue
            values = " ".join(f"{v['name'] or '@'}={value_text(v)}" for v in key["values"])
            keys.append(f"key {short_place(name)}" + (f" {values}" if values else ""))
        for link in state["links"]:
            if inside(link["path"]):
                links.append(f"link {short_place(link['path'])} target {quote(link['target'])} "
                             f"description {quote(link['description'])} "
                             f"workdir {quote(link['working_dir'])} "
                             f"arguments {quote(link['arguments'])}")
        services = []
        service_state = "none"
        for service in state["services"]:
            if service["name"].lower() != self.names["ServiceName"].lower():
                continue
            service_state = ("running" if service["running"] else "stopped") + \
                (" marked for deletion" if service["marked_for_deletion"] else "")
            services.append(f"service {service['name']} {service_state}" +
                            (f", {service['open_handles']} handles open"
                             if service["open_handles"] else ""))
        # The seven destinations, by file name, wherever the names put them.
        wanted = {self.names[k].lower() for k in ("DriverFile", "DriverInf", "Driver50File",
                                                   "Driver50Inf", "CatalogFile", "SetupProgram",
                                                   "ToolProgram")}
        present = {path.rsplit("\\", 1)[1].lower() for path, _ in files} & wanted
        new = {path.rsplit("\\", 1)[1].lower() for path, line in files
               if line.endswith(" package")} & wanted
        parameters = any(k.lower().startswith("key services\\") and k.lower().split()[1].endswith(
            "\\parameters") for k in keys)
        entry = any(k.lower().startswith("key uninstall\\") for k in keys)
        summary = (f"state files {len(present)}/7, parameters {yes(parameters)}, entry {yes(entry)}, "
                   f"service {service_state}, link {yes(bool(links))}")
        if new != present:
            summary += f"; {len(new)} of the files from this package"
        return ([summary] + [line for _, line in sorted(files)] + sorted(folders) + sorted(keys) +
                links + services)

    # ------------------------------------------------------------ runs

    def clean_run(self, scenario):
        """The scenario's run with nothing failed, traced: (outcome, the list
        of calls that can fail, by occurrence, with whether they hand back
        memory)."""
        machine = os.path.join(self.work, f"clean-{scenario.name}")
        shutil.rmtree(machine, ignore_errors=True)
        copy_machine(self.bases[scenario.base], machine)
        trace = machine + ".trace"
        code, output, _ = self.run_program(scenario, machine, trace=trace)
        if code != scenario.exit_code:
            raise SystemExit(f"fault_sweep: the clean {scenario.name} run ended with exit code "
                             f"{code}:\n{output}")
        outcome = self.outcome(machine, code, trace)
        if not self.keep:
            shutil.rmtree(machine, ignore_errors=True)
        text = read_text(trace)
        self.clean_calls[scenario.name] = sweep_states.traced_calls(text)
        return outcome, occurrences(text, self.calls)

    def fault_run(self, scenario, fault, valgrind=False):
        """One run with FAULT (dll.Function#K[@T][:ERROR], or a list of them)
        failed: a Result."""
        tag = f"{scenario.name}-{fault.replace('#', '-').replace(':', '-')}"
        if valgrind:
            tag += "-valgrind"
        machine = os.path.join(self.work, "runs", tag)
        shutil.rmtree(machine, ignore_errors=True)
        copy_machine(self.bases[scenario.base], machine)
        before = machine_state(machine)
        trace = machine + ".trace"
        code, output, seconds = self.run_program(scenario, machine, fail=fault, trace=trace,
                                                 valgrind=valgrind)
        result = Result(scenario.name, fault, valgrind, seconds)
        transcript = read_text(os.path.join(machine, "transcript.log"))
        if code is None:
            result.problems.append(f"hung: no end within {VALGRIND_SECONDS if valgrind else RUN_SECONDS} s")
        elif code < 0:
            result.problems.append(f"crashed: signal {-code}")
        for marker in ("AddressSanitizer", "runtime error:", "LeakSanitizer"):
            if marker in output:
                result.problems.append("sanitizer report: " + first_line_with(output, marker))
        if valgrind and code == 99:
            result.problems.append("valgrind: " + first_line_with(output, "=="))
        if code == 3 or "error: no input event left" in transcript:
            result.problems.append("the answers ran out: " +
                                   first_line_with(transcript, "error: no input event left"))
        if code is not None and code >= 0 and code not in (3, 99):
            # The version refusal, its box shown or failed.
            refused = '"Application Error",' in read_text(trace)
            path_code = 0 if refused else scenario.exit_code
            if code != path_code:
                result.problems.append(f"exit code {code}, where the run's path has {path_code}")
        traced = read_text(trace)
        for item in fault.split(","):
            function, k = item.split(":")[0].split("@")[0].split("#")
            thread = item.split(":")[0].partition("@")[2]
            reached = count_calls(traced, function, int(thread) if thread else None)
            if reached < int(k):
                result.problems.append(f"the run made {reached} calls of {function}"
                                       f"{' on thread ' + thread if thread else ''}: the failure "
                                       f"was never reached")
        if not valgrind:
            result.calls = sweep_states.traced_calls(traced)
        outside = changes_outside(before, machine_state(machine), self.places)
        if outside:
            result.problems.append("changed outside the program's places: " + ", ".join(outside))
        result.outcome = self.outcome(machine, code, trace, fault)
        result.problems += left_open_problems(result.outcome, self.keeps)
        if not self.keep:
            shutil.rmtree(machine, ignore_errors=True)
            for leftover in (trace, machine + ".left"):
                if os.path.exists(leftover):
                    os.remove(leftover)
        else:
            with open(machine + ".output", "w") as f:
                f.write(output)
        return result


class Result:
    def __init__(self, scenario, fault, valgrind, seconds):
        self.scenario = scenario
        self.fault = fault
        self.valgrind = valgrind
        self.seconds = seconds
        self.problems = []
        self.outcome = []
        self.calls = []  # the run's calls (sweep_states.traced_calls)


def yes(flag):
    return "yes" if flag else "no"


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def crc_of_files(directory):
    """File name (lower case) -> its CRC-32 as winsim show writes it."""
    crcs = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            crcs[name.lower()] = f"{zlib.crc32(f.read()):08x}"
    return crcs


def quote(text):
    """A text in double quotes, a double quote in it as \\" and control
    characters as \\xNN (backslashes stay as they are: paths are read)."""
    out = []
    for c in text:
        if c in '"':
            out.append('\\"')
        elif ord(c) < 32:
            out.append(f"\\x{ord(c):02x}")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def value_text(value):
    data = value["data"]
    kind = value["type"]
    if kind == "REG_DWORD":
        return str(data)
    if kind == "REG_SZ":
        return quote(data)
    if kind == "REG_EXPAND_SZ":
        return "expand:" + quote(data)
    return f"{kind}:{json.dumps(data)}"


LEFT_LINE = re.compile(r"^(\w+) (\S+)(?: (.*))?$")


# The calls that close a handle. When the switch fails one of them, the
# handle stays open by the failure itself (the call did nothing, as a close
# of a handle that is not valid does nothing), not by the program: it is
# not told as left open.
CLOSING_CALLS = {"kernel32.CloseHandle", "advapi32.RegCloseKey", "advapi32.CloseServiceHandle"}


def closed_by_failure(trace, fault):
    """The handles that the failed calls of FAULT (a list, each
    dll.Function#K[@T][:ERROR]) were to close."""
    handles = set()
    for item in (fault or "").split(","):
        if not item:
            continue
        function, _, rest = item.split(":")[0].partition("#")
        k, _, thread = rest.partition("@")
        if function not in CLOSING_CALLS:
            continue
        seen = 0
        for _, name, line in trace_lines(trace):
            if name == function and (not thread or line.split(" ", 2)[1] == thread):
                seen += 1
                if seen == int(k):
                    handles.add(line.split("(", 1)[1].split(",", 1)[0].split(")", 1)[0])
    return handles


def left_open(path, trace, calls, fault=None):
    """What the run left open at its end (winsim's account in PATH), each
    named by the call and occurrence that made it (from the TRACE): "left
    GROUP dll.Function#K", a COM object with its references, the library's
    initialisation with its depth. "left unknown" when the run left no
    account (it did not end by itself)."""
    if not os.path.exists(path):
        return ["left unknown: the run wrote no account of what it left open"]
    made = {}  # handle value -> dll.Function#K of the last call that handed it out
    created = []  # dll.Function#K of each object made by CoCreateInstance
    initialised = None
    counts = {}
    for number, name, line in trace_lines(trace):
        counts[name] = counts.get(name, 0) + 1
        occurrence = f"{name}#{counts[name]}"
        call = calls.get(name)
        if call is None or line.endswith(" failed"):
            continue
        result = line.split(") = ", 1)[1].split(" ", 1)[0] if ") = " in line else "-"
        if call.gives_handle and result not in ("-", "00000000"):
            made[result] = occurrence
        if " -> " in line and call.handle_outs:
            for out, value in re.findall(r"(\w+)=([0-9a-f]{8,})\b", line.split(" -> ", 1)[1]):
                if out in call.handle_outs:
                    made[value] = occurrence
        if name == "ole32.CoCreateInstance" and result == "00000000":
            created.append(occurrence)
        if name == "ole32.CoInitialize":
            initialised = occurrence
    lines = []
    failed_close = closed_by_failure(trace, fault)
    for text in read_text(path).splitlines():
        found = LEFT_LINE.match(text)
        if not found:
            continue
        group, value, rest = found.group(1), found.group(2), found.group(3) or ""
        if value in failed_close:
            continue
        if group == "com":
            serial = int(value.split("#")[1])
            maker = created[serial - 1] if serial <= len(created) else "(no call made it)"
            lines.append(f"left com {maker} {rest}")
        elif group == "coinit":
            lines.append(f"left coinit {initialised or '(no call made it)'} {value} {rest}".rstrip())
        else:
            lines.append(f"left {group} {made.get(value, value + ' (no call handed it out)')}")
    return sorted(lines)


def left_open_problems(outcome, keeps):
    """A run fails for what it left open that the program does not keep to
    the end of the process on purpose."""
    leaks = []
    for line in outcome:
        if line.startswith("left "):
            words = line.split()
            if words[2].split("#")[0] not in keeps:
                leaks.append(" ".join(words[1:]))
    return ["left open at its end: " + ", ".join(leaks)] if leaks else []


def first_line_with(text, marker):
    for line in text.splitlines():
        if marker in line:
            return line.strip()
    return ""


TRACE_LINE = re.compile(r"^(\d+) (\d+) (\d+) ([A-Za-z0-9_]+\.[A-Za-z0-9_]+)\(")


def trace_lines(trace):
    """(call number, function, line) of every call of a trace, in the order
    the calls began."""
    calls = []
    for line in trace.splitlines():
        found = TRACE_LINE.match(line)
        if found:
            calls.append((int(found.group(1)), found.group(4), line))
    return sorted(calls)


def trace_calls(trace):
    """(call number, function, thread) of every call of a trace, in the
    order the calls began."""
    return [(number, name, int(line.split(" ", 2)[1])) for number, name, line in trace_lines(trace)]


def count_calls(trace, function, thread=None):
    return sum(1 for _, name, on in trace_calls(trace)
               if name == function and thread in (None, on))


def occurrences(trace, calls):
    """dll.Function#K of every call that can fail, in the order of the
    calls, and for those that hand back memory the place they are called
    from, as the calls before and after it on its thread and depth tell it."""
    counts = {}
    faults = []
    hands_back = {}
    lines = trace_lines(trace)
    neighbours = {}  # (thread, depth) -> the calls' names in order
    for _, name, line in lines:
        thread, depth = line.split(" ", 3)[1:3]
        neighbours.setdefault((thread, depth), []).append(name)
    seen = {}
    for _, name, line in lines:
        call = calls.get(name)
        if call is None:
            raise SystemExit(f"fault_sweep: {name} is traced but not in the table of calls")
        counts[name] = counts.get(name, 0) + 1
        thread, depth = line.split(" ", 3)[1:3]
        row = neighbours[(thread, depth)]
        i = seen[(thread, depth)] = seen.get((thread, depth), -1) + 1
        if call.can_fail:
            fault = f"{name}#{counts[name]}"
            faults.append(fault)
            if call.hands_back:
                hands_back[fault] = (row[i - 1] if i > 0 else None,
                                     row[i + 1] if i + 1 < len(row) else None)
    return faults, hands_back


# ---------------------------------------------------------------- expectations

class Expectations:
    """The table of expectations: named outcomes, each with the rule it
    follows, and for every scenario and failed call the outcome's name."""

    def __init__(self):
        self.outcomes = {}  # name -> (rule, lines)
        self.order = []
        self.runs = {}  # (scenario, fault) -> name
        self.also = []  # (function, error): runs with another error as well
        self.keeps = {}  # dll.Function -> why what it makes is held to the end

    @staticmethod
    def read(path):
        table = Expectations()
        if not os.path.exists(path):
            return table
        current = None
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                text = line.rstrip("\n")
                if not text.strip() or text.lstrip().startswith("#"):
                    continue
                where = f"{path}:{number}"
                if text.startswith("  "):
                    if current is None:
                        raise SystemExit(f"{where}: an outcome's line outside an outcome")
                    word, _, rest = text.strip().partition(" ")
                    if word == "rule":
                        table.outcomes[current] = (rest, table.outcomes[current][1])
                    else:
                        table.outcomes[current][1].append(text.strip())
                    continue
                words = text.split()
                if words[0] == "outcome" and len(words) == 2:
                    current = words[1]
                    if current in table.outcomes:
                        raise SystemExit(f"{where}: the outcome {current} is named twice")
                    table.outcomes[current] = ("", [])
                    table.order.append(current)
                elif words[0] == "run" and len(words) == 4:
                    current = None
                    table.runs[(words[1], words[2])] = words[3]
                elif words[0] == "also" and len(words) == 2 and ":" in words[1]:
                    current = None
                    table.also.append(tuple(words[1].split(":")))
                elif words[0] == "keep" and len(words) > 2:
                    current = None
                    table.keeps[words[1]] = text.split(None, 2)[2]
                else:
                    raise SystemExit(f"{where}: not an outcome, a run, an also or a keep line: "
                                 f"{text}")
        for key, name in table.runs.items():
            if name not in table.outcomes:
                raise SystemExit(f"{path}: the run {key[0]} {key[1]} names no outcome: {name}")
        return table

    def name_for(self, lines):
        for name in self.order:
            if outcome_matches(self.outcomes[name][1], lines):
                return name
        return None

    def write(self, path, header):
        with open(path, "w", encoding="utf-8") as f:
            f.write(header)
            for function, error in self.also:
                f.write(f"also {function}:{error}\n")
            f.write("\n")
            for function, reason in self.keeps.items():
                f.write(f"keep {function} {reason}\n")
            f.write("\n" if self.keeps else "")
            used = set(self.runs.values())
            for name in self.order:
                if name not in used:
                    continue
                rule, lines = self.outcomes[name]
                f.write(f"outcome {name}\n  rule {rule}\n")
                for line in lines:
                    f.write(f"  {line}\n")
                f.write("\n")
            scenario = None
            for (run_scenario, fault), name in self.runs.items():
                if run_scenario != scenario:
                    f.write("\n" if scenario else "")
                    scenario = run_scenario
                f.write(f"run {run_scenario} {fault} {name}\n")


def outcome_matches(expected, seen):
    """Whether a run's lines are the outcome's. Consecutive lines of the
    outcome marked "either" are the work of two threads or processes whose
    order the program leaves open: the run may show them in any order."""
    i = j = 0
    while i < len(expected):
        group = []
        while i < len(expected) and expected[i].startswith("either "):
            group.append(expected[i][len("either "):])
            i += 1
        if group:
            if sorted(seen[j:j + len(group)]) != sorted(group):
                return False
            j += len(group)
            continue
        if j >= len(seen) or seen[j] != expected[i]:
            return False
        i += 1
        j += 1
    return j == len(seen)


def name_outcomes(old, updated, outcomes_seen):
    """The name of each run's outcome in an --update: an outcome of the same
    lines keeps its name, a new one gets a name from its run and no rule;
    then a changed outcome inherits the old name and rule of its runs
    (inherit_names). The runs -> names; UPDATED gains the new outcomes."""
    runs = {}
    for key, lines in outcomes_seen.items():
        name = updated.name_for(lines)
        if name is None:
            name = f"{key[0]}-{key[1].replace('#', '-').replace(':', '-').replace('.', '-')}"
            updated.outcomes[name] = ("", lines)
            updated.order.append(name)
        runs[key] = name
    inherit_names(old, updated, runs)
    return runs


def inherit_names(old, updated, runs):
    """Where an outcome's lines changed, the new outcome keeps the old one's
    name and rule: when every run that shows it had that one outcome and no
    run shows the old lines any more. Where the old outcome's runs now show
    several outcomes, the one with the most runs keeps them, and each other
    gets the old name with a number and no rule, to be named by hand."""
    fresh = {n for n in runs.values() if n not in old.outcomes}
    parts = {}  # old name -> the fresh outcomes its runs show now
    for name in fresh:
        before = {old.runs.get(key) for key, shown in runs.items() if shown == name}
        if len(before) == 1 and None not in before:
            parts.setdefault(before.pop(), []).append(name)
    still_shown = set(runs.values())
    for before, names in parts.items():
        if before in still_shown:
            continue
        # The part with the most runs keeps the name and the rule.
        size = {n: sum(1 for shown in runs.values() if shown == n) for n in names}
        names.sort(key=lambda n: (-size[n], updated.order.index(n)))
        renamed = {}
        for i, name in enumerate(names, 1):
            target = before if i == 1 else f"{before}-{i}"
            rule = old.outcomes[before][0] if i == 1 else ""
            if target in updated.outcomes and target != before:
                continue
            updated.outcomes[target] = (rule, updated.outcomes.pop(name)[1])
            if target == before:
                updated.order.remove(name)  # in the old one's place
            else:
                updated.order[updated.order.index(name)] = target
            renamed[name] = target
        for key, shown in runs.items():
            if shown in renamed:
                runs[key] = renamed[shown]


HEADER = """\
# What the setup program must show when one of its calls fails: written by
# tools/fault_sweep.py --update, the names and rules by hand. docs/faults.md
# tells how to read it.
#
# "outcome NAME" then, indented: the rule the program follows, in its own
# words, the exit code, the boxes in the order shown (caption | text |
# type), the dialog, the control panels opened, the end state and what the
# run left open:
#   state ...    the summary: files at their destinations, whether the
#                driver's parameters, the uninstall entry and the link are
#                there, the service's state, and how many of the files this
#                package holds when not all of those there;
#   file P SIZE CRC32 ATTRIBUTES SOURCE   each file, SOURCE "package" (the
#                sweep's package holds it), "earlier" (the earlier
#                installation's) or "other"; the setup program's size and
#                checksum are the build's own, "- -";
#   folder P, key K NAME=VALUE ..., link P target T description D workdir W
#                arguments A, service NAME STATE;
#   left GROUP dll.Function#K ...   a handle or object still open at the
#                end, named by the call that made it;
#   places shortened: drivers\\ (C:\\WINNT\\system32\\drivers), inf\\,
#   Program Files\\, Programs\\ (the all-users Start menu's), Services\\
#   (HKLM\\SYSTEM\\CurrentControlSet\\Services), Uninstall\\ (HKLM\\SOFTWARE\\
#   Microsoft\\Windows\\CurrentVersion\\Uninstall).
# "run SCENARIO CALL OUTCOME": the scenario's run with CALL failed (the
# first such run, "none", fails nothing); SCENARIO/STATE from another
# starting state (states.txt), CALL a list for a second failure.
# "also dll.Function:ERROR": every occurrence of the function is failed a
# second time with that error in place of the table's.
# An outcome's lines marked "either" (consecutive) may come in any order:
# where the program leaves the order of two threads' or processes' work
# open, its rule says why.
# "keep dll.Function WHY": what that call makes is held to the end of the
# process on purpose; anything else left open fails the run.

"""


# ---------------------------------------------------------------- a package's own sweep

class PackageSweep(Sweep):
    """The sweep of one run of a package of its own (the rehearsal's
    --faults): its names, its starting machine and its answers, and no table
    of expectations. LOOK(machine, trace, failed call or None) is called on
    each run's machine and trace before they go; what it returns goes with
    the run."""

    def __init__(self, winsim, names, layout, machine, answers, work, look=None):
        self.winsim = winsim
        self.work = work
        self.keep = False
        self.names = names
        self.name_sets = [names]
        self.places = places_of(self.name_sets)
        # The package's files are told by their checksums; there is no
        # earlier installation.
        self.package_files = crc_of_files(layout)
        self.earlier_files = {}
        # What the program keeps open to its end on purpose is the
        # program's, not the sample package's.
        self.keeps = Expectations.read(EXPECTATIONS).keeps
        self.bases = {"given": machine}
        self.entry_commands = {}
        self.clean_calls = {}
        self.calls = read_calls()
        self.scenario = Scenario("install", "given", answers, "package", 0)
        self.look = look
        self.runs = {}  # machine -> (its run's trace, its failed call or None)
        self.machines = {}  # the failed call (None for the clean run) -> its run's machine
        self.seen = {}  # machine -> what LOOK returned

    def run_program(self, scenario, machine, fail=None, trace=None, **rest):
        self.runs[machine] = (trace, fail)
        self.machines[fail] = machine
        return super().run_program(scenario, machine, fail=fail, trace=trace, **rest)

    def outcome(self, machine, *rest, **more):
        lines = super().outcome(machine, *rest, **more)
        if self.look:
            self.seen[machine] = self.look(machine, *self.runs[machine])
        return lines


def package_sweep(winsim, names, layout, machine, answers, work, jobs=2, call=None, look=None):
    """Fails each call of one run of a package in turn: the program
    C:\\PACKAGE\\<SetupProgram> on fresh copies of MACHINE (which holds the
    package laid out in LAYOUT there), answered with ANSWERS, the places it
    may change made from NAMES (the names the run uses), each run checked as
    the sweep checks its runs, JOBS at once, in WORK (a directory that is
    made, and emptied of the machines).

    Returns (clean, runs): the run with nothing failed, {"outcome": LINES,
    "seen": ...}, and for each failed call, in the order of the calls (only
    those CALL, a regular expression, matches), {"call": "dll.Function#K",
    "outcome": LINES, "problems": [...], "seconds": S, "seen": ...}; LINES
    are the outcome's lines as the table of expectations writes them, "seen"
    what LOOK returned."""
    os.makedirs(work, exist_ok=True)
    sweep = PackageSweep(winsim, names, layout, machine, answers, work, look)
    outcome, (faults, _) = sweep.clean_run(sweep.scenario)
    clean = {"outcome": outcome, "seen": sweep.seen.get(sweep.machines.get(None))}
    pattern = re.compile(call) if call else None
    faults = [f for f in faults if not pattern or pattern.search(f)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        results = list(pool.map(lambda fault: sweep.fault_run(sweep.scenario, fault), faults))
    runs = [{"call": r.fault, "outcome": r.outcome, "problems": r.problems, "seconds": r.seconds,
             "seen": sweep.seen.get(sweep.machines.get(r.fault))} for r in results]
    return clean, runs


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "host"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--scenario", action="append")
    parser.add_argument("--from", dest="start", choices=("own", "other"))
    parser.add_argument("--call")
    parser.add_argument("--update", action="store_true")
    parser.add_argument("--valgrind", action="store_true")
    parser.add_argument("--only-valgrind", action="store_true")
    parser.add_argument("--keep")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--expectations", default=EXPECTATIONS)
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--all", action="store_true")
    args = parser.parse_args()
    if args.wine:
        argv = [sys.executable, os.path.join(ROOT, "tests", "wine", "fault_sample.py"),
                "--jobs", str(args.jobs), "--expectations", args.expectations]
        argv += ["--all"] if args.all else []
        argv += ["--call", args.call] if args.call else []
        argv += ["--out", args.keep] if args.keep else []
        return subprocess.call(argv)
    if args.all:
        parser.error("--all goes with --wine (the host sweep makes every run already)")
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    args.valgrind = args.valgrind or args.only_valgrind
    if args.valgrind and not shutil.which("valgrind"):
        print("fault_sweep: --valgrind needs valgrind (scripts/install-deps.sh installs it)",
              file=sys.stderr)
        return 2
    whole = not args.scenario and not args.call and not args.only_valgrind and not args.start
    pattern = re.compile(args.call) if args.call else None

    sweep = Sweep(args)
    all_names = [s.name for s in sweep.scenarios]
    for name in args.scenario or []:
        if name not in all_names:
            parser.error(f"--scenario: no scenario {name} (the scenarios: {', '.join(all_names)})")
    scenarios = [s for s in sweep.scenarios if (not args.scenario or s.name in args.scenario) and
                 (not args.start or (s.name == s.template) == (args.start == "own"))]
    sweep.calls = read_calls()
    expectations = Expectations.read(args.expectations)
    sweep.keeps = expectations.keeps
    started = time.monotonic()
    sweep.make_bases({s.base for s in scenarios})

    def can_fail(function):
        return sweep.calls[function].can_fail

    def hands_back_second(fault):
        return sweep.calls[fault.split(",")[-1].split("#")[0]].hands_back

    # Every call failed once; from a state other than the scenario's own,
    # the calls before the machine is read are left to the scenario's own
    # state, which alone runs under valgrind: the other states run the same
    # code of the program.
    jobs = []  # (scenario, fault, valgrind)
    under_valgrind = set()
    clean = {}
    for scenario in scenarios:
        outcome, (faults, hands_back) = sweep.clean_run(scenario)
        clean[scenario.name] = outcome
        home = scenario.name == scenario.template
        if not home:
            faults = [f for f in faults if not sweep.states.home_only_call(f.split("#")[0])]
        also = []
        for function, error in expectations.also:
            also += [f"{f}:{error}" for f in faults if f.split("#")[0] == function]
        threads = sweep_states.thread_faults(sweep.clean_calls[scenario.name], can_fail)
        for fault in faults + also + threads:
            if pattern and not pattern.search(fault):
                continue
            if not args.only_valgrind:
                jobs.append((scenario, fault, False))
            site = hands_back.get(fault.split(":")[0])
            if args.valgrind and home and site is not None:
                # Under valgrind, only a run that reaches code no other run
                # under it reaches: the first of the failed calls made from
                # one place (the same function between the same calls) with
                # one error and one outcome in the table.
                function, _, error = fault.partition(":")
                key = (function.split("#")[0], site, error,
                       expectations.runs.get((scenario.name, fault), fault))
                if key not in under_valgrind:
                    under_valgrind.add(key)
                    jobs.append((scenario, fault, True))
    if args.only_valgrind:
        # The second failures that hand back memory, as the table has them.
        for scenario in scenarios:
            for (name, fault) in expectations.runs:
                if (name == scenario.name and scenario.name == scenario.template and
                        "," in fault and hands_back_second(fault) and
                        (not pattern or pattern.search(fault))):
                    jobs.append((scenario, fault, True))
    prepared = time.monotonic()

    def run_all(batch):
        done = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(sweep.fault_run, s, f, v) for s, f, v in batch]
            for future in concurrent.futures.as_completed(futures):
                done.append(future.result())
        return done

    results = [] if args.list else run_all(jobs)
    # Then, for the calls that the failed runs reached and their clean runs
    # did not, each failed once more with its run's failure kept.
    second = []
    if not args.only_valgrind:
        by_run = {(r.scenario, r.fault): r for r in results if not r.valgrind}
        for scenario in scenarios:
            seen = set()
            for s, fault, valgrind in jobs:
                result = by_run.get((s.name, fault))
                if s is not scenario or valgrind or not result or re.search("[,:@]", fault):
                    continue
                for both in sweep_states.second_faults(sweep.clean_calls[scenario.name],
                                                        result.calls, fault, can_fail, seen):
                    if pattern and not pattern.search(both):
                        continue
                    second.append((scenario, both, False))
                    if args.valgrind and scenario.name == scenario.template and \
                            hands_back_second(both):
                        second.append((scenario, both, True))
    if args.list:
        for scenario, fault, valgrind in jobs:
            print(f"{scenario.name} {fault}{' (valgrind)' if valgrind else ''}")
        print("(and the second failures, found by the runs themselves)")
        if not sweep.keep:
            shutil.rmtree(sweep.work, ignore_errors=True)
        return 0
    results += run_all(second)
    jobs += second
    finished = time.monotonic()
    order = {(s.name, f, v): i for i, (s, f, v) in enumerate(jobs)}
    results.sort(key=lambda r: order[(r.scenario, r.fault, r.valgrind)])

    failed = 0
    outcomes_seen = {}
    for scenario in scenarios:
        outcomes_seen[(scenario.name, "none")] = clean[scenario.name]
        for problem in left_open_problems(clean[scenario.name], sweep.keeps):
            failed += 1
            print(f"FAIL {scenario.name} none: {problem}")
    for result in results:
        key = (result.scenario, result.fault)
        if key in outcomes_seen and sorted(outcomes_seen[key]) != sorted(result.outcome):
            result.problems.append("its run under valgrind had another outcome")
        outcomes_seen.setdefault(key, result.outcome)
        if result.problems:
            failed += 1
            print(f"FAIL {result.scenario} {result.fault}: " + "; ".join(result.problems))

    # The outcomes against the table.
    changed = 0
    for key, lines in outcomes_seen.items():
        name = expectations.runs.get(key)
        if name is None:
            print(f"NEW {key[0]} {key[1]}: an outcome the table does not have:")
            for line in lines:
                print("    " + line)
            changed += 1
        elif not outcome_matches(expectations.outcomes[name][1], lines):
            print(f"CHANGED {key[0]} {key[1]}: the table expects {name} (-), the run shows (+):")
            for line in difflib.ndiff(expectations.outcomes[name][1], lines):
                if not line.startswith("?"):
                    print("    " + line)
            changed += 1
    if not args.call and not args.only_valgrind:
        swept = {s.name for s in scenarios}
        for key in expectations.runs:
            if key[0] in swept and key not in outcomes_seen:
                print(f"GONE {key[0]} {key[1]}: in the table, but the scenario no longer makes "
                      f"that call")
                changed += 1
    unnamed = sorted({name for key, name in expectations.runs.items()
                      if key in outcomes_seen and not expectations.outcomes[name][0]})

    if args.update:
        updated = Expectations()
        updated.also = expectations.also
        updated.keeps = expectations.keeps
        if not whole:
            updated.runs = dict(expectations.runs)
        updated.outcomes = dict(expectations.outcomes)
        updated.order = list(expectations.order)
        runs = name_outcomes(expectations, updated, outcomes_seen)
        if whole:
            updated.runs = runs
        else:
            updated.runs.update(runs)
        # Runs in the order of the scenarios and their calls; in a partial
        # sweep the runs it did not make keep their places, and a new one
        # follows the others of its scenario.
        rank = {s: i for i, s in enumerate(all_names)}
        position = {(s.name, f): i for i, (s, f, v) in enumerate(jobs)}
        previous = {key: i for i, key in enumerate(expectations.runs)}
        if whole:
            def place(item):
                key = item[0]
                return (rank[key[0]], key[1] != "none", position.get(key, 1 << 30), key[1])
        else:
            def place(item):
                key = item[0]
                return (rank[key[0]], previous.get(key, 1 << 30), position.get(key, 0))
        updated.runs = dict(sorted(updated.runs.items(), key=place))
        updated.write(args.expectations, HEADER)
        print(f"wrote {args.expectations}")
        changed = 0
        unnamed = sorted({n for n in updated.runs.values() if not updated.outcomes[n][0]})
    for name in unnamed:
        print(f"UNNAMED outcome {name}: the table gives it no rule")

    runs = len(results)
    seconds = finished - started
    rate = runs / seconds if seconds > 0 else 0.0
    goal = runs / GOAL_SECONDS if whole else 0.0
    print(f"== fault sweep: {runs} runs ({sum(1 for j in jobs if j[2])} under valgrind) in "
          f"{len(scenarios)} scenarios, {failed} failed their checks, {changed} outcomes new or "
          f"changed; {seconds:.1f} s on {args.jobs} workers ({prepared - started:.1f} s for the "
          f"machines and the clean runs)")
    goal_text = (f"goal >= {goal:.2f} runs/s: the whole sweep within {GOAL_SECONDS} s on "
                 f"{GOAL_WORKERS} workers" if whole else "part of the sweep: no goal")
    print(f"figure fault_sweep: {rate:.2f} runs/s ({runs} runs in {seconds:.1f} s on "
          f"{args.jobs} workers; {goal_text})")
    if not sweep.keep:
        shutil.rmtree(sweep.work, ignore_errors=True)
    return 1 if failed or changed or unnamed else 0


if __name__ == "__main__":
    sys.exit(main())
