#!/usr/bin/env python3
"""End-to-end runs of installer.exe under Wine, set to Windows NT 4.0, in
virtual X servers (Xvfb), answered with xdotool. Each scenario runs in its
own copy of a template Wine prefix and on its own display, several at once.
What the program did is checked with Wine's own tools (reg, sc), Debian's
(lnkinfo) and a trace of the calls by which it shows or changes something
(message boxes, the dialog, child processes, file copies, registry writes
and deletions, service requests). A screenshot of every box and dialog a
scenario answers, the Wine logs and the traces are kept in a folder that
the program prints. Every run is also made by the host program on a winsim
machine set up alike, and its call trace is compared with Wine's call by
call (tools/compare_traces.py); a difference not in
tests/wine/known-differences.txt fails the scenario. The scenarios are the
table in tests/wine/scenarios.py (see docs/wine-runs.md).

Usage: scripts/run-wine-tests.sh [--package DIR] [--package2 DIR] [--out DIR] [--jobs N] [--keep] [SCENARIO...]
  --package DIR  the package directory (default: build the nt4 preset and
                 use build/nt4/package)
  --package2 DIR the package description of scenario package2 (default:
                 packages/acme), built into build/nt4-NAME
  --out DIR      where screenshots and logs go (default: a new folder in
                 ${TMPDIR:-/tmp})
  --jobs N       how many scenarios run at once (default: the number of
                 processors, at most 4)
  --keep         keep the Wine prefixes (in the output folder)
  SCENARIO       any of the names below (default: all). Those marked
                 "installed" start from a copy of the machine that install
                 left, so install also runs when one of them is asked for.

{scenarios}
Exit status: 0 when every check passed, 1 otherwise, 2 on a usage or
environment error. Every wait is bounded; no process is left behind.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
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
import scenarios  # noqa: E402

ROOT = machines.ROOT
TOOLS = ["wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import", "lnkinfo", "timeout",
         "python3", "i686-w64-mingw32-gcc"]
PACKAGE_FILES = ["installer.exe", "qiv.sys", "qiv50.sys", "Mdmqiv40.inf", "mdmqiv50.inf",
                 "corvaneq.cat", "qivtool.exe"]

# Wine's DLLs forward some imports elsewhere, and the log names a call where
# it lands: the component library's calls in combase, the last error in
# ntdll. Those are traced too (the comparer reads them under the imported
# names), and SetLastError is taken off Wine's default list of calls never
# traced. The locks and the thread-local slots are left out: the system
# calls them all the time.
FORWARDED = ["combase.CoCreateInstance", "combase.CoUninitialize", "combase.CoInitialize",
             "ntdll.RtlGetLastWin32Error", "ntdll.RtlSetLastWin32Error"]
RELAY_EXCLUDE = ["ntdll.RtlEnterCriticalSection", "ntdll.RtlTryEnterCriticalSection",
                 "ntdll.RtlLeaveCriticalSection", "kernel32.TlsGetValue", "kernel32.TlsSetValue"]


def usage():
    table = []
    for s in scenarios.SCENARIOS:
        name = s.name
        doc = ("installed; " if s.installed and not s.doc.startswith("installed") else "") + s.doc
        lines = textwrap.wrap(doc, 62)
        table.append(f"  {name:<13} {lines[0]}")
        table += [" " * 16 + line for line in lines[1:]]
    return __doc__.replace("{scenarios}", "\n".join(table) + "\n")


# ----------------------------------------------------------- what is owned
# Every process, X server and prefix started here, so that an interrupted
# run leaves nothing behind.
class Owned:
    def __init__(self):
        self.lock = threading.Lock()
        self.processes = set()
        self.displays = set()
        self.prefixes = set()

    def add(self, kind, item):
        with self.lock:
            getattr(self, kind).add(item)

    def drop(self, kind, item):
        with self.lock:
            getattr(self, kind).discard(item)

    def end_all(self):
        with self.lock:
            processes, displays, prefixes = list(self.processes), list(self.displays), list(self.prefixes)
        for p in processes:
            if p.poll() is None:
                p.kill()
        for p in prefixes:
            wine_prefix.end_wine(p, wait=False)
        for d in displays:
            d.stop()


OWNED = Owned()


class Context:
    """One scenario's run: its name, output folder and lines
    (OUT/NAME.txt), its display, its failure count and its screenshots."""

    def __init__(self, name, out, work):
        self.name, self.out, self.work = name, out, work
        self.display = None
        self.failures = 0
        self.shots = 0
        self.file = open(os.path.join(out, f"{name}.txt"), "w")
        self.lock = threading.Lock()

    def log_raw(self, text):
        with self.lock:
            self.file.write(text + "\n")
            self.file.flush()

    def log(self, text):
        self.log_raw(f"[{self.name}] {text}")

    def result(self, passed, text):
        if passed:
            self.log(f"ok: {text}")
        else:
            self.fail(text)

    def fail(self, text):
        self.failures += 1
        self.log(f"FAIL: {text}")

    def shot(self, name):
        """A screenshot, numbered in the order the scenario takes them."""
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
            self.log(f"screenshot {path}")

    def own(self, process):
        OWNED.add("processes", process)

    def disown(self, process):
        OWNED.drop("processes", process)


# ------------------------------------------------------------- a scenario
# Hooks called after each run of a scenario, with the context, the
# scenario, the run's row, what the Wine run left (program.RunResult, its
# prefix still there), the winsim run's (host.HostRun, its machine still
# there) and the Wine machine (endstate.Machine): the place for reading
# and comparing the end states.
AFTER_RUN = []


class Setting:
    """What every scenario shares: the folders, the packages' layouts, names
    and host sides."""

    def __init__(self, out, work, keep):
        self.out, self.work, self.keep = out, work, keep
        self.layouts, self.names, self.sides = {}, {}, {}


def run_scenario(ctx, setting, scenario):
    started = time.monotonic()
    try:
        if not scenario.wine:
            env = checks.Env(ctx, None, setting.names[scenario.package])
            checks.make_checks(env, scenario.checks)
            return
        display = wine_prefix.Display(os.path.join(setting.work, f"xvfb-{ctx.name}.log"))
        OWNED.add("displays", display)
        ctx.display = display
        if not display.start():
            ctx.fail("no X server")
            return
        try:
            play(ctx, setting, scenario)
        finally:
            display.stop()
            OWNED.drop("displays", display)
            log = display.log_path
            if os.path.isfile(log) and os.path.getsize(log) > 0:
                shutil.copy(log, setting.out)
    finally:
        ctx.log(f"took {int(time.monotonic() - started)} s")


def play(ctx, setting, scenario):
    names = setting.names[scenario.package]
    base = os.path.join(setting.work, "template")
    if scenario.installed:
        base = os.path.join(setting.work, "install")
        if not os.path.isfile(os.path.join(base, "system.reg")):
            ctx.fail("needs the machine of the install scenario")
            return
    prefix = os.path.join(setting.work, ctx.name)
    machines.new_prefix(prefix, base, setting.layouts[scenario.package], names)
    OWNED.add("prefixes", prefix)
    machine = endstate.Machine(prefix, ctx.display.name)
    env = checks.Env(ctx, machine, names)
    try:
        for fault in scenario.faults:
            if not machines.FAULTS[fault][0](env, setting.work):
                return
        snapshot = None
        if scenario.unchanged:
            ctx.result(machine.wait_service_running(names["ServiceName"]),
                       f"the service {names['ServiceName']} runs before the run")
            snapshot = take_snapshot(machine, names)
            write(os.path.join(ctx.out, f"{ctx.name}-machine-before.txt"), snapshot)
        for run in scenario.runs:
            play_run(ctx, setting, scenario, run, machine, names)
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
        OWNED.drop("prefixes", prefix)


def play_run(ctx, setting, scenario, run, machine, names):
    """One run of the table's row: the Wine run, its checks, the host run
    beside it and the comparison of their calls, then the hooks."""
    windows = [program.Window(**{**w.__dict__, "caption": names.fill(w.caption),
                                 "text": names.fill(w.text)}) for w in run.windows]
    if run.entry:
        cwd = machine.path(names["ProgramDir"])
        argv = [f"{names['ProgramDir']}\\{names['SetupProgram']}", "-u"]
    else:
        cwd, argv = machine.path("C:\\pkg"), [names["SetupProgram"]]

    def on_open(w):
        checks.make_checks(checks.Env(ctx, machine, names), w.while_open)

    result = program.run_program(ctx, machine.prefix, run.name, cwd, argv, windows, on_open,
                                 run.exit_wait)
    if run.title:
        ctx.log(run.title)
    env = checks.Env(ctx, machine, names, result)
    for passed, text in checks.run_checks(env, result, windows, run.exit_code):
        ctx.result(passed, text)
    extra = ()
    if scenario.unchanged:
        extra = tuple(checks.calls(f, 0) for f in scenarios.CHANGING_CALLS)
    checks.make_checks(env, tuple(run.checks) + extra)
    side = setting.sides[scenario.package]
    host_result = host.host_run(ctx, side, scenario, run, names)
    host.compare_calls(ctx, side, run.name, result.log, host_result.trace)
    try:
        for hook in AFTER_RUN:
            hook(ctx, scenario, run, result, host_result, machine)
    finally:
        shutil.rmtree(host_result.machine, ignore_errors=True)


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
    import difflib
    diff = [line for line in difflib.unified_diff(before.splitlines(), after.splitlines(),
                                                  lineterm="", n=0)
            if line[:1] in "+-" and not line.startswith(("+++", "---"))]
    return " ".join(diff[:5])


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


# ------------------------------------------------------------ preparation

def traced_calls(image):
    """The calls traced in every run (WINEDEBUG=+relay): every function that
    the program imports, as its import table lists them, so that its trace
    can be set beside winsim's call by call, and the forwarded ones."""
    listing = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "check_imports.py"),
                              "--allowed", os.path.join(ROOT, "tools", "nt4-imports.txt"),
                              "--list", image], capture_output=True, text=True).stdout
    found = [f"{m.group(1)}.{m.group(2)}"
             for m in re.finditer(r"^  ([a-z0-9]+)\.dll (\S+)", listing, re.M)]
    return found and found + FORWARDED


def make_template(work, out, traced):
    """The template prefix, on an X server of its own."""
    display = wine_prefix.Display(os.path.join(work, "xvfb-template.log"))
    OWNED.add("displays", display)
    if not display.start():
        with open(display.log_path, errors="replace") as f:
            return "Xvfb did not start\n" + f.read()
    template = os.path.join(work, "template")
    OWNED.add("prefixes", template)
    try:
        return wine_prefix.make_template(template, display.name, os.path.join(out, "wineboot.log"),
                                         ";".join(traced), ";".join(RELAY_EXCLUDE))
    finally:
        display.stop()
        OWNED.drop("displays", display)
        OWNED.drop("prefixes", template)
        if os.path.getsize(display.log_path) > 0:
            shutil.copy(display.log_path, out)


def in_parallel(jobs):
    """Runs the functions at once; their results, in order."""
    results = [None] * len(jobs)

    def one(i, job):
        try:
            results[i] = job()
        except Exception:
            results[i] = traceback.format_exc()
    threads = [threading.Thread(target=one, args=(i, j), daemon=True) for i, j in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def parse(argv):
    options = {"package": "", "package2": "", "out": "", "keep": False,
               "jobs": str(min(os.cpu_count() or 2, 4)), "scenarios": []}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--package", "--out", "--jobs", "--package2"):
            if i + 1 >= len(argv):
                raise Usage(f"{a} needs a value")
            options[a[2:]] = argv[i + 1]
            i += 2
            continue
        if a == "--keep":
            options["keep"] = True
        elif a in ("-h", "--help"):
            print(usage(), end="")
            sys.exit(0)
        elif a.startswith("-"):
            raise Usage(f"unknown option {a}")
        else:
            options["scenarios"].append(a)
        i += 1
    if not re.fullmatch(r"[1-9][0-9]*", options["jobs"]):
        raise Usage("--jobs needs a positive number")
    asked = options["scenarios"] or list(scenarios.ORDER)
    chosen = []
    for s in asked:
        if s not in scenarios.BY_NAME:
            raise Usage(f"unknown scenario {s}")
        if s not in chosen:
            chosen.append(s)
    # install first when a scenario needs its machine.
    if "install" not in chosen and any(scenarios.BY_NAME[s].installed for s in chosen):
        chosen.insert(0, "install")
    options["scenarios"] = chosen
    return options


class Usage(Exception):
    pass


def main(argv):
    try:
        options = parse(argv)
    except Usage as e:
        print(e, file=sys.stderr)
        return 2
    for tool in TOOLS:
        if shutil.which(tool) is None:
            print(f"missing tool: {tool} (scripts/install-deps.sh installs it)", file=sys.stderr)
            return 2
    chosen = options["scenarios"]

    package = options["package"]
    if not package:
        print("== building the nt4 preset", flush=True)
        cache = os.path.join(ROOT, "build", "nt4", "CMakeCache.txt")
        quiet = dict(cwd=ROOT, stdout=subprocess.DEVNULL)
        if (not os.path.isfile(cache) and subprocess.run(["cmake", "--preset", "nt4"], **quiet).returncode) or \
                subprocess.run(["cmake", "--build", "--preset", "nt4"], **quiet).returncode:
            print("the nt4 build failed", file=sys.stderr)
            return 2
        package = os.path.join(ROOT, "build", "nt4", "package")
    if not os.path.isdir(package):
        print(f"no package directory {package}", file=sys.stderr)
        return 2
    package = os.path.abspath(package)
    for f in PACKAGE_FILES:
        if not os.path.isfile(os.path.join(package, f)):
            print(f"the package {package} has no {f}", file=sys.stderr)
            return 2

    out = options["out"] or tempfile.mkdtemp(prefix="wine-e2e.", dir=os.environ.get("TMPDIR", "/tmp"))
    os.makedirs(out, exist_ok=True)
    out = os.path.abspath(out)
    # Results of an earlier run in the same folder would mislead: drop them.
    for f in os.listdir(out):
        if f.endswith((".png", ".log", ".txt")) and os.path.isfile(os.path.join(out, f)):
            os.unlink(os.path.join(out, f))
    work = os.path.join(out, "prefixes")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print(f"== screenshots and logs: {out}", flush=True)

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    try:
        return run_all(options, chosen, package, out, work)
    except KeyboardInterrupt:
        print("== interrupted", file=sys.stderr)
        return 1
    finally:
        OWNED.end_all()
        for p in os.listdir(work) if os.path.isdir(work) else []:
            if os.path.isfile(os.path.join(work, p, "system.reg")):
                wine_prefix.end_wine(os.path.join(work, p), wait=False)
        if not options["keep"]:
            shutil.rmtree(work, ignore_errors=True)


def run_all(options, chosen, package, out, work):
    setting = Setting(out, work, options["keep"])
    sample_names = scenarios.names_of(os.path.join(ROOT, "packages", "sample"), package)
    setting.layouts["sample"], setting.names["sample"] = package, sample_names

    traced = traced_calls(os.path.join(package, "installer.exe"))
    if not traced:
        print(f"could not read the imports of {package}/installer.exe", file=sys.stderr)
        return 2

    # The template, the host side, the second package and the fixture
    # driver are made at once.
    started = time.monotonic()
    print("== making the template prefix", flush=True)
    jobs = {"template": lambda: make_template(work, out, traced),
            "host": lambda: host.make_sample_side(work, package, os.path.join(work, "host-build.log"))}
    package2_dir = None
    if "package2" in chosen:
        package2_dir = os.path.abspath(options["package2"] or os.path.join(ROOT, "packages", "acme"))
        if not os.path.isdir(package2_dir):
            print(f"no package directory {package2_dir}", file=sys.stderr)
            return 2
        try:
            builtin, _ = scenarios.package_tool.read_description(package2_dir)
        except scenarios.package_tool.DescriptionError as e:
            print(e, file=sys.stderr)
            return 2
        print(f"== building {package2_dir} into "
              f"{os.path.join(ROOT, 'build', 'nt4-' + os.path.basename(package2_dir))}", flush=True)
        jobs["package2"] = lambda: host.make_package2_sides(work, out, package2_dir,
                                                            builtin["SetupProgram"])
    if "stuck" in chosen:
        jobs["stuck"] = lambda: machines.build_stuck_driver(os.path.join(work, "qivstuck.sys"))
    results = dict(zip(jobs, in_parallel(list(jobs.values()))))
    sample_side, host_error = results["host"] if isinstance(results["host"], tuple) else (None, results["host"])
    for error in (results["template"], host_error):
        if error:
            print(error, file=sys.stderr)
            return 2
    setting.sides["sample"] = sample_side
    print(f"== template and host machines ready after {int(time.monotonic() - started)} s", flush=True)
    if package2_dir:
        found = results["package2"]
        layout, side, error = found if isinstance(found, tuple) else (None, None, found)
        if error:
            print(error, file=sys.stderr)
            return 2
        setting.layouts["package2"], setting.sides["package2"] = layout, side
        setting.names["package2"] = scenarios.names_of(package2_dir, layout, sample_names)
    if results.get("stuck"):
        # The scenario reports the missing fixture itself.
        print(results["stuck"], file=sys.stderr)

    jobs_at_once = int(options["jobs"])
    print(f"== running {len(chosen)} scenarios, {jobs_at_once} at a time", flush=True)
    pending = [s for s in scenarios.ORDER if s in chosen]
    running, ended, failures = {}, set(), 0
    while pending or running:
        for name in list(pending):
            scenario = scenarios.BY_NAME[name]
            if len(running) < jobs_at_once and (not scenario.installed or "install" in ended):
                ctx = Context(name, out, work)
                thread = threading.Thread(target=guarded, args=(ctx, setting, scenario), daemon=True)
                thread.start()
                running[name] = (thread, ctx)
                pending.remove(name)
        time.sleep(0.2)
        for name, (thread, ctx) in list(running.items()):
            if thread.is_alive():
                continue
            del running[name]
            ended.add(name)
            ctx.file.close()
            print(f"== scenario {name}")
            with open(os.path.join(out, f"{name}.txt")) as f:
                sys.stdout.write(f.read())
            failures += ctx.failures
            sys.stdout.flush()

    summary = os.path.join(work, "comparison.txt")
    if os.path.isfile(summary):
        n = c = d = k = 0
        with open(summary) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4:
                    n += 1
                    c, d, k = c + int(fields[1]), d + int(fields[2]), k + int(fields[3])
        print(f"== call comparison: {n} runs, {c} calls compared, {d} differences, {k} of them known")
    if failures == 0:
        print(f"== all checks passed; screenshots and logs: {out}")
        return 0
    print(f"== {failures} checks failed; screenshots and logs: {out}")
    return 1


def guarded(ctx, setting, scenario):
    """A scenario; an error of this program counts as a failure of it."""
    try:
        run_scenario(ctx, setting, scenario)
    except Exception:
        ctx.fail("the scenario ended without its result:\n" + traceback.format_exc().rstrip())


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
