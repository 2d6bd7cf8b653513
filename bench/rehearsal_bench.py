#!/usr/bin/env python3
"""The host rehearsal of a built package, timed, and the weight of its page.

Rehearses PACKAGE (default the sample package) once with scripts/rehearse.sh
so that its build is done, then ROUNDS times more, each timed whole (the
build's check that nothing changed, the four runs, the report, its page and
the page drawn by Chromium where it is installed). Ends with one line per
figure:

    figure rehearsal_host: MEDIAN s (min MIN, max MAX; goal <= 10 s)
    figure report_page: BYTES bytes (goal <= 2097152 bytes)

Not ratios: both goals are absolute, a time a packager waits and the size
of a file a packager keeps. Exit status 0 either way, 1 when a rehearsal
fails.

Usage: bench/rehearsal_bench.py [--rounds N] [PACKAGE]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIME_GOAL, PAGE_GOAL = 10.0, 2 * 1024 * 1024


def rehearse(package):
    start = time.monotonic()
    result = subprocess.run(["bash", os.path.join(ROOT, "scripts", "rehearse.sh"), package],
                            capture_output=True, text=True, encoding="utf-8")
    took = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(f"rehearsal_bench: the rehearsal of {package} failed:\n{result.stdout[-2000:]}"
                 f"{result.stderr[-2000:]}")
    return took, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("package", nargs="?", default=os.path.join(ROOT, "packages", "sample"))
    args = parser.parse_args()
    _, text = rehearse(args.package)  # builds what the rehearsal runs
    page = next(line.split(": ", 1)[1] for line in text.splitlines()
                if line.startswith("The report as a page: "))
    times = []
    for number in range(args.rounds):
        took, _ = rehearse(args.package)
        times.append(took)
        print(f"round {number + 1}: {took:.2f} s")
    size = os.path.getsize(page)
    print(f"figure rehearsal_host: {statistics.median(times):.2f} s (min {min(times):.2f}, "
          f"max {max(times):.2f}; goal <= {TIME_GOAL:g} s)")
    print(f"figure report_page: {size} bytes (goal <= {PAGE_GOAL} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
