#!/bin/bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (seconds, default 60) under the address and undefined-behaviour sanitizers,
# in one process or, given a second argument, in that many worker processes
# (libFuzzer's fork mode), e.g. a long run: scripts/run-fuzzers.sh 1200 2.
# The fuzzers run at once, side by side. Each run ends with its number of
# executions and their rate.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
workers=${2:-1}
[[ $seconds =~ ^[1-9][0-9]*$ && $workers =~ ^[1-9][0-9]*$ ]] ||
  { echo "usage: $0 [SECONDS] [WORKERS]" >&2; exit 2; }
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")
build=build/fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DSETUP_FUZZ=ON \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" >/dev/null
targets=$(ls fuzz/*.cpp 2>/dev/null | xargs -r -n1 basename | sed 's/\.cpp$//')
[ -z "$targets" ] && { echo "no fuzzers"; exit 0; }
cmake --build "$build" -j"$(nproc)" --target $targets
# The fuzzers run side by side, each for the whole time, so that the bounded
# run costs the time of one; their reports follow in order once all have ended.
pids=()
for t in $targets; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$t" ] && cp -r "fuzz/corpus/$t/." "$corpus/"
  echo "-- $t for ${seconds}s on $workers worker(s)"
  (cd "$build" && UBSAN_OPTIONS=halt_on_error=1 ASAN_OPTIONS=detect_leaks=0 \
    "./fuzz/$t" "${fork[@]}" -max_total_time="$seconds" -print_final_stats=0 "corpus/$t") \
    >"$build/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
i=0
for t in $targets; do
  status=0
  wait "${pids[$i]}" || status=$?
  i=$((i + 1))
  log=$build/$t.log
  tail -3 "$log"
  # The last progress line counts every execution so far ("#N" at its start).
  runs=$(grep -ao '^#[0-9][0-9]*' "$log" | tail -1 | tr -d '#')
  echo "-- $t: ${runs:-0} executions in ${seconds}s, $(( ${runs:-0} / seconds )) a second"
  if [ "$status" -ne 0 ]; then
    echo "-- $t FAILED (exit status $status); its log: $log"
    failed=$status
  fi
done
exit "$failed"
