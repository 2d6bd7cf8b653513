#!/bin/bash
# Runs every test: installs what is needed, builds the host, sanitizer and
# NT 4.0 builds, runs their tests, runs the fuzzers for a bounded time and
# runs installer.exe under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== host build and tests"
cmake --preset host >/dev/null
cmake --build --preset host -j"$jobs"
ctest --preset host -j"$jobs"

echo "== host build with address and undefined-behaviour sanitizers"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --preset host-asan -j"$jobs"

echo "== installer.exe for Windows NT 4.0"
cmake --preset nt4 >/dev/null
cmake --build --preset nt4 -j"$jobs"
ctest --preset nt4 -E wine_e2e

echo "== fuzzers (bounded)"
bash scripts/run-fuzzers.sh "${FUZZ_SECONDS:-60}"

echo "== installer.exe under Wine"
bash scripts/run-wine-tests.sh
python3 tests/wine/fault_sample.py --jobs 6  # the fault sweep under Wine: every function failed once (docs/faults.md)

echo "all tests passed"
