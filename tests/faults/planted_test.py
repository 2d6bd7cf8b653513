#!/usr/bin/env python3
"""The fault sweep's own planted faults: each fault of tests/faults/planted.txt
is planted, one at a time, in a copy of the sources with a build of its own;
the build is brought up to date and the fault's run of the sweep is made,
which must fail, naming that run.

The copy and its build stay in WORK between runs of this test, so that each
fault costs an incremental build of what it touched. Before any fault is
planted, every run the table names is made on the copy as it is, and must
pass: a run that fails without its fault would catch nothing.

Usage: planted_test.py --work DIR [--jobs N] [--only REGEX]
Exit status: 0 when every fault was caught, 1 when one was not (or the
runs failed without a fault), 2 for a wrong call or a build that failed.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TABLE = os.path.join(ROOT, "tests", "faults", "planted.txt")
# What the copy holds: what configuring and building the host program, the
# winsim tool and the package need, and the sweep itself.
TREE = ["CMakeLists.txt", "CMakePresets.json", "cmake", "src", "winsim", "packages", "tools",
        "tests", "bench"]
# The targets the sweep runs: the package (with the host program as its
# setup program), the winsim tool and the control panel's stand-in.
TARGETS = ["setup_package", "winsim", "winsim-rundll32"]


class Fault:
    def __init__(self, what, where):
        self.what = what
        self.where = where
        self.file = self.old = self.new = self.scenario = self.call = None


def unescape(text):
    return text.replace("\\n", "\n")


def read_table(path=TABLE):
    faults = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.rstrip("\n")
            if not text.strip() or text.startswith("#"):
                continue
            where = f"{path}:{number}"
            if text.startswith("fault "):
                faults.append(Fault(text[len("fault "):], where))
                continue
            if not text.startswith("  ") or not faults:
                raise SystemExit(f"{where}: not a fault or a line of one: {text}")
            word, _, rest = text[2:].partition(" ")
            fault = faults[-1]
            if word == "file":
                fault.file = rest
            elif word in ("old", "new"):
                setattr(fault, word, unescape(rest))
            elif word == "run" and len(rest.split()) == 2:
                fault.scenario, fault.call = rest.split()
            else:
                raise SystemExit(f"{where}: not a file, old, new or run line: {text}")
    for fault in faults:
        if None in (fault.file, fault.old, fault.new, fault.scenario):
            raise SystemExit(f"{fault.where}: the fault {fault.what!r} lacks its file, old, new "
                             f"or run")
    return faults


def sync_tree(source, target):
    """Copies every file of the TREE parts that differs from the copy's."""
    for part in TREE:
        path = os.path.join(source, part)
        if os.path.isfile(path):
            copy_if_changed(path, os.path.join(target, part))
            continue
        for top, dirs, files in os.walk(path):
            dirs[:] = [d for d in dirs if d not in ("__pycache__", "build")]
            for name in files:
                here = os.path.join(top, name)
                copy_if_changed(here, os.path.join(target, os.path.relpath(here, source)))


def copy_if_changed(source, target):
    if os.path.isfile(target) and filecmp.cmp(source, target, shallow=False):
        return
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copy2(source, target)


def build(tree, build_dir, jobs):
    """Configures once and builds the sweep's targets; the build's output
    when it failed, else None."""
    if not os.path.isfile(os.path.join(build_dir, "CMakeCache.txt")):
        done = subprocess.run(["cmake", "-S", tree, "-B", build_dir, "-G", "Unix Makefiles",
                               "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_C_COMPILER=gcc",
                               "-DCMAKE_CXX_COMPILER=g++"], capture_output=True, text=True)
        if done.returncode != 0:
            return done.stdout + done.stderr
    done = subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", *TARGETS],
                          capture_output=True, text=True)
    return None if done.returncode == 0 else done.stdout[-4000:] + done.stderr[-4000:]


def sweep(tree, build_dir, runs):
    """Makes the sweep's RUNS ((scenario, call) pairs) on the build:
    (exit status, output)."""
    argv = [sys.executable, os.path.join(tree, "tools", "fault_sweep.py"), "--build", build_dir,
            "--jobs", "2"]
    for scenario in sorted({s for s, _ in runs}):
        argv += ["--scenario", scenario]
    argv += ["--call", "^(" + "|".join(re.escape(c) for _, c in runs) + ")$"]
    done = subprocess.run(argv, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def named(output, scenario, call):
    """Whether the sweep's output tells the run SCENARIO CALL as failed."""
    prefixes = (f"FAIL {scenario} {call}:", f"CHANGED {scenario} {call}:")
    return any(line.startswith(prefixes) for line in output.splitlines())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only")
    args = parser.parse_args()
    faults = read_table()
    if args.only:
        faults = [f for f in faults if re.search(args.only, f.what)]
    tree = os.path.join(os.path.abspath(args.work), "tree")
    build_dir = os.path.join(os.path.abspath(args.work), "build")
    started = time.monotonic()
    sync_tree(ROOT, tree)
    for fault in faults:
        text = open(os.path.join(tree, fault.file), encoding="utf-8").read()
        if text.count(fault.old) != 1:
            print(f"{fault.where}: {fault.file} holds the old text {text.count(fault.old)} "
                  f"times, not once")
            return 2
    error = build(tree, build_dir, args.jobs)
    if error:
        print("planted_test: the copy did not build:\n" + error)
        return 2
    runs = [(f.scenario, f.call) for f in faults]
    code, output = sweep(tree, build_dir, runs)
    if code != 0:
        print("planted_test: the runs fail without a planted fault, so they catch nothing:\n" +
              output)
        return 1
    missed = 0
    for fault in faults:
        path = os.path.join(tree, fault.file)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        with open(path, "w", encoding="utf-8") as f:
            f.write(original.replace(fault.old, fault.new))
        try:
            error = build(tree, build_dir, args.jobs)
            if error:
                print(f"planted_test: {fault.what}: the copy did not build:\n{error}")
                return 2
            code, output = sweep(tree, build_dir, [(fault.scenario, fault.call)])
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        if code == 1 and named(output, fault.scenario, fault.call):
            print(f"caught: {fault.what} ({fault.scenario} {fault.call})")
        else:
            missed += 1
            print(f"MISSED: {fault.what}: the run {fault.scenario} {fault.call} passed "
                  f"(exit status {code}):\n{output}")
    print(f"== planted faults: {len(faults) - missed} of {len(faults)} caught; "
          f"{time.monotonic() - started:.0f} s")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
