#!/bin/bash
# Records the kept pair of call traces of a first installation, as the Wine
# runs make them (scripts/run-wine-tests.sh install, docs/wine-runs.md):
# installer-traced.exe under Wine set to NT 4.0, copied under the shipped
# program's name into the package's folder C:\pkg, and the host program on
# a winsim machine with the package in the same place, answered alike. Both
# are written by the same call layer (docs/calls.md); the comparer's tests
# read them.
#
#   bash tests/wine/traces/record.sh [OUT_DIR]    # default: this folder
#
# Builds the nt4 preset as the Wine runs do; needs build/host (the host
# preset) built.
set -u
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-$ROOT/tests/wine/traces}
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/record-traces.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

bash "$ROOT/scripts/run-wine-tests.sh" --out "$WORK" install ||
  { echo "the Wine run failed (its logs: $WORK, kept)" >&2; trap - EXIT; exit 1; }
# The run's traces: SCENARIO-RUN.traced.trace under Wine, SCENARIO-RUN.trace
# on winsim.
cp "$WORK/install-setup.traced.trace" "$OUT/install-wine.trace" &&
cp "$WORK/install-setup.trace" "$OUT/install-host.trace" ||
  { echo "the run left no traces" >&2; exit 1; }
wc -l "$OUT/install-host.trace" "$OUT/install-wine.trace"
