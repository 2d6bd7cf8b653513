#!/bin/bash
# The time of a rehearsal with its four runs under Wine, of packages
# already built: scripts/rehearse.sh --wine, from its start to its report,
# for packages/acme and packages/zephyr in turn (which goes first changes
# every round). A first rehearsal of each, not timed, builds what it needs.
#
# Usage: scripts/bench-rehearse-wine.sh [--rounds N]   (default 3 rounds)
# Prints each rehearsal's time and exit status, then, of those that ended
# with 0 (a rehearsal that failed did not do all its runs)
#   figure rehearse_wine: MEDIAN s (min MIN, max MAX; goal <= 90 s)
# Exit status: 0 when every rehearsal ended with 0, 1 otherwise.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench-rehearse-wine: unknown argument $1" >&2; exit 2 ;;
  esac
done
PACKAGES=("$ROOT/packages/acme" "$ROOT/packages/zephyr")
FAILED=0
for p in "${PACKAGES[@]}"; do
  echo "-- building and rehearsing $(basename "$p") once, not timed"
  bash "$ROOT/scripts/rehearse.sh" --wine "$p" >/dev/null 2>&1 || FAILED=1
done
TIMES=()
for round in $(seq 1 "$ROUNDS"); do
  order=("${PACKAGES[@]}")
  [ $((round % 2)) -eq 0 ] && order=("${PACKAGES[1]}" "${PACKAGES[0]}")
  for p in "${order[@]}"; do
    start=$EPOCHREALTIME
    bash "$ROOT/scripts/rehearse.sh" --wine "$p" >/dev/null 2>&1
    code=$?
    seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
    printf 'round %d %-7s %6.1f s (exit status %d)\n' "$round" "$(basename "$p")" "$seconds" "$code"
    if [ $code -eq 0 ]; then TIMES+=("$seconds"); else FAILED=1; fi
  done
done
printf '%s\n' "${TIMES[@]}" | sort -n | awk '
  NF { t[++n] = $1 }
  END {
    if (n == 0) { print "figure rehearse_wine: no rehearsal ended with 0"; exit }
    median = (n % 2) ? t[(n + 1) / 2] : (t[n / 2] + t[n / 2 + 1]) / 2
    printf "figure rehearse_wine: %.1f s (min %.1f, max %.1f; goal <= 90 s)\n", median, t[1], t[n]
  }'
exit $FAILED
