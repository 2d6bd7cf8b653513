#!/usr/bin/env python3
"""End-to-end runs of installer.exe under Wine, set to Windows NT 4.0, in
virtual X servers (Xvfb), answered with xdotool. Each scenario runs in its
own copy of a template Wine prefix and on its own display, several at once.
What the program did is checked with Wine's own tools (reg, sc), Debian's
(lnkinfo) and a trace of the calls by which it shows or changes something
(message boxes, the dialog, child processes, file copies, registry writes
and deletions, service requests). A screenshot of every box and dialog a
scenario answers, the Wine logs and the traces are kept in a folder that
the program prints. Every run is also made by installer-traced.exe (the
same program through the call layer) in a copy of the prefix, and by the
host program on a winsim machine set up alike: the traced build's trace is
compared with winsim's in full, the shipped program's relay log with the
traced build's calls (tools/compare_traces.py), and the end states of the
Wine prefix and the winsim machine (tools/end_state.py); a difference that
tests/wine/known-differences.txt does not name exactly fails the scenario.
The scenarios are the table in tests/wine/scenarios.py (see
docs/wine-runs.md).

Usage: scripts/run-wine-tests.sh [--package DIR] [--package2 DIR [--package2-host BUILD]] [--out DIR]
                                 [--jobs N] [--keep] [SCENARIO...]
  --package DIR  the package of the scenarios not marked otherwise: a
                 package directory with its package.ini (built into
                 build/nt4-NAME and build/host-NAME), or a package as a
                 build laid it out (BUILD/package, its description the
                 build's SETUP_PACKAGE); its setup program may have any
                 name (default: build the nt4 preset and use
                 build/nt4/package)
  --package2 DIR the package description of the scenarios package2,
                 package2_second, package2_reinstall and
                 package2_uninstall (default: packages/acme), built into
                 build/nt4-NAME and build/host-NAME
  --package2-host BUILD
                 a host build directory already configured for --package2's
                 description (the rehearsal's own), whose winsim and laid-out
                 package are taken (built if need be) for build/host-NAME
  --out DIR      where screenshots and logs go (default: a new folder in
                 ${TMPDIR:-/tmp})
  --jobs N       how many scenarios run at once (default: the number of
                 processors, at most 6)
  --keep         keep the Wine prefixes (in the output folder)
  SCENARIO       any of the names below (default: all). Those marked
                 "installed" start from a copy of the machine that their
                 package's first installation left (install, package2),
                 so that one also runs when one of them is asked for.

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

import host  # noqa: E402
import machines  # noqa: E402
import play  # noqa: E402
import prefix as wine_prefix  # noqa: E402
import scenarios  # noqa: E402

ROOT = machines.ROOT
TOOLS = ["wine", "wineserver", "wineboot", "Xvfb", "xdotool", "import", "lnkinfo", "timeout",
         "python3", "i686-w64-mingw32-gcc"]
SAMPLE = os.path.join(ROOT, "packages", "sample")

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
        if len(name) > 13:
            table.append(f"  {name}")
        else:
            table.append(f"  {name:<13} {lines.pop(0)}")
        table += [" " * 16 + line for line in lines]
    return __doc__.replace("{scenarios}", "\n".join(table) + "\n")


# What this process started and must end, should it be interrupted: the
# scenarios' processes (each in a session of its own), the X server and the
# prefix of the template.
CHILDREN = {}      # scenario -> its process
DISPLAYS = set()
PREFIXES = set()


def end_all(work):
    """Ends the scenarios still running (each ends its own program, servers
    and display), then whatever an interrupted one could not end."""
    for child in CHILDREN.values():
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGTERM)
    deadline = time.monotonic() + 30
    for child in CHILDREN.values():
        try:
            child.wait(max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    for child in CHILDREN.values():
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    for d in list(DISPLAYS):
        d.stop()
    for p in os.listdir(work) if os.path.isdir(work) else []:
        if os.path.isfile(os.path.join(work, p, "system.reg")):
            wine_prefix.end_wine(os.path.join(work, p), wait=False)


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
    """The template prefix, on an X server of its own. traced: the calls to
    trace, or a function that gives them once the prefix has booted."""
    display = wine_prefix.Display(os.path.join(work, "xvfb-template.log"))
    DISPLAYS.add(display)
    if not display.start():
        with open(display.log_path, errors="replace") as f:
            return "Xvfb did not start\n" + f.read()
    template = os.path.join(work, "template")
    try:
        return wine_prefix.make_template(
            template, display.name, os.path.join(out, "wineboot.log"),
            lambda: ";".join(traced() if callable(traced) else traced), ";".join(RELAY_EXCLUDE))
    finally:
        display.stop()
        DISPLAYS.discard(display)
        if os.path.getsize(display.log_path) > 0:
            shutil.copy(display.log_path, out)


def in_parallel(jobs):
    """Runs the functions (a dict of them) at once; their results, by name.
    A function that raises gives its traceback as its result."""
    results = {}

    def one(name, job):
        try:
            results[name] = job()
        except Exception:
            results[name] = traceback.format_exc()
    threads = [threading.Thread(target=one, args=item, daemon=True) for item in jobs.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class Usage(Exception):
    pass


def parse(argv):
    options = {"package": "", "package2": "", "package2-host": "", "out": "", "keep": False,
               "jobs": str(min(os.cpu_count() or 2, 6)), "scenarios": []}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--package", "--out", "--jobs", "--package2", "--package2-host"):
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
    chosen = []
    for s in options["scenarios"] or scenarios.ORDER:
        if s not in scenarios.BY_NAME:
            raise Usage(f"unknown scenario {s}")
        if s not in chosen:
            chosen.append(s)
    # A package's first installation first when a scenario needs its machine.
    for base in dict.fromkeys(scenarios.base_of(scenarios.BY_NAME[s]) for s in list(chosen)
                              if scenarios.BY_NAME[s].installed):
        if base not in chosen:
            chosen.insert(0, base)
    options["scenarios"] = chosen
    return options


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

    package = options["package"]
    if package:
        if not os.path.isdir(package):
            print(f"no package directory {package}", file=sys.stderr)
            return 2
        package = os.path.abspath(package)

    out = options["out"] or tempfile.mkdtemp(prefix="wine-e2e.", dir=os.environ.get("TMPDIR", "/tmp"))
    os.makedirs(out, exist_ok=True)
    out = os.path.abspath(out)
    # Results of an earlier run in the same folder would mislead: drop them.
    for f in os.listdir(out):
        if f.endswith((".png", ".log", ".txt", ".json", ".trace")) and \
                os.path.isfile(os.path.join(out, f)):
            os.unlink(os.path.join(out, f))
    work = os.path.join(out, "prefixes")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    print(f"== screenshots and logs: {out}", flush=True)

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    try:
        options["package"] = package
        return run_all(options, out, work)
    except KeyboardInterrupt:
        print("== interrupted", file=sys.stderr)
        return 1
    finally:
        end_all(work)
        if not options["keep"]:
            shutil.rmtree(work, ignore_errors=True)


def build_cache_package(build):
    """The package description a build directory was configured with (its
    SETUP_PACKAGE), or None when it is no build directory."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), errors="replace") as f:
            for line in f:
                if line.startswith("SETUP_PACKAGE:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        return None
    return SAMPLE


def sample_package(given):
    """The package of the scenarios of the key "sample": (its description,
    its layout or None when it is built from the description, the build
    directory that laid it out or None). With no --package, the nt4
    preset's; a directory with a package.ini is a description; any other a
    laid-out package, described by the SETUP_PACKAGE of the build directory
    above it (the sample package's, when it is in none)."""
    if not given:
        return SAMPLE, os.path.join(ROOT, "build", "nt4", "package"), os.path.join(ROOT, "build", "nt4")
    if os.path.isfile(os.path.join(given, "package.ini")):
        return given, None, None
    build = os.path.dirname(given)
    description = build_cache_package(build)
    return description or SAMPLE, given, build if description else None


def make_sample_nt4(log):
    """The nt4 preset built (the default package's build); an error text,
    or None."""
    print("== building the nt4 preset", flush=True)
    with open(log, "ab") as f:
        quiet = dict(cwd=ROOT, stdout=f, stderr=subprocess.STDOUT)
        if (not os.path.isfile(os.path.join(ROOT, "build", "nt4", "CMakeCache.txt")) and
                subprocess.run(["cmake", "--preset", "nt4"], **quiet).returncode) or \
                subprocess.run(["cmake", "--build", "--preset", "nt4"], **quiet).returncode:
            return f"the nt4 build failed (see {log})"
    return None


def prepare(options, out, work):
    """The template, the packages of the chosen scenarios with their host
    sides and the fixture driver, made at once. The template's list of
    traced calls is read from the first package's setup program once it is
    built (its boot needs none). Returns the packages of the Setting, or
    None (the error printed)."""
    chosen = options["scenarios"]
    keys = [k for k in ["sample"] + list(scenarios.EXTRA_PACKAGES)
            if k in {scenarios.BY_NAME[s].package for s in chosen}]
    started = time.monotonic()
    jobs, described, built = {}, {}, {}   # key -> (description, setup); key -> the job it uses
    images, image_ready = [], threading.Event()

    def with_image(job, image_of):
        def run():
            found = None
            try:
                found = job()
            finally:
                if not image_ready.is_set():
                    images.append(image_of(found))
                    image_ready.set()
            return found
        return run

    for key in keys:
        layout = build = None
        if key == "sample":
            description, layout, build = sample_package(options["package"])
        else:
            description = ((options["package2"] if key == "package2" else "") or
                           os.path.join(ROOT, "packages", scenarios.EXTRA_PACKAGES[key]))
        description = os.path.abspath(description)
        try:
            builtin, _ = scenarios.package_tool.read_description(description)
        except (OSError, scenarios.package_tool.DescriptionError) as e:
            print(e, file=sys.stderr)
            return None
        setup = builtin["SetupProgram"]
        described[key] = (description, builtin)
        nt4 = build or os.path.join(ROOT, "build", "nt4-" + os.path.basename(description))
        # Two keys' packages of one build folder (--package2
        # packages/zephyr, say) are built once.
        same = [k for k in built if built[k][1] == nt4]
        if same:
            built[key] = built[same[0]]
            continue
        built[key] = (key, nt4)
        if key == "sample" and not options["package"]:
            log = os.path.join(work, "host-build.log")
            job = (lambda: make_sample_nt4(log) or
                   host.make_sample_side(work, os.path.join(ROOT, "build", "nt4", "package"), log))
        elif key == "sample" and description == SAMPLE and \
                (build is None or build == os.path.join(ROOT, "build", "nt4")):
            # The sample's layout, as the nt4 preset (or a copy of it): that
            # preset's traced build, build/host's program.
            job = (lambda layout=layout: host.make_sample_side(
                work, layout, os.path.join(work, "host-build.log")))
        else:
            print(f"== building {description} into {nt4}", flush=True)
            host_build = options["package2-host"] if key == "package2" else ""
            job = (lambda key=key, description=description, setup=setup, layout=layout,
                   host_build=host_build:
                   host.make_package_sides(work, out, key, description, setup, layout,
                                           host_build and os.path.abspath(host_build)))
        jobs[key] = with_image(job, lambda found: found[-2].image if isinstance(found, tuple)
                               and found[-2] else None)

    def template():
        # The list of calls to trace, from the first setup program built;
        # bounded by the longest build (from clean) this waits for.
        def traced():
            image_ready.wait(1800)
            traced = traced_calls(images[0]) if images and images[0] else None
            if not traced:
                raise RuntimeError("no setup program to read the imports of (its build failed)")
            return traced
        return make_template(work, out, traced)
    print("== making the template prefix", flush=True)
    jobs["template"] = template
    if "stuck" in chosen:
        jobs["stuck"] = lambda: machines.build_stuck_driver(os.path.join(work, "qivstuck.sys"))
    results = in_parallel(jobs)

    packages = {}
    for key in keys:
        description, builtin = described[key]
        found = results[built[key][0]]
        if not isinstance(found, tuple):
            print(found or f"the package {description} was not made", file=sys.stderr)
            return None
        *layout, side, error = found
        if error:
            print(error, file=sys.stderr)
            return None
        layout = layout[0] if layout else sample_package(options["package"])[1]
        missing = [builtin[n] for n in ["SetupProgram"] + scenarios.package_tool.PACKAGE_FILES
                   if not os.path.isfile(os.path.join(layout, builtin[n]))]
        if missing:
            print(f"the package {layout} has no {', '.join(missing)} (as {description} names "
                  "its files)", file=sys.stderr)
            return None
        packages[key] = {"description": description, "layout": layout, "side": side.__dict__}
    if results["template"]:
        print(results["template"], file=sys.stderr)
        return None
    print(f"== template and host machines ready after {int(time.monotonic() - started)} s",
          flush=True)
    if results.get("stuck"):
        # The scenario reports the missing fixture itself.
        print(results["stuck"], file=sys.stderr)
    return packages


def run_all(options, out, work):
    packages = prepare(options, out, work)
    if packages is None:
        return 2
    setting_file = os.path.join(work, "setting.json")
    play.Setting(out, work, packages, options["keep"]).save(setting_file)

    chosen, jobs = options["scenarios"], int(options["jobs"])
    print(f"== running {len(chosen)} scenarios, {jobs} at a time", flush=True)
    pending = [s for s in scenarios.ORDER if s in chosen]
    ended, failures = set(), 0
    while pending or any(c.poll() is None for c in CHILDREN.values()):
        running = [s for s, c in CHILDREN.items() if s not in ended]
        for name in list(pending):
            scenario = scenarios.BY_NAME[name]
            if len(running) < jobs and (not scenario.installed or
                                        scenarios.base_of(scenario) in ended):
                with open(os.path.join(out, f"{name}.txt"), "wb") as lines:
                    CHILDREN[name] = subprocess.Popen(
                        [sys.executable, os.path.join(HERE, "play.py"), setting_file, name],
                        stdin=subprocess.DEVNULL, stdout=lines, stderr=subprocess.STDOUT,
                        start_new_session=True)
                running.append(name)
                pending.remove(name)
        time.sleep(0.2)
        for name, child in CHILDREN.items():
            if name in ended or child.poll() is None:
                continue
            ended.add(name)
            print(f"== scenario {name}")
            with open(os.path.join(out, f"{name}.txt"), errors="replace") as f:
                sys.stdout.write(f.read())
            try:
                with open(os.path.join(work, f"{name}.result")) as f:
                    failures += int(f.read())
            except (OSError, ValueError):
                print(f"[{name}] FAIL: the scenario ended without its result")
                failures += 1
            sys.stdout.flush()

    summary = os.path.join(work, "comparison.txt")
    if os.path.isfile(summary):
        # RUN COMPARED DIFFERENCES KNOWN UNUSED MODE, a line per comparison.
        totals = {}
        with open(summary) as f:
            for line in f:
                fields = line.split()
                total = totals.setdefault(fields[5], [0, 0, 0, 0, 0])
                total[0] += 1
                for i in range(4):
                    total[i + 1] += int(fields[i + 1])
        for mode, title in (("full", "call comparison (traced build under Wine, winsim)"),
                            ("calls", "calls of the shipped program and the traced build")):
            if mode in totals:
                n, c, d, k, u = totals[mode]
                print(f"== {title}: {n} runs, {c} calls compared, {d} differences, {k} of them "
                      f"known" + (f", {u} entries unused" if u else ""))
    summary = os.path.join(work, "end-state.txt")
    if os.path.isfile(summary):
        n = keys = files = d = k = unused = 0
        with open(summary) as f:
            for line in f:
                fields = [int(x) for x in line.split()[1:]]
                n, keys, files = n + 1, keys + fields[0], files + fields[1]
                d, k, unused = d + fields[2], k + fields[3], unused + fields[4]
        print(f"== end states: {n} runs, {keys} keys and {files} files compared, {d} differences, "
              f"{k} of them known" + (f", {unused} entries unused" if unused else ""))
    summary = os.path.join(work, "screens.txt")
    if os.path.isfile(summary):
        # RUN SCREENS DIFFERENCES KNOWN UNUSED, a line per run (screens.py).
        totals = [0, 0, 0, 0, 0]
        with open(summary) as f:
            for line in f:
                totals = [t + v for t, v in zip(totals, [1] + [int(x) for x in line.split()[1:]])]
        n, c, d, k, u = totals
        print(f"== screens: {n} runs, {c} screens compared with winsim's, {d} differences, {k} of "
              f"them known" + (f", {u} entries unused" if u else ""))
    if failures == 0:
        print(f"== all checks passed; screenshots and logs: {out}")
        return 0
    print(f"== {failures} checks failed; screenshots and logs: {out}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
