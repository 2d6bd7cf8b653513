#!/usr/bin/env python3
"""The fault sweep under Wine: installer-traced.exe run with one call failed
(WINSIM_FAIL) in a Wine prefix set to NT 4.0, each run's outcome set beside
the one that tests/faults/expectations.txt gives the host program for the
same failed call.

By default a sample: for every function that the table fails, its first
occurrence (#1) in the first scenario that makes it, so that every function
fails once. --all runs every failed call of every scenario in the table.

Each run is answered from the outcome the table expects: the dialog by the
scenario's button (Uninstall or Reinstall), a Yes/No box with Yes, any
other box with OK; the control panel ends by itself under Wine. The
outcome read from the run is the one the sweep writes for the host: the
exit code, the boxes (from the program's own call trace), the dialog, the
control panels started and the end state (the seven files, the driver's
parameters key, the uninstall entry, the service's state, the link).

A box whose text is the system's (a FormatMessage text, ending in a line
break) is compared by what the program decides, its caption, type and
place, not by the system's words, which are Wine's under Wine.

Usage: fault_sample.py [--jobs N] [--out DIR] [--all] [--call REGEX]
Exit status: 0 when every outcome is the table's, 1 when one is not, 2 on
a usage or environment error.
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))

import compare_traces  # noqa: E402
import endstate  # noqa: E402
import fault_sweep  # noqa: E402
import machines  # noqa: E402
import play  # noqa: E402
import prefix as wine_prefix  # noqa: E402
import program  # noqa: E402
import run_wine  # noqa: E402
import scenarios  # noqa: E402

NT4 = os.path.join(ROOT, "build", "nt4")
KNOWN = os.path.join(HERE, "known-differences.txt")
DIALOG_ANSWERS = {"dialog-uninstall": scenarios.UNINSTALL, "reinstall": scenarios.REINSTALL}
# Where the program writes its trace in the prefix.
TRACE = "C:\\fault.trace"
# The system's text in a box: a FormatMessage text ends in a line break.
SYSTEM_TEXT = "<the system's text>"
TRACE_CALL = re.compile(r"^\d+ \d+ \d+ ([a-z0-9]+\.[A-Za-z0-9_]+)\((.*)\) = (\S+)")
STRING = r'"((?:[^"\\]|\\.)*)"'


def sample(expectations, everything):
    """(scenario, fault) of the runs to make, in the table's order."""
    chosen, seen = [], set()
    for name in fault_sweep.SCENARIO_NAMES:
        for (scenario, fault) in expectations.runs:
            if scenario != name or fault == "none":
                continue
            function = fault.split("#")[0].split(":")[0]
            if everything:
                chosen.append((scenario, fault))
            elif ":" not in fault and function not in seen:
                seen.add(function)
                chosen.append((scenario, fault))
    return chosen


# The modem's names that a box may hold: the sample's built-in one, which
# the Wine runs show, and those of the host sweep's package and earlier
# installation (tools/fault_sweep.py), which the table holds.
MODEM_NAMES = [fault_sweep.PACKAGE_STRINGS["ModemName"], fault_sweep.EARLIER_STRINGS["ModemName"],
               fault_sweep.names_of(fault_sweep.SAMPLE)["ModemName"]]
MODEM_NAME = "<the modem's name>"


def comparable(lines):
    """The outcome's lines as the program decides them, as far as a Wine
    run tells them: the exit code, the boxes, the dialog, the control panels
    and the end state's summary (the host's account of every file, key and
    handle is the host's own). A system's text in a box is put aside, and so
    is the modem's name: the Wine runs install the sample package on a
    clean prefix, where the host sweep's package and earlier installation
    carry names of their own. The control panels go after the boxes, in
    their own order: the host notes a panel when it is answered, the Wine
    run when it is started, so a box shown while the panel was not waited
    for falls on either side of it."""
    out, panels = [], []
    for line in lines:
        if line.startswith("either "):
            line = line[len("either "):]  # an order the program leaves open
        if not line.startswith(("exit ", "box ", "dialog ", "panel ", "state ")):
            continue
        if line.startswith("box "):
            caption, text, box_type = line[4:].split(" | ")
            if text.endswith("\\r\\n"):
                text = SYSTEM_TEXT
            for name in MODEM_NAMES:
                text = text.replace(name, MODEM_NAME)
            line = f"box {caption} | {text} | {box_type}"
        if line.startswith("state "):
            line = line.split(";")[0]
        (panels if line.startswith("panel ") else out).append(line)
    return out[:-1] + panels + out[-1:]


def known_difference(entries, run, trace_path):
    """For a run that an entry of the known list names (as
    faults/SCENARIO/dll.Function#K): (the entry's name, whether Wine's trace
    shows the entry's value), else None. Such a run's outcome is not the
    host's, for the reason the entry gives."""
    for entry in entries:
        if run not in entry["runs"]:
            continue
        if entry["field"] not in ("result", "error"):
            raise SystemExit(f"fault_sample: entry [{entry['id']}]: a failed call's entry names "
                             f"a result or an error")
        calls = []
        if os.path.isfile(trace_path):
            calls = [c for c in compare_traces.read_trace(trace_path)
                     if c.name == entry["call"] and c.thread == 1]
        found = False
        if len(calls) >= entry["occurrence"]:
            call = calls[entry["occurrence"] - 1]
            value = call.result if entry["field"] == "result" else str(call.error)
            found = compare_traces.value_matches(entry["wine-value"], value)
        return entry["id"], found
    return None


class Context(play.Context):
    """A run's context for program.run_program: screenshots only when a
    wait went wrong."""

    def shot(self, name):
        if name in ("timeout", "unexpected"):
            super().shot(name)


class Wine:
    def __init__(self, out, work, jobs):
        self.out, self.work = out, work
        self.layout = os.path.join(work, "layout")
        self.names = None
        self.displays = {}
        self.lock = threading.Lock()
        self.jobs = jobs

    def display(self):
        """This thread's X server."""
        key = threading.get_ident()
        with self.lock:
            if key not in self.displays:
                d = wine_prefix.Display(os.path.join(self.work, f"xvfb-{len(self.displays)}.log"))
                if not d.start():
                    raise RuntimeError("Xvfb did not start")
                self.displays[key] = d
            return self.displays[key]

    def stop(self):
        for d in self.displays.values():
            d.stop()

    def prepare(self):
        """The package layout with installer-traced.exe as its setup program,
        the template prefix and the installed prefix. An error text, or None."""
        package = os.path.join(NT4, "package")
        traced_image = os.path.join(NT4, "installer-traced.exe")
        if not os.path.isfile(traced_image):
            return f"no {traced_image}: build the nt4 preset"
        shutil.copytree(package, self.layout)
        builtin = scenarios.package_tool.read_description(fault_sweep.SAMPLE)[0]
        shutil.copy(traced_image, os.path.join(self.layout, builtin["SetupProgram"]))
        self.names = scenarios.names_of(fault_sweep.SAMPLE, self.layout)
        traced = run_wine.traced_calls(os.path.join(package, "installer.exe"))
        if not traced:
            return "could not read the imports of installer.exe"
        error = run_wine.make_template(self.work, self.out, traced)
        if error:
            return error
        # The installed machine: a clean first installation.
        ctx = Context("installed", self.out, self.work)
        ctx.display = self.display()
        installed = os.path.join(self.work, "install")
        machines.new_prefix(installed, os.path.join(self.work, "template"), self.layout, self.names)
        windows = [scenarios.install_question(("y",), "6"), scenarios.installed_notice()]
        windows = [program.Window(**{**w.__dict__, "caption": self.names.fill(w.caption)})
                   for w in windows]
        result = program.run_program(ctx, installed, "setup", os.path.join(installed, "drive_c", "pkg"),
                                     [self.names["SetupProgram"]], windows)
        wine_prefix.end_wine(installed)
        if result.exit_code != 0 or len(result.answered) != 2 or ctx.failures:
            return f"the clean installation under Wine failed (exit code {result.exit_code})"
        return None

    def windows_of(self, scenario, fault, expected):
        """The windows the run shows, as the host's outcome has them, each
        with its answer."""
        windows = []
        for line in expected:
            if line.startswith("either "):
                line = line[len("either "):]
            if line.startswith("dialog "):
                caption = line.split(" ", 2)[2]
                keys = DIALOG_ANSWERS[scenario]
                if fault.startswith("user32.EndDialog#"):
                    # The button's EndDialog fails and the dialog stays: the
                    # host's answers go on to its close box, Escape here,
                    # both Cancel.
                    keys += ("Escape",)
                windows.append(program.Window(caption, keys, dialog=True, wait=20))
            elif line.startswith("box "):
                caption, _, box_type = line[4:].split(" | ")
                yes_no = int(box_type, 16) & 0xF == 4
                windows.append(program.Window(caption, ("y",) if yes_no else program.OK, wait=20))
        return windows

    @staticmethod
    def tag(scenario, fault):
        return f"{scenario}-{fault.replace('#', '-').replace(':', '-')}"

    def run(self, scenario, fault, expected):
        """One run: (outcome lines, the problems seen)."""
        n = self.names
        tag = self.tag(scenario, fault)
        ctx = Context(tag, self.out, self.work)
        ctx.display = self.display()
        prefix = os.path.join(self.work, tag)
        base = "template" if scenario == "install" else "install"
        machines.new_prefix(prefix, os.path.join(self.work, base), self.layout, n)
        machine = endstate.Machine(prefix, ctx.display.name)
        if scenario == "entry-uninstall":
            cwd = machine.path(n["ProgramDir"])
            argv = [f"{n['ProgramDir']}\\{n['SetupProgram']}", "-u"]
        else:
            cwd, argv = machine.path("C:\\pkg"), [n["SetupProgram"]]
        lines = []
        ctx.log_raw = lines.append
        try:
            windows = self.windows_of(scenario, fault, expected)
            result = program.run_program(ctx, prefix, "run", cwd, argv, windows, exit_wait=20,
                                         env={"WINSIM_FAIL": fault, "WINSIM_TRACE": TRACE})
            # The windows are answered in order: those answered were seen,
            # the dialog by its caption.
            seen = windows[:len(result.answered)]
            dialog = next((w.caption for w in seen if w.dialog), "(not seen)")
            outcome = [f"exit {result.exit_code}"] + self.shown(machine.path(TRACE), dialog)
            outcome.append("state " + self.end_state(machine))
        finally:
            wine_prefix.end_wine(prefix)
        with open(os.path.join(self.out, tag + ".txt"), "w") as f:
            f.write("\n".join(lines + outcome) + "\n")
        if os.path.isfile(machine.path(TRACE)):
            shutil.copy(machine.path(TRACE), os.path.join(self.out, tag + ".trace"))
        shutil.rmtree(prefix, ignore_errors=True)
        return outcome, lines

    def shown(self, trace_path, dialog_caption):
        """The boxes, the dialog (with the caption it was seen by) and the
        control panels, from the program's trace; a failed call showed
        nothing."""
        shown = []
        with open(trace_path, encoding="latin-1") if os.path.isfile(trace_path) else \
                open(os.devnull) as trace:
            for line in trace:
                line = line.rstrip("\n")
                call = TRACE_CALL.match(line)
                if not call or line.endswith(" failed"):
                    continue
                function, args = call.group(1), call.group(2)
                if function == "user32.MessageBoxA":
                    box = re.match(r"[0-9a-f]+," + STRING + "," + STRING + r",([0-9a-f]+)$", args)
                    if box:
                        shown.append(f"box {box.group(2)} | {box.group(1)} | 0x{box.group(3)}")
                elif function == "user32.DialogBoxParamA":
                    # The template by number: MAKEINTRESOURCE, traced as a pointer.
                    template = re.match(r"[0-9a-f]+,([0-9a-f]{8}),", args)
                    shown.append(f"dialog {int(template.group(1), 16) if template else args} "
                                 f"{dialog_caption}")
                elif function == "kernel32.CreateProcessA" and "Control_RunDLL modem.cpl" in args:
                    shown.append("panel " + ("add" if "noui add" in args else "remove"))
        return shown

    def marked_for_deletion(self, machine):
        """Whether the service is marked for deletion: Wine's sc shows no
        mark, but it refuses to delete a service marked already (sc tells
        no error text, only its exit code). Asked last, as a deletion that
        succeeds marks it."""
        done = subprocess.run(["wine", "sc", "delete", self.names["ServiceName"]],
                              env=wine_prefix.wine_env(machine.prefix, machine.display),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=60)
        return done.returncode != 0

    def end_state(self, machine):
        n = self.names
        files = [f"{n['Drivers']}\\{n['DriverFile']}", f"{n['Inf']}\\{n['DriverInf']}",
                 f"{n['Drivers']}\\{n['Driver50File']}", f"{n['Inf']}\\{n['Driver50Inf']}",
                 f"{n['Drivers']}\\{n['CatalogFile']}", f"{n['ProgramDir']}\\{n['SetupProgram']}",
                 f"{n['ProgramDir']}\\{n['ToolProgram']}"]
        count = sum(1 for f in files if os.path.isfile(machine.path(f)))
        yes = fault_sweep.yes
        parameters = yes(machine.key_exists(n["ServiceKey"] + "\\Parameters"))
        entry = yes(machine.key_exists(n["UninstallKey"]))
        link = yes(os.path.isfile(machine.path(n["LinkFile"])))
        state = {"": "none", "1": "stopped", "4": "running"}.get(
            machine.service_state(n["ServiceName"]), "unknown")
        if state != "none" and self.marked_for_deletion(machine):
            state += " marked for deletion"
        return (f"files {count}/7, parameters {parameters}, entry {entry}, service {state}, "
                f"link {link}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 2, 4))
    parser.add_argument("--out")
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--call")
    parser.add_argument("--expectations", default=fault_sweep.EXPECTATIONS)
    args = parser.parse_args(argv)
    if args.jobs < 1:
        parser.error("--jobs must be at least 1")
    for tool in ("wine", "Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 2
    expectations = fault_sweep.Expectations.read(args.expectations)
    entries = compare_traces.read_known(KNOWN)
    runs = sample(expectations, args.all)
    if args.call:
        runs = [r for r in runs if re.search(args.call, r[1])]
    out = os.path.abspath(args.out or tempfile.mkdtemp(prefix="wine-faults."))
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, "prefixes")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    started = time.monotonic()
    wine = Wine(out, work, args.jobs)
    try:
        error = wine.prepare()
        if error:
            print("fault_sample: " + error, file=sys.stderr)
            return 2
        prepared = time.monotonic()
        failed = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = {}
            for scenario, fault in runs:
                expected = expectations.outcomes[expectations.runs[(scenario, fault)]][1]
                futures[pool.submit(wine.run, scenario, fault, expected)] = (scenario, fault,
                                                                             expected)
            for future in concurrent.futures.as_completed(futures):
                scenario, fault, expected = futures[future]
                try:
                    outcome, notes = future.result()
                except Exception as e:  # a run that could not be made fails
                    outcome, notes = [f"the run broke: {e!r}"], []
                run = f"faults/{scenario}/{fault}"
                known = known_difference(entries, run, os.path.join(out, wine.tag(scenario, fault) +
                                                                    ".trace"))
                if known and known[1]:
                    print(f"known ({known[0]}): {scenario} {fault}: Wine's outcome is not the host's")
                    continue
                if known:
                    failed += 1
                    print(f"FAIL {scenario} {fault}: the known difference [{known[0]}] was not "
                          f"found in Wine's trace")
                    continue
                if comparable(outcome) == comparable(expected):
                    continue
                failed += 1
                name = expectations.runs[(scenario, fault)]
                print(f"CHANGED {scenario} {fault}: the host's outcome {name} (-), Wine's (+):")
                for line in difflib.ndiff(comparable(expected), comparable(outcome)):
                    if not line.startswith("?"):
                        print("    " + line)
                for note in notes:
                    print("    " + note)
                sys.stdout.flush()
    finally:
        wine.stop()
        shutil.rmtree(work, ignore_errors=True)
    seconds = time.monotonic() - started
    print(f"== fault sweep under Wine: {len(runs)} runs ({'every failed call' if args.all else 'every function once'}), "
          f"{failed} with another outcome than the host's; {seconds:.0f} s on {args.jobs} workers "
          f"({prepared - started:.0f} s for the prefixes); logs: {out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
