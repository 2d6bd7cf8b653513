"""The host side of the Wine runs: each Wine run is also run by the host
program on a fresh winsim machine set up alike (the same package in
C:\\pkg, the same start, the same fault and the same answers, given as
WINSIM_ANSWERS), and its call trace is set beside the trace that
installer-traced.exe wrote under Wine in the same run, in full, while the
shipped program's relay log is set beside the traced build's calls
(tools/compare_traces.py full and calls); a difference that
tests/wine/known-differences.txt does not name exactly fails the scenario.

The sample package's host program is build/host's; the host program of
any other package (--package2, a --package of its own) is built for it in
build/host-NAME.
"""
import os
import re
import subprocess
import sys
from dataclasses import dataclass

import machines
import screens

ROOT = machines.ROOT
KNOWN = os.path.join(ROOT, "tests", "wine", "known-differences.txt")
SCENARIO_TAG = re.compile(r"^\[[^\]]*\] ")
COMPARE = os.path.join(ROOT, "tools", "compare_traces.py")


@dataclass
class HostSide:
    """A package's host side: the winsim program (build/.../winsim), a fresh
    machine with the package in C:\\pkg, the machine an installation left
    (None where no scenario starts installed), the Windows image whose
    relay log the comparer reads, and the traced build of that program
    (installer-traced.exe), whose trace under Wine is set beside winsim's."""
    winsim: str
    fresh: str
    installed: str
    image: str
    traced: str


@dataclass
class HostRun:
    """What a host run left: its exit code, its trace and its machine
    (removed once the run's hooks have read it), and the winsim program
    that reads that machine."""
    exit_code: int
    trace: str
    machine: str
    winsim: str


def _quiet(argv, log, cwd=ROOT):
    with open(log, "ab") as f:
        return subprocess.run(argv, cwd=cwd, stdout=f, stderr=subprocess.STDOUT).returncode == 0


def winsim_run(winsim, machine, command, cwd, answers, trace, output, seconds=60):
    """Runs the command line on the machine from the directory cwd; with no
    command, the uninstall entry's command, as 'winsim uninstall' starts it
    from its program's directory (the machine's own names, whatever their
    letters)."""
    env = dict(os.environ, WINSIM_TRACE=trace, WINSIM_ANSWERS=answers)
    argv = [winsim, "run", machine, command, "--cwd", cwd] if command else \
        [winsim, "uninstall", machine]
    with open(output, "wb") as f:
        try:
            return subprocess.run(argv, env=env,
                                  stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.STDOUT,
                                  timeout=seconds).returncode
        except subprocess.TimeoutExpired:
            return 124


def make_sample_side(work, package, log):
    """The sample's host side: build/host's program and winsim, a fresh
    machine and one the host installation left (answered Yes, close, OK).
    Returns (HostSide, None) or (None, an error text)."""
    build = os.path.join(ROOT, "build", "host")
    if (not os.path.isfile(os.path.join(build, "CMakeCache.txt")) and
            not _quiet(["cmake", "--preset", "host"], log)) or \
            not _quiet(["cmake", "--build", "--preset", "host", "--target", "installer", "winsim",
                        "-j", "4"], log):
        with open(log, errors="replace") as f:
            return None, "the host build failed\n" + "".join(f.readlines()[-20:])
    winsim = os.path.join(build, "winsim")
    fresh, installed = os.path.join(work, "host-fresh"), os.path.join(work, "host-installed")
    if not _quiet([winsim, "new", fresh], log):
        return None, "winsim could not make a machine"
    if not (_quiet([winsim, "put", fresh, package, "C:\\pkg"], log) and
            _quiet([winsim, "put", fresh, os.path.join(build, "installer"), "C:\\pkg\\installer.exe"],
                   log)):
        return None, f"winsim could not put the package into a machine (see {log})"
    machines.new_host_machine(installed, fresh)
    output = os.path.join(work, "host-installed.log")
    if winsim_run(winsim, installed, '"C:\\pkg\\installer.exe"', "C:\\pkg", "Yes,close,OK",
                  os.devnull, output) != 0:
        with open(output, errors="replace") as f:
            return None, "the host installation failed\n" + f.read()
    return HostSide(winsim, fresh, installed, os.path.join(package, "installer.exe"),
                    os.path.join(ROOT, "build", "nt4", "installer-traced.exe")), None


def make_package_sides(work, out, key, package_dir, setup_program, layout=None, host_build=None):
    """A package built from its description for the scenario KEY: its
    installer.exe and installer-traced.exe in build/nt4-NAME (or, for a
    package LAYOUT as a build laid it out, in that build directory), the
    host program in build/host-NAME (or in HOST_BUILD, a host build
    directory already configured for that description), a fresh machine
    with that package and one its installation left (answered Yes, close,
    OK). Returns (layout, HostSide, None) or (None, None, an error text)."""
    name = os.path.basename(package_dir)
    nt4 = os.path.dirname(layout) if layout else os.path.join(ROOT, "build", f"nt4-{name}")
    configured = bool(host_build)
    host_build = host_build or os.path.join(ROOT, "build", f"host-{name}")
    log = os.path.join(out, f"{key}-build.log")
    if not ((layout or _quiet(["cmake", "--preset", "nt4", "-B", nt4,
                               f"-DSETUP_PACKAGE={package_dir}"], log)) and
            _quiet(["cmake", "--build", nt4, "-j4", "--target", "setup_package", "installer-traced"],
                   log)):
        return None, None, f"the package {package_dir} did not build (see {log})"
    log = os.path.join(out, f"{key}-host-build.log")
    if not ((configured or _quiet(["cmake", "--preset", "host", "-B", host_build,
                                   f"-DSETUP_PACKAGE={package_dir}"], log)) and
            _quiet(["cmake", "--build", host_build, "-j4", "--target", "setup_package", "winsim"], log)):
        return None, None, f"the host program of {package_dir} did not build (see {log})"
    winsim = os.path.join(host_build, "winsim")
    fresh = os.path.join(work, f"host-fresh-{key}")
    if not _quiet([winsim, "new", fresh], log):
        return None, None, "winsim could not make a machine"
    if not _quiet([winsim, "put", fresh, os.path.join(host_build, "package"), "C:\\pkg"], log):
        return None, None, f"winsim could not put the package into a machine (see {log})"
    installed = os.path.join(work, f"host-installed-{key}")
    machines.new_host_machine(installed, fresh)
    output = os.path.join(work, f"host-installed-{key}.log")
    if winsim_run(winsim, installed, f'"C:\\pkg\\{setup_program}"', "C:\\pkg", "Yes,close,OK",
                  os.devnull, output) != 0:
        with open(output, errors="replace") as f:
            return None, None, "the host installation failed\n" + f.read()
    nt4_layout = os.path.join(nt4, "package")
    return nt4_layout, HostSide(winsim, fresh, installed, os.path.join(nt4_layout, setup_program),
                                os.path.join(nt4, "installer-traced.exe")), None


def host_run(ctx, side, scenario, run, names):
    """Runs the host program as the Wine run ran: on a copy of the fresh or
    the installed machine, with the scenario's faults, started as the Wine
    run was (from C:\\pkg, or by the uninstall entry's command, which runs
    from the program directory), answered alike. Its trace is
    OUT/SCENARIO-RUN.trace, its output OUT/SCENARIO-RUN.host.txt."""
    machine = os.path.join(ctx.work, f"host-{ctx.name}-{run.name}")
    machines.new_host_machine(machine, side.installed if scenario.installed else side.fresh)
    for fault in scenario.faults:
        extra = (side.winsim,) if fault in machines.HOST_NEEDS_WINSIM else ()
        machines.FAULTS[fault][1](machine, names, *extra)
    if run.entry:
        command, cwd = None, None
    else:
        command, cwd = f'"C:\\pkg\\{names["SetupProgram"]}"', "C:\\pkg"
    trace = os.path.join(ctx.out, f"{ctx.name}-{run.name}.trace")
    # A screenshot of winsim's screen as each window waits, for the
    # comparison of what the user sees (screens.py).
    code = winsim_run(side.winsim, machine, command, cwd, screens.with_screenshots(run), trace,
                      os.path.join(ctx.out, f"{ctx.name}-{run.name}.host.txt"))
    ctx.log(f"host run {run.name}: exit code {code} (answers {run.host_answers})")
    return HostRun(code, trace, machine, side.winsim)


def differences(lines):
    """The differences of a comparer's report, known ones too: each its
    head line ("DIFFERENCE ...", "known (ENTRY): ...", "UNUSED ...", or
    the comparer's own error) with the indented lines that show it, without
    the run's tag."""
    out, attach = [], False
    for line in (re.sub(SCENARIO_TAG, "", line) for line in lines):
        if line.startswith(("DIFFERENCE", "known (", "UNUSED")) or "compare_traces.py:" in line:
            out.append(line)
            attach = True
        elif attach and line.startswith(" "):
            out[-1] += "\n" + line.strip()
        else:
            attach = False
    return out


def compare_calls(ctx, side, run_name, wine_log, traced_trace, host_trace):
    """The two call comparisons of a run (docs/comparison.md): the traced
    build's trace under Wine against the host run's in full, with the known
    list (OUT/SCENARIO-RUN.comparison.txt), and the shipped program's relay
    log against the traced build's calls (OUT/SCENARIO-RUN.calls.txt)."""
    run = f"{ctx.name}/{run_name}"
    summary = os.path.join(ctx.work, "comparison.txt")
    for mode, record, what, report, inputs in (
            ("full", "calls", "the traced build's calls under Wine agree with winsim's",
             f"{ctx.name}-{run_name}.comparison.txt",
             ["--wine", traced_trace, "--winsim", host_trace, "--known", KNOWN]),
            ("calls", "relay", "the shipped program made the traced build's calls",
             f"{ctx.name}-{run_name}.calls.txt",
             ["--relay", wine_log, "--image", side.image, "--trace", traced_trace])):
        missing = [f for f in inputs[1::2] if not os.path.isfile(f)]
        if missing:
            ctx.fail(f"{what}: nothing to compare, no {missing[0]}")
            ctx.compared(record, False, [f"nothing to compare: no {missing[0]}"], "", "")
            continue
        report = os.path.join(ctx.out, report)
        with open(report, "wb") as f:
            code = subprocess.run([sys.executable, COMPARE, mode, "--run", run, *inputs,
                                   "--summary", summary],
                                  stdout=f, stderr=subprocess.STDOUT).returncode
        with open(report, errors="replace") as f:
            lines = f.read().splitlines()
        last = lines[-1] if lines else ""
        ctx.compared(record, code == 0, differences(lines), report,
                     re.sub(SCENARIO_TAG, "", last))
        if code == 0:
            ctx.result(True, f"{what} ({re.sub(SCENARIO_TAG, '', last)})", report)
            continue
        ctx.fail(f"{what}: not so ({report}):", report)
        shown = []
        for i, line in enumerate(lines):
            if "DIFFERENCE" in line:
                shown += lines[i:i + 3]
            elif "UNUSED" in line or "compare_traces.py:" in line:
                shown.append(line)
        shown = shown[:30]
        for line in shown + ([last] if last not in shown else []):
            ctx.log_raw(line)
