#!/bin/bash
# Rehearses a driver package before it ships: builds the host setup program
# for the package's description (which runs the package checks), runs it on
# fresh simulated NT 4.0 machines (winsim) with the answers given in
# advance, and prints a report for a person to read, in UTF-8.
#
# Usage: scripts/rehearse.sh [--wine [--keep]] [--faults [--jobs N] [--call REGEX]]
#                            [--out FILE] DIR
#   DIR         the package directory (its package.ini and files)
#   --wine      also build installer.exe for DIR and make the same four
#               runs with it under Wine, where Wine is installed: the
#               scenarios of tests/wine/rehearsal_runs.py, run by
#               scripts/run-wine-tests.sh, each compared with its run on
#               winsim (calls, relay log, end state)
#   --keep      keep the Wine prefixes (about 700 MB) in wine/prefixes;
#               without it they are removed once the runs have ended
#   --faults    also run the first installation once for each call of it
#               that can fail, with that call failed (the fault sweep's
#               switch, docs/faults.md), and show what each failure looks
#               like to the user: each outcome with its boxes, what stays
#               on the machine, the calls that lead to it and a screenshot
#   --jobs N    runs with a call failed at once (default 2)
#   --call REGEX  only the failed calls (dll.Function#K) that REGEX matches
#   --out FILE  write the report to FILE too
#
# The runs, each on a machine of its own (a screenshot is taken before each
# answer to a box or dialog):
#   1. a first installation: Yes to the question, the modem control panel
#      closed, OK to the closing notice;
#   2. a second start on the installed machine: the already-installed
#      dialog, Cancel;
#   3. a reinstallation on the installed machine: Reinstall, Yes, OK to the
#      uninstall notice, both control panels closed, OK;
#   4. the uninstallation through the command of the uninstall entry, as
#      the list of removable programs starts it: Yes, OK, the panel closed.
#
# Everything goes into build/rehearse-NAME-HASH/ (NAME the package
# directory's name, HASH from its full path, so that two packages never
# share one): the host build, the machines (machines/RUN, with each run's
# call trace beside its machine, machines/RUN.trace), the report
# (report.txt), its page (report.html, one file with its pictures inside,
# drawn into report.png where Chromium is installed), the account both are
# made from (report.json), and with --wine the Wine runs' output (wine/,
# their account wine/summary.json) and its link to the package, whose name
# names the Wine runs' build directory of installer.exe
# (build/nt4-rehearse-NAME-HASH); their host program is the rehearsal's own.
# With --faults, the screenshot of each of its outcomes (faults/).
#
# The rehearsal runs the host build of the setup program, not installer.exe:
# winsim runs programs built against it for this machine, and a Windows
# executable is not one (it would need a Windows loader and Windows itself
# underneath).
#
# Exit status: 0 when the package has no error, 1 when it has one (or its
# program could not be built), 2 for a wrong call.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINE=0
KEEP=0
OUT_FILE=""
PACKAGE=""
FAULTS=()
FAULT_ARGS=()
usage() { sed -n '2,55p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) WINE=1; shift ;;
    --keep) KEEP=1; shift ;;
    --faults) FAULTS=(--faults); shift ;;
    --jobs|--call)
      [ $# -ge 2 ] || { echo "rehearse: $1 needs a value" >&2; exit 2; }
      [ "$1" != --jobs ] || [[ "$2" =~ ^[1-9][0-9]*$ ]] ||
        { echo "rehearse: --jobs needs a number of at least 1" >&2; exit 2; }
      FAULT_ARGS+=("$1" "$2"); shift 2 ;;
    --out)
      [ $# -ge 2 ] || { echo "rehearse: --out needs a file name" >&2; exit 2; }
      OUT_FILE=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "rehearse: unknown option $1 (see --help)" >&2; exit 2 ;;
    *)
      [ -z "$PACKAGE" ] || { echo "rehearse: one package directory only (also given: $1)" >&2; exit 2; }
      PACKAGE=$1; shift ;;
  esac
done
[ -n "$PACKAGE" ] || { echo "rehearse: name the package directory (see --help)" >&2; exit 2; }
[ $KEEP -eq 0 ] || [ $WINE -eq 1 ] || { echo "rehearse: --keep goes with --wine" >&2; exit 2; }
[ ${#FAULT_ARGS[@]} -eq 0 ] || [ ${#FAULTS[@]} -gt 0 ] ||
  { echo "rehearse: --jobs and --call go with --faults" >&2; exit 2; }
[ -d "$PACKAGE" ] || { echo "rehearse: $PACKAGE is not a directory" >&2; exit 2; }
PACKAGE=$(cd "$PACKAGE" && pwd -P)
NAME=$(basename "$PACKAGE" | tr -c 'A-Za-z0-9_.\n-' '_')
HASH=$(printf '%s' "$PACKAGE" | sha256sum | cut -c1-8)
BUILD=$ROOT/build/rehearse-$NAME-$HASH
TOOL=$ROOT/tools/package.py
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 6 ] && JOBS=6
if [ -n "$OUT_FILE" ]; then
  : >"$OUT_FILE" || { echo "rehearse: cannot write $OUT_FILE" >&2; exit 2; }
fi

# The report goes to the terminal, to BUILD/report.txt (beside its page,
# BUILD/report.html) and, with --out, to the file.
mkdir -p "$BUILD" && : >"$BUILD/report.txt" || { echo "rehearse: cannot write in $BUILD" >&2; exit 2; }
report() { if [ -n "$OUT_FILE" ]; then tee -a "$OUT_FILE" "$BUILD/report.txt"; else tee -a "$BUILD/report.txt"; fi; }
say() { printf '%s\n' "$*" | report; }
# Progress goes to standard error: it is not part of the report.
step() { echo "-- $*" >&2; }

say "Rehearsal of the package $PACKAGE"
say "$(date -u '+%Y-%m-%d %H:%M UTC'); the machines, screenshots and logs are in $BUILD"
say ""

# The description first: without a usable one there is nothing to build.
if ! python3 "$TOOL" configure "$PACKAGE" --rc /dev/null --cmake /dev/null 2>/dev/null; then
  python3 "$ROOT/tools/rehearsal.py" checks "$PACKAGE" --build "$BUILD" 2>&1 | report
  exit 1
fi

# The host program for this description, in a build directory of its own;
# only what the rehearsal runs is built. Building the package runs the
# package checks: a package with an error stops here with their message.
step "building the host program for this package in $BUILD (log: $BUILD/rehearse-build.log)"
mkdir -p "$BUILD"
LOG=$BUILD/rehearse-build.log
# The presets are the repository's: configured from its root, wherever the
# rehearsal was started.
if ! { ( cd "$ROOT" && cmake --preset packager -B "$BUILD" -DSETUP_PACKAGE="$PACKAGE" ) &&
       cmake --build "$BUILD" -j"$JOBS" --target setup_package winsim; } \
     >"$LOG" 2>&1; then
  if grep -q '^Package checks of' "$LOG"; then
    say "The build stopped at the package checks (the runs wait until they pass):"
    python3 "$ROOT/tools/rehearsal.py" checks "$PACKAGE" --build "$BUILD" --layout "$BUILD/package" \
      --picture-check "$BUILD/setup-picture-check" | report
  else
    say "The setup program could not be built for this package:"
    grep -E -A4 'Error|error:' "$LOG" | head -30 | sed 's/^/  /' | report
    say "(the whole build log: $LOG)"
  fi
  exit 1
fi
LAYOUT=$BUILD/package
SETUP=$(python3 "$TOOL" names "$PACKAGE" | sed -n 's/^SetupProgram\t//p')
say "The runs below use the host build of the setup program, $LAYOUT/$SETUP,"
say "on simulated NT 4.0 machines (winsim): winsim runs programs built against it, and"
say "installer.exe, a Windows executable, needs Windows (or Wine: --wine) to run."
say ""

WINE_ARGS=()
if [ $WINE -eq 1 ]; then
  if ! command -v wine >/dev/null; then
    WINE_ARGS=(--wine-code 0)
  else
    # The package is named to the Wine runs as their second package by a
    # link whose name is this rehearsal's, so that the build directory of
    # installer.exe they make is too; their host program is this build's.
    # The first installation comes first; the other three start from its
    # prefix, side by side.
    LINK=$BUILD/rehearse-$NAME-$HASH
    ln -sfn "$PACKAGE" "$LINK"
    WINE_OUT=$BUILD/wine
    KEPT=()
    [ $KEEP -eq 1 ] && KEPT=(--keep)
    mapfile -t SCENARIOS < <(python3 "$ROOT/tests/wine/rehearsal_runs.py" scenarios)
    # They run meanwhile the runs on winsim; the report waits for their
    # exit status in wine.code.
    step "building installer.exe and making the four runs under Wine, meanwhile (log: $BUILD/wine.txt)"
    rm -f "$BUILD/wine.code"
    (
      SETUP_PICTURE_CHECK=$BUILD/setup-picture-check bash "$ROOT/scripts/run-wine-tests.sh" \
        --jobs 3 "${KEPT[@]}" --package2 "$LINK" --package2-host "$BUILD" --out "$WINE_OUT" \
        "${SCENARIOS[@]}" \
        >"$BUILD/wine.txt" 2>&1
      code=$?
      python3 "$ROOT/tests/wine/rehearsal_runs.py" summary "$WINE_OUT" --log "$BUILD/wine.txt" \
        "${KEPT[@]/--keep/--kept}"
      echo "$code" >"$BUILD/wine.code.new" && mv "$BUILD/wine.code.new" "$BUILD/wine.code"
    ) &
    WINE_PID=$!
    WINE_ARGS=(--wine-out "$WINE_OUT" --wine-code-file "$BUILD/wine.code" --wine-log "$BUILD/wine.txt")
  fi
fi

step "the runs on winsim"
python3 "$TOOL" rehearse "$PACKAGE" --build "$BUILD" --winsim "$BUILD/winsim" --layout "$LAYOUT" \
  --picture-check "$BUILD/setup-picture-check" "${WINE_ARGS[@]}" "${FAULTS[@]}" "${FAULT_ARGS[@]}" | report
CODE=${PIPESTATUS[0]}
# The Wine runs have ended when the report has their status; should the
# report have stopped first, they are waited for (every wait of theirs is
# bounded), so that nothing is left running.
[ -z "${WINE_PID:-}" ] || wait "$WINE_PID"
exit "$CODE"
