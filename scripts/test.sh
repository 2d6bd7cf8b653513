#!/bin/bash
# Runs every test: installs what is needed, builds the host, sanitizer and
# NT 4.0 builds, runs their tests, runs the fuzzers for a bounded time and
# runs installer.exe under Wine.
#
# The bounded fuzzing needs no other part: it runs in the background beside
# the sanitizer build and everything after it, with its output kept in
# build/fuzz-run.log and shown once it has ended. Each stage prints the
# seconds it took.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)
start=$SECONDS
stage_start=$SECONDS
stage() {
  [ "$stage_start" -lt "$SECONDS" ] && echo "   ($((SECONDS - stage_start)) s)"
  stage_start=$SECONDS
  echo "== $*"
}

fuzz_pid=""
fuzz_log=build/fuzz-run.log
# The fuzzers run in a process group of their own, so that a stop ends them all.
end_fuzzers() { [ -n "$fuzz_pid" ] && kill -- "-$fuzz_pid" 2>/dev/null; true; }
trap end_fuzzers EXIT

stage "host build and tests"
cmake --preset host >/dev/null
cmake --build --preset host -j"$jobs"
ctest --preset host -j"$jobs"

stage "fuzzers (bounded), in the background: $fuzz_log"
mkdir -p build
setsid bash scripts/run-fuzzers.sh "${FUZZ_SECONDS:-60}" >"$fuzz_log" 2>&1 &
fuzz_pid=$!

stage "host build with address and undefined-behaviour sanitizers"
cmake --preset host-asan >/dev/null
cmake --build --preset host-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --preset host-asan -j"$jobs"

stage "installer.exe for Windows NT 4.0"
cmake --preset nt4 >/dev/null
cmake --build --preset nt4 -j"$jobs"
ctest --preset nt4 -E wine_e2e

stage "installer.exe under Wine"
bash scripts/run-wine-tests.sh
python3 tests/wine/fault_sample.py --jobs 6  # the fault sweep under Wine: every function failed once (docs/faults.md)

stage "fuzzers (bounded): their runs"
status=0
wait "$fuzz_pid" || status=$?
fuzz_pid=""
cat "$fuzz_log"
[ "$status" -eq 0 ] || { echo "the fuzzers failed (exit status $status)"; exit "$status"; }

stage "done"
echo "all tests passed in $((SECONDS - start)) s"
