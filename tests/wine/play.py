"""Playing one scenario of the table, in a process of its own (started by
run_wine.py in a session of its own, so that an interruption can end all
it started): its X server, its Wine machine, its runs with their checks,
each beside the host run, and its lines (printed to standard output, which
run_wine.py keeps as OUT/NAME.txt). The number of failed checks goes to
WORK/NAME.result.

  play.py SETTING.json NAME
"""
import difflib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import checks  # noqa: E402
import endstate  # noqa: E402
import host  # noqa: E402
import machines  # noqa: E402
import prefix as wine_prefix  # noqa: E402
import program  # noqa: E402
import relay  # noqa: E402
import scenarios  # noqa: E402
import screens  # noqa: E402

ROOT = machines.ROOT


# What this process started and must end, should it be interrupted: the
# program, its X server and its prefixes (whose Wine servers end every Wine
# process of them).
class Owned:
    def __init__(self):
        self.processes, self.displays, self.prefixes = set(), set(), set()

    def end_all(self):
        for p in list(self.processes):
            if p.poll() is None:
                p.kill()
        for p in list(self.prefixes):
            wine_prefix.end_wine(p, wait=False)
        for d in list(self.displays):
            d.stop()


OWNED = Owned()


class Context:
    """One scenario's run: its name, output folder and lines, its display,
    its failure count and its screenshots; and its account, kept as
    OUT/NAME.json: each run's record (record_run) with its checks,
    screenshots and comparisons, and the checks made outside a run."""

    def __init__(self, name, out, work):
        self.name, self.out, self.work = name, out, work
        self.display = None
        self.run = ""  # the run under way, in a scenario of several
        self.failures = 0
        self.shots = 0
        self.records, self.record = [], None
        self.checks = []   # the checks made outside a run
        self.taken = []  # (name, path) of each screenshot, in order

    def log_raw(self, text):
        print(text, flush=True)

    def log(self, text):
        self.log_raw(f"[{self.name}] {text}")

    def result(self, passed, text, detail=""):
        if passed:
            self.log(f"ok: {text}")
            self.note_check(True, text, detail)
        else:
            self.fail(text, detail)

    def fail(self, text, detail=""):
        self.failures += 1
        self.log(f"FAIL: {self.run + ': ' if self.run else ''}{text}")
        self.note_check(False, text, detail)

    def note_check(self, passed, text, detail):
        checks = self.record["checks"] if self.record else self.checks
        checks.append({"what": text, "ok": passed, "detail": detail})

    def record_run(self, name):
        """Starts the record of a run: what the checks, screenshots and
        comparisons that follow belong to."""
        self.record = {"run": name, "exit_code": None, "expected_exit_code": None, "boxes": [],
                       "screenshots": [], "checks": [], "compare": {}}
        self.records.append(self.record)
        return self.record

    def compared(self, what, passed, differences, report, figures):
        """A comparison's outcome in the run's record: what ("calls",
        "relay", "end_state"), whether it passed, its differences (those
        the known list names apart, under "known"), its report and its line
        of figures."""
        if self.record is not None:
            known = [d for d in differences if d.startswith("known (")]
            self.record["compare"][what] = {
                "ok": passed, "differences": [d for d in differences if d not in known],
                "known": known, "report": report, "figures": figures}

    def shot(self, name):
        """A screenshot, numbered in the order the scenario takes them; its
        path, or None when it could not be taken."""
        self.shots += 1
        path = os.path.join(self.out, f"{self.name}-{self.shots:02d}-{name}.png")
        try:
            done = subprocess.run(["import", "-window", "root", path],
                                  env=dict(os.environ, DISPLAY=self.display.name),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=20).returncode == 0
        except subprocess.TimeoutExpired:
            done = False
        if done:
            self.taken.append((name, path))
            self.log(f"screenshot {path}")
            if self.record is not None:
                self.record["screenshots"].append(path)
            return path
        return None

    def own(self, process):
        OWNED.processes.add(process)

    def disown(self, process):
        OWNED.processes.discard(process)


class TracedContext(Context):
    """The traced build's run beside a run of the scenario: on a display of
    its own, its lines and failures the scenario's, marked as its."""

    def __init__(self, parent, display):
        super().__init__(parent.name, parent.out, parent.work)
        self.parent, self.display = parent, display

    def log_raw(self, text):
        self.parent.log_raw(text)

    def log(self, text):
        self.parent.log(f"traced build: {text}")

    def fail(self, text, detail=""):
        self.parent.fail(f"the traced build: {text}", detail)

    def shot(self, name):
        return super().shot(f"traced-{name}")


# ------------------------------------------------------------- a scenario
# Hooks called after each run of a scenario, with the context, the
# scenario, the run's row, what the Wine run left (program.RunResult, its
# prefix still there), the winsim run's (host.HostRun, its machine still
# there), the Wine machine (endstate.Machine) and the names the run used:
# the place for reading and comparing the end states.
AFTER_RUN = [endstate.compare_end_state, screens.compare_screens]


class Setting:
    """What every scenario shares, as run_wine.py prepared it: the folders,
    and for each package ("sample", "package2") its description, its
    layout (the files that go to C:\\pkg) and its host side; the names
    are read from them."""

    def __init__(self, out, work, packages, keep=False):
        self.out, self.work, self.packages, self.keep = out, work, packages, keep
        self.layouts, self.names, self.sides = {}, {}, {}
        # {sample[NAME]}: the repository's sample package, whatever runs.
        sample_dir = os.path.join(ROOT, "packages", "sample")
        sample = scenarios.names_of(sample_dir, sample_dir)
        for name, p in packages.items():
            self.layouts[name] = p["layout"]
            self.sides[name] = host.HostSide(**p["side"])
            self.names[name] = scenarios.names_of(p["description"], p["layout"], sample)

    def save(self, path):
        with open(path, "w") as f:
            json.dump({"out": self.out, "work": self.work, "packages": self.packages,
                       "keep": self.keep}, f)

    @staticmethod
    def load(path):
        with open(path) as f:
            found = json.load(f)
        return Setting(found["out"], found["work"], found["packages"], found["keep"])


def run_scenario(ctx, setting, scenario):
    started = time.monotonic()
    try:
        if not scenario.wine:
            env = checks.Env(ctx, None, setting.names[scenario.package])
            checks.make_checks(env, scenario.checks)
            return
        displays = [wine_prefix.Display(os.path.join(setting.work, f"xvfb-{ctx.name}{tag}.log"))
                    for tag in ("", "-traced")]
        OWNED.displays.update(displays)
        ctx.display = displays[0]
        try:
            if not all(d.start() for d in displays):
                ctx.fail("no X server")
                return
            play(ctx, setting, scenario, TracedContext(ctx, displays[1]))
        finally:
            for display in displays:
                display.stop()
                OWNED.displays.discard(display)
                log = display.log_path
                if os.path.isfile(log) and os.path.getsize(log) > 0:
                    shutil.copy(log, setting.out)
    finally:
        ctx.log(f"took {int(time.monotonic() - started)} s")


def play(ctx, setting, scenario, traced_ctx):
    names = setting.names[scenario.package]
    base = os.path.join(setting.work, "template")
    if scenario.installed:
        base = os.path.join(setting.work, scenarios.base_of(scenario))
        if not os.path.isfile(os.path.join(base, "system.reg")):
            ctx.fail(f"needs the machine of the scenario {scenarios.base_of(scenario)}")
            return
    prefix = os.path.join(setting.work, ctx.name)
    machines.new_prefix(prefix, base, setting.layouts[scenario.package], names)
    OWNED.prefixes.add(prefix)
    machine = endstate.Machine(prefix, ctx.display.name)
    env = checks.Env(ctx, machine, names)
    try:
        for fault in scenario.faults:
            if not machines.FAULTS[fault][0](env, setting.work):
                return
        # The traced build's machine, a copy of this one; a session kept on
        # each through the runs, as an NT machine stays on between them.
        traced = endstate.Machine(prefix + "-traced", traced_ctx.display.name)
        machines.traced_prefix(traced.prefix, prefix, setting.sides[scenario.package].traced,
                               names)
        OWNED.prefixes.add(traced.prefix)
        for m in (machine, traced):
            ctx.own(wine_prefix.keep_session(m.prefix, m.display))
        snapshot = None
        if scenario.unchanged:
            ctx.result(machine.wait_service_running(names["ServiceName"]),
                       f"the service {names['ServiceName']} runs before the run")
            snapshot = take_snapshot(machine, names)
            write(os.path.join(ctx.out, f"{ctx.name}-machine-before.txt"), snapshot)
        for run in scenario.runs:
            ctx.run = run.name if len(scenario.runs) > 1 else ""
            play_run(ctx, setting, scenario, run, machine, names, traced_ctx, traced)
        ctx.run = ""
        ctx.record = None
        if scenario.unchanged:
            after = take_snapshot(machine, names)
            write(os.path.join(ctx.out, f"{ctx.name}-machine-after.txt"), after)
            if after == snapshot:
                ctx.result(True, "nothing changed: the service's key, the uninstall entry and "
                                 "the files as before")
            else:
                ctx.fail("the machine changed: " + changed_lines(snapshot, after))
        checks.make_checks(env, scenario.checks)
    finally:
        # The server writes the registry files as it ends: the machine of
        # install is the base of the scenarios that start installed.
        wine_prefix.end_wine(prefix)
        OWNED.prefixes.discard(prefix)
        wine_prefix.end_wine(prefix + "-traced", wait=False)
        OWNED.prefixes.discard(prefix + "-traced")


def play_run(ctx, setting, scenario, run, machine, names, traced_ctx, traced_machine):
    """One run of the table's row: the Wine run, its checks, the host run
    and the traced build's run under Wine (in its copy of the prefix,
    answered alike) made meanwhile, the comparison of
    their calls, then the hooks."""
    windows = [program.Window(**{**w.__dict__, "caption": names.fill(w.caption),
                                 "text": names.fill(w.text)}) for w in run.windows]
    if run.entry:
        cwd = machine.path(names["ProgramDir"])
        argv = [f"{names['ProgramDir']}\\{names['SetupProgram']}", "-u"]
    else:
        cwd, argv = machine.path("C:\\pkg"), [names["SetupProgram"]]

    def on_open(w):
        checks.make_checks(checks.Env(ctx, machine, names), w.while_open)

    record = ctx.record_run(run.name)
    record["expected_exit_code"] = run.exit_code

    # The host run and the traced build's run need nothing of the Wine
    # run: made meanwhile.
    side = setting.sides[scenario.package]
    host_results, traced_results = [], []
    others = [threading.Thread(target=lambda: host_results.append(
                  host.host_run(ctx, side, scenario, run, names))),
              threading.Thread(target=lambda: traced_results.append(traced_run(
                  traced_ctx, traced_machine, run, windows, argv, names)))]
    for thread in others:
        thread.start()
    try:
        result = program.run_program(ctx, machine.prefix, run.name, cwd, argv, windows, on_open,
                                     run.exit_wait)
    finally:
        for thread in others:
            thread.join()
    if run.title:
        ctx.log(run.title)
    record["exit_code"] = result.exit_code
    record["boxes"] = boxes_shown(run, windows, result)
    env = checks.Env(ctx, machine, names, result)
    for passed, text in checks.run_checks(env, result, windows, run.exit_code):
        ctx.result(passed, text)
    extra = ()
    if scenario.unchanged:
        extra = tuple(checks.calls(f, 0) for f in scenarios.CHANGING_CALLS)
    checks.make_checks(env, tuple(run.checks) + extra)
    host_result = host_results[0]
    traced_trace = traced_results[0] if traced_results else ""
    host.compare_calls(ctx, side, run.name, result.log, traced_trace or "", host_result.trace)
    try:
        for hook in AFTER_RUN:
            hook(ctx, scenario, run, result, host_result, machine, names)
    finally:
        shutil.rmtree(host_result.machine, ignore_errors=True)


def traced_run(ctx, machine, run, windows, argv, names):
    """The traced build's run: started as the run is, answered alike, its
    trace (WINSIM_TRACE, C:\\RUN.trace, a file of its own for each run)
    kept as OUT/SCENARIO-RUN.traced.trace. Returns the trace's path, or None
    (the failure reported)."""
    cwd = machine.path(names["ProgramDir"] if run.entry else "C:\\pkg")
    trace = f"C:\\{run.name}.trace"
    written = machine.path(trace)
    if os.path.lexists(written):
        os.unlink(written)
    result = program.run_program(ctx, machine.prefix, f"{run.name}-traced", cwd, argv, windows,
                                 None, run.exit_wait, env={"WINSIM_TRACE": trace})
    if result.exit_code != run.exit_code:
        ctx.fail(f"exit code {result.exit_code}, not {run.exit_code}")
    if not os.path.isfile(written):
        ctx.fail(f"no trace {trace}")
        return None
    kept = os.path.join(ctx.out, f"{ctx.name}-{run.name}.traced.trace")
    shutil.copy(written, kept)
    return kept


def boxes_shown(run, windows, result):
    """The boxes and the dialog that the run showed and answered, in order:
    each as the relay log gives it (caption, text, type, what it returned)
    with the answer given (the run's answer on winsim, WINSIM_ANSWERS,
    and the keys or the button used) and its first screenshot."""
    answers = [a for a in run.host_answers.split(",") if a != "close"]
    shown = relay.message_boxes(result.lines())
    returned = relay.boxes_answered(result.lines())
    dialogs = relay.returns_of(result.lines(), "user32.DialogBoxParamA")
    out = []
    for i, w in enumerate(windows[:len(result.shots)]):
        keys = list(w.answer) if isinstance(w.answer, tuple) else [w.answer]
        box = {"caption": w.caption, "kind": "dialog" if w.dialog else "message box",
               "answer": answers[i] if i < len(answers) else "", "keys": keys,
               "screenshot": result.shots[i]}
        if w.dialog:
            box.update(text="", type=f"0x{DIALOG_ID:x}",
                       result=dialogs.pop(0).lstrip("0") or "0" if dialogs else "none")
        else:
            found = next((b for b in shown if relay.log_decode(b[1]) == w.caption), None)
            if found:
                shown.remove(found)
            box.update(text=relay.log_decode(found[0]) if found else "",
                       type=f"0x{int(found[2], 16):x}" if found else f"0x{int(w.type, 16):x}")
            answered = next((r for c, r in returned if c == w.caption), "none")
            if (w.caption, answered) in returned:
                returned.remove((w.caption, answered))
            box["result"] = answered
        out.append(box)
    return out


# The already-installed dialog's template, IDD_ALREADY_INSTALLED
# (src/resources/resource.h).
DIALOG_ID = 130


def take_snapshot(machine, names):
    """What an installation leaves: the service's key and the uninstall entry
    with all their values, and every file and folder of the package's in the
    system's folders, the program folder and the Start menu."""
    files = [names[f] for f in ("DriverFile", "DriverInf", "Driver50File", "Driver50Inf",
                                "CatalogFile", "SetupProgram", "ToolProgram", "ShortcutFile")]
    return machine.snapshot([names["ServiceKey"], names["UninstallKey"]],
                            [names["Drivers"], names["Inf"], "C:\\Program Files",
                             "C:\\windows\\Profiles\\All Users\\Start Menu\\Programs"],
                            files, names["Manufacturer"])


def changed_lines(before, after):
    diff = [line for line in difflib.unified_diff(before.splitlines(), after.splitlines(),
                                                  lineterm="", n=0)
            if line[:1] in "+-" and not line.startswith(("+++", "---"))]
    return " ".join(diff[:5])


def write(path, text):
    with open(path, "w") as f:
        f.write(text)




def save_account(ctx, scenario):
    """OUT/NAME.json: the scenario's account, for reports (UTF-8)."""
    account = {"scenario": scenario.name, "doc": scenario.doc, "package": scenario.package,
               "failures": ctx.failures, "checks": ctx.checks, "runs": ctx.records}
    with open(os.path.join(ctx.out, f"{scenario.name}.json"), "w", encoding="utf-8") as f:
        json.dump(account, f, ensure_ascii=False, indent=1)


def main(argv):
    setting, name = Setting.load(argv[0]), argv[1]
    ctx = Context(name, setting.out, setting.work)

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    try:
        run_scenario(ctx, setting, scenarios.BY_NAME[name])
    except KeyboardInterrupt:
        ctx.fail("interrupted")
        return 1
    except Exception:
        ctx.fail("the scenario ended without its result:\n" + traceback.format_exc().rstrip())
    finally:
        OWNED.end_all()
    save_account(ctx, scenarios.BY_NAME[name])
    # The prefixes go as soon as the scenario has ended (not kept), while
    # others still run, except a first installation's, which the scenarios
    # marked installed start from (run_wine.py removes it at the end).
    if not setting.keep and name not in scenarios.INSTALLS.values():
        for prefix in (os.path.join(setting.work, name), os.path.join(setting.work, name + "-traced")):
            if os.path.isdir(prefix):
                wine_prefix.end_wine(prefix)
                shutil.rmtree(prefix, ignore_errors=True)
    write(os.path.join(setting.work, f"{name}.result"), f"{ctx.failures}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
