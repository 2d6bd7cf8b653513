#!/usr/bin/env python3
"""Fails each of the setup program's calls in turn and checks every outcome.

For each scenario (a first installation, the already-installed dialog's
Uninstall, the uninstallation through the entry in the list of removable
programs, a reinstallation) the sweep makes one clean run with the call
trace, takes from it every call that can fail (the table of calls,
src/calls.table, says which cannot), and then runs the scenario once per
occurrence of such a call, dll.Function#K, with that one call failed
(WINSIM_FAIL), each run on a fresh copy of the scenario's machine, several
at once.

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
                  entry-uninstall, reinstall); may be repeated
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
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import package as package_tool  # noqa: E402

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
        self.base = base  # "fresh" or "installed"
        self.answers = answers
        self.command = command  # "package": C:\PACKAGE\installer.exe; "entry": the entry's command
        self.exit_code = exit_code  # the exit code of the scenario's own path


SCENARIOS = [
    # Yes to the question, the add-modem panel closed, OK to the notice.
    Scenario("install", "fresh", "Yes,close,OK", "package", 0),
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
    def __init__(self, name, can_fail, hands_back):
        self.name = name
        self.can_fail = can_fail
        self.hands_back = hands_back  # it writes memory the program gave it


def read_calls(path=TABLE):
    """dll.Function -> Call, from the table of calls."""
    calls = {}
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
                continue
            words = line.split()
            if words[0] == "struct":
                current = None
                continue
            can_fail = any(w.startswith("fail=") for w in words[1:])
            current = Call(words[0], can_fail, False)
            calls[words[0]] = current
    return calls


# ---------------------------------------------------------------- machines

def names_of(package_dir):
    names, _ = package_tool.read_description(package_dir)
    return names


def places_of(names):
    """The places a run may change, lower case: the package's five files in
    the system's directories, the folder of its program folder, its
    Start-menu folder, its service's key and its uninstall entry."""
    drivers = "c:\\winnt\\system32\\drivers\\"
    inf = "c:\\winnt\\inf\\"
    places = [drivers + names["DriverFile"], drivers + names["Driver50File"],
              drivers + names["CatalogFile"], inf + names["DriverInf"], inf + names["Driver50Inf"],
              "c:\\program files\\" + names["Manufacturer"],
              "c:\\winnt\\profiles\\all users\\start menu\\programs\\" + names["Manufacturer"],
              "hklm\\system\\currentcontrolset\\services\\" + names["ServiceName"],
              "hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\" +
              names["Manufacturer"]]
    return [p.lower() for p in places]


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
    everything else copied."""
    shared = {os.path.join("drives", "C", "PACKAGE"), os.path.join("drives", "C", "WINNT", "system32")}

    def copy(source, destination):
        relative = os.path.relpath(os.path.dirname(source), base)
        if relative in shared and os.path.getsize(source) > 1 << 20:
            os.link(source, destination)
        else:
            shutil.copy2(source, destination)
    shutil.copytree(base, target, symlinks=True, copy_function=copy)


class Sweep:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.winsim = os.path.join(self.build, "winsim")
        self.layout = os.path.join(self.build, "package")
        self.work = args.keep or tempfile.mkdtemp(prefix="fault-sweep.")
        self.keep = bool(args.keep)
        os.makedirs(self.work, exist_ok=True)
        self.names = names_of(SAMPLE)
        self.places = places_of(self.names)
        self.bases = {}
        self.entry_command = None

    def environment(self, machine, answers, fail=None, trace=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("WINSIM_")}
        env["WINSIM_MACHINE"] = machine
        env["WINSIM_ANSWERS"] = answers
        if fail:
            env["WINSIM_FAIL"] = fail
        if trace:
            env["WINSIM_TRACE"] = trace
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
        return env

    def host_path(self, machine, windows_path):
        drive, rest = windows_path[0].upper(), windows_path[3:]
        return os.path.join(machine, "drives", drive, *rest.split("\\"))

    def command_of(self, scenario, machine):
        """(host program, Windows command line, host working directory)."""
        if scenario.command == "package":
            return (self.host_path(machine, "C:\\PACKAGE\\" + self.names["SetupProgram"]),
                    "C:\\PACKAGE\\" + self.names["SetupProgram"],
                    self.host_path(machine, "C:\\PACKAGE"))
        command = self.entry_command
        program = command[1:command.index('"', 1)] if command.startswith('"') else command.split()[0]
        host = self.host_path(machine, program)
        return host, command, os.path.dirname(host)

    def run_program(self, scenario, machine, fail=None, trace=None, valgrind=False):
        """Runs the scenario's program on MACHINE; (exit code or None when it
        hung, standard error, seconds)."""
        program, command_line, cwd = self.command_of(scenario, machine)
        # Windows runs whatever holds an image: a copied program gets back
        # the host's execute bit, as winsim's own start of a program does.
        mode = os.stat(program).st_mode
        if not mode & 0o100:
            os.chmod(program, mode | 0o111)
        env = self.environment(machine, scenario.answers, fail, trace)
        env["WINSIM_CMDLINE"] = command_line
        argv = [program]
        limit = RUN_SECONDS
        if valgrind:
            argv = ["valgrind", "--tool=memcheck", "--error-exitcode=99", "--quiet",
                    program]
            limit = VALGRIND_SECONDS
        start = time.monotonic()
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=limit)
            code = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            code = None
        return code, output.decode("utf-8", "replace"), time.monotonic() - start

    def make_bases(self):
        fresh = os.path.join(self.work, "base-fresh")
        shutil.rmtree(fresh, ignore_errors=True)
        subprocess.run([self.winsim, "new", fresh, "--virtual-clock"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([self.winsim, "put", fresh, self.layout, "C:\\PACKAGE"], check=True,
                       stdout=subprocess.DEVNULL)
        self.bases["fresh"] = fresh
        installed = os.path.join(self.work, "base-installed")
        shutil.rmtree(installed, ignore_errors=True)
        shutil.copytree(fresh, installed, symlinks=True)
        code, output, _ = self.run_program(SCENARIOS[0], installed)
        transcript = read_text(os.path.join(installed, "transcript.log"))
        if code != 0 or 'message box answered: caption "Modem Installed"' not in transcript:
            raise SystemExit(f"fault_sweep: the clean installation for the installed machine "
                             f"failed (exit code {code}):\n{output}{transcript}")
        open(os.path.join(installed, "transcript.log"), "w").close()
        self.bases["installed"] = installed
        entry = ("hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\" +
                 self.names["Manufacturer"]).lower()
        values = machine_state(installed).get(entry, "")
        found = re.search(r'^"UninstallString"="(.*)"$', values, re.M)
        if not found:
            raise SystemExit("fault_sweep: the installed machine has no uninstall entry")
        self.entry_command = found.group(1).replace('\\"', '"').replace("\\\\", "\\")

    # ------------------------------------------------------------ outcomes

    def outcome(self, machine, code):
        """The outcome lines of a run: exit code, boxes, panels, end state."""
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
        lines.append("state " + self.end_state(machine))
        return lines

    def end_state(self, machine):
        n = self.names
        state = machine_state(machine)
        destinations = [f"c:\\winnt\\system32\\drivers\\{n['DriverFile']}",
                        f"c:\\winnt\\inf\\{n['DriverInf']}",
                        f"c:\\winnt\\system32\\drivers\\{n['Driver50File']}",
                        f"c:\\winnt\\inf\\{n['Driver50Inf']}",
                        f"c:\\winnt\\system32\\drivers\\{n['CatalogFile']}",
                        f"c:\\program files\\{n['Manufacturer']}\\{n['ModemName']}\\{n['SetupProgram']}",
                        f"c:\\program files\\{n['Manufacturer']}\\{n['ModemName']}\\{n['ToolProgram']}"]
        files = sum(1 for d in destinations if d.lower() in state)
        parameters = f"hklm\\system\\currentcontrolset\\services\\{n['ServiceName']}\\parameters"
        entry = f"hklm\\software\\microsoft\\windows\\currentversion\\uninstall\\{n['Manufacturer']}"
        link = (f"c:\\winnt\\profiles\\all users\\start menu\\programs\\{n['Manufacturer']}\\"
                f"{n['ShortcutFile']}")
        return (f"files {files}/7, parameters {yes(parameters.lower() in state)}, "
                f"entry {yes(entry.lower() in state)}, service {self.service_state(machine)}, "
                f"link {yes(link.lower() in state)}")

    def service_state(self, machine):
        shown = subprocess.run([self.winsim, "show", machine, "services"], capture_output=True,
                               text=True).stdout
        service = self.names["ServiceName"]
        block = re.search(r"^" + re.escape(service) + r"\n((?:  .*\n?)*)", shown, re.M | re.I)
        if not block:
            return "none"
        run = re.search(r"state:\s+(\S+)", block.group(1))
        marked = re.search(r"marked for deletion:\s+yes", block.group(1))
        return (run.group(1) if run else "unknown") + (" marked for deletion" if marked else "")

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
        outcome = self.outcome(machine, code)
        if not self.keep:
            shutil.rmtree(machine, ignore_errors=True)
        return outcome, occurrences(read_text(trace), self.calls)

    def fault_run(self, scenario, fault, valgrind=False):
        """One run with FAULT (dll.Function#K) failed: a Result."""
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
            refused = 'caption "Application Error"' in transcript
            path_code = 0 if refused else scenario.exit_code
            if code != path_code:
                result.problems.append(f"exit code {code}, where the run's path has {path_code}")
        function, k = fault.split(":")[0].split("#")
        reached = count_calls(read_text(trace), function)
        if reached < int(k):
            result.problems.append(f"the run made {reached} calls of {function}: the failure "
                                   f"was never reached")
        outside = changes_outside(before, machine_state(machine), self.places)
        if outside:
            result.problems.append("changed outside the program's places: " + ", ".join(outside))
        result.outcome = self.outcome(machine, code)
        if not self.keep:
            shutil.rmtree(machine, ignore_errors=True)
            if os.path.exists(trace):
                os.remove(trace)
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


def yes(flag):
    return "yes" if flag else "no"


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def first_line_with(text, marker):
    for line in text.splitlines():
        if marker in line:
            return line.strip()
    return ""


TRACE_LINE = re.compile(r"^(\d+) (\d+) (\d+) ([A-Za-z0-9_]+\.[A-Za-z0-9_]+)\(")


def trace_calls(trace):
    """(call number, function) of every call of a trace, in the order the
    calls began."""
    calls = []
    for line in trace.splitlines():
        found = TRACE_LINE.match(line)
        if found:
            calls.append((int(found.group(1)), found.group(4)))
    return sorted(calls)


def count_calls(trace, function):
    return sum(1 for _, name in trace_calls(trace) if name == function)


def occurrences(trace, calls):
    """dll.Function#K of every call that can fail, in the order of the
    calls, and the set of those that hand back memory."""
    counts = {}
    faults = []
    hands_back = set()
    for _, name in trace_calls(trace):
        call = calls.get(name)
        if call is None:
            raise SystemExit(f"fault_sweep: {name} is traced but not in the table of calls")
        counts[name] = counts.get(name, 0) + 1
        if call.can_fail:
            fault = f"{name}#{counts[name]}"
            faults.append(fault)
            if call.hands_back:
                hands_back.add(fault)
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
                else:
                    raise SystemExit(f"{where}: not an outcome, a run or an also line: {text}")
        for key, name in table.runs.items():
            if name not in table.outcomes:
                raise SystemExit(f"{path}: the run {key[0]} {key[1]} names no outcome: {name}")
        return table

    def name_for(self, lines):
        for name in self.order:
            if self.outcomes[name][1] == lines:
                return name
        return None

    def write(self, path, header):
        with open(path, "w", encoding="utf-8") as f:
            f.write(header)
            for function, error in self.also:
                f.write(f"also {function}:{error}\n")
            f.write("\n")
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


HEADER = """\
# What the setup program must show when one of its calls fails: written by
# tools/fault_sweep.py --update, the names and rules by hand. docs/faults.md
# tells how to read it.
#
# "outcome NAME" then, indented: the rule the program follows, in its own
# words, the exit code, the boxes in the order shown (caption | text |
# type), the dialog, the control panels opened and the end state.
# "run SCENARIO CALL OUTCOME": the scenario's run with CALL failed (the
# first such run, "none", fails nothing).
# "also dll.Function:ERROR": every occurrence of the function is failed a
# second time with that error in place of the table's.

"""


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "host"))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--scenario", action="append", choices=SCENARIO_NAMES)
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
    whole = not args.scenario and not args.call and not args.only_valgrind
    scenarios = [s for s in SCENARIOS if not args.scenario or s.name in args.scenario]
    pattern = re.compile(args.call) if args.call else None

    sweep = Sweep(args)
    sweep.calls = read_calls()
    expectations = Expectations.read(args.expectations)
    started = time.monotonic()
    sweep.make_bases()

    jobs = []  # (scenario, fault, valgrind)
    clean = {}
    for scenario in scenarios:
        outcome, (faults, hands_back) = sweep.clean_run(scenario)
        clean[scenario.name] = outcome
        also = []
        for function, error in expectations.also:
            also += [f"{f}:{error}" for f in faults if f.split("#")[0] == function]
        for fault in faults + also:
            if pattern and not pattern.search(fault):
                continue
            if not args.only_valgrind:
                jobs.append((scenario, fault, False))
            if args.valgrind and fault.split(":")[0] in hands_back:
                jobs.append((scenario, fault, True))
    if args.list:
        for scenario, fault, valgrind in jobs:
            print(f"{scenario.name} {fault}{' (valgrind)' if valgrind else ''}")
        return 0
    prepared = time.monotonic()

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(sweep.fault_run, s, f, v) for s, f, v in jobs]
        for future in concurrent.futures.as_completed(futures):
            results.append(future.result())
    finished = time.monotonic()
    order = {(s.name, f, v): i for i, (s, f, v) in enumerate(jobs)}
    results.sort(key=lambda r: order[(r.scenario, r.fault, r.valgrind)])

    failed = 0
    outcomes_seen = {}
    for scenario in scenarios:
        outcomes_seen[(scenario.name, "none")] = clean[scenario.name]
    for result in results:
        key = (result.scenario, result.fault)
        if key in outcomes_seen and outcomes_seen[key] != result.outcome:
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
        elif expectations.outcomes[name][1] != lines:
            print(f"CHANGED {key[0]} {key[1]}: the table expects {name} (-), the run shows (+):")
            for line in difflib.ndiff(expectations.outcomes[name][1], lines):
                if not line.startswith("?"):
                    print("    " + line)
            changed += 1
    if whole:
        for key in expectations.runs:
            if key not in outcomes_seen:
                print(f"GONE {key[0]} {key[1]}: in the table, but the scenario no longer makes "
                      f"that call")
                changed += 1
    unnamed = sorted({name for key, name in expectations.runs.items()
                      if key in outcomes_seen and not expectations.outcomes[name][0]})

    if args.update:
        updated = Expectations()
        updated.also = expectations.also
        if not whole:
            updated.runs = dict(expectations.runs)
            updated.outcomes = dict(expectations.outcomes)
            updated.order = list(expectations.order)
        else:
            updated.outcomes = dict(expectations.outcomes)
            updated.order = list(expectations.order)
        runs = {}
        for key, lines in outcomes_seen.items():
            name = updated.name_for(lines)
            if name is None:
                name = f"{key[0]}-{key[1].replace('#', '-').replace(':', '-').replace('.', '-')}"
                updated.outcomes[name] = ("", lines)
                updated.order.append(name)
            runs[key] = name
        if whole:
            updated.runs = runs
        else:
            updated.runs.update(runs)
        # Runs in the order of the scenarios and their calls; in a partial
        # sweep the runs it did not make keep their places, and a new one
        # follows the others of its scenario.
        rank = {s: i for i, s in enumerate(SCENARIO_NAMES)}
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
