#!/bin/bash
# Rehearses a driver package before it ships: builds the host setup program
# for the package's description, runs it on fresh simulated NT 4.0 machines
# (winsim) with the answers given in advance, checks the package, and prints
# a report for a person to read.
#
# Usage: scripts/rehearse.sh [--wine] [--out FILE] DIR
#   DIR         the package directory (its package.ini and files)
#   --wine      also build installer.exe for DIR (in build/nt4-NAME) and
#               run a first installation of it under Wine, where Wine is
#               installed: the scenario package2 of scripts/run-wine-tests.sh
#   --out FILE  write the report to FILE too
#
# The runs, each on a machine of its own:
#   1. a first installation: Yes to the question, the modem control panel
#      closed, OK to the closing notice;
#   2. a second start on the installed machine: the already-installed
#      dialog, Cancel;
#   3. a reinstallation on the installed machine: Reinstall, Yes, OK to the
#      uninstall notice, both control panels closed, OK;
#   4. the uninstallation through the command of the uninstall entry, as
#      the list of removable programs starts it: Yes, OK, the panel closed.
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
OUT_FILE=""
PACKAGE=""
usage() { sed -n '2,34p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --wine) WINE=1; shift ;;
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
[ -d "$PACKAGE" ] || { echo "rehearse: $PACKAGE is not a directory" >&2; exit 2; }
PACKAGE=$(cd "$PACKAGE" && pwd)
NAME=$(basename "$PACKAGE" | tr -c 'A-Za-z0-9_.\n-' '_')
BUILD=$ROOT/build/rehearse-$NAME
TOOL=$ROOT/tools/package.py
if [ -n "$OUT_FILE" ]; then
  : >"$OUT_FILE" || { echo "rehearse: cannot write $OUT_FILE" >&2; exit 2; }
fi

# The report goes to the terminal and, with --out, to the file.
say() { printf '%s\n' "$*"; [ -z "$OUT_FILE" ] || printf '%s\n' "$*" >>"$OUT_FILE"; }
report() { if [ -n "$OUT_FILE" ]; then tee -a "$OUT_FILE"; else cat; fi; }
# Progress goes to standard error: it is not part of the report.
step() { echo "-- $*" >&2; }

say "Rehearsal of the package $PACKAGE"
say "$(date -u '+%Y-%m-%d %H:%M UTC')"
say ""

# The description first: without a usable one there is nothing to build.
if ! python3 "$TOOL" configure "$PACKAGE" --rc /dev/null --cmake /dev/null 2>/dev/null; then
  python3 "$TOOL" check "$PACKAGE" 2>&1 | report
  exit 1
fi

# The host program for this description, in a build directory of its own;
# only what the rehearsal runs is built.
step "building the host program for this package in $BUILD (log: $BUILD/rehearse-build.log)"
mkdir -p "$BUILD"
LOG=$BUILD/rehearse-build.log
# The presets are the repository's: configured from its root, wherever the
# rehearsal was started.
if ! { ( cd "$ROOT" && cmake --preset host -B "$BUILD" -DSETUP_PACKAGE="$PACKAGE" ) &&
       cmake --build "$BUILD" -j4 --target setup_package winsim setup-picture-check; } \
     >"$LOG" 2>&1; then
  say "The setup program could not be built for this package:"
  grep -E -A4 'Error|error:' "$LOG" | head -30 | sed 's/^/  /' | report
  say "(the whole build log: $LOG)"
  exit 1
fi
WINSIM=$BUILD/winsim
LAYOUT=$BUILD/package
# The names as the build read them.
SETUP=$(python3 "$TOOL" names "$PACKAGE" | sed -n 's/^SetupProgram\t//p')

say "The runs below use the host build of the setup program, $LAYOUT/$SETUP,"
say "on simulated NT 4.0 machines (winsim): winsim runs programs built against it, and"
say "installer.exe, a Windows executable, needs Windows (or Wine: --wine) to run."
say ""

MACHINES=$BUILD/machines
rm -rf "$MACHINES"
mkdir -p "$MACHINES"
ERRORS=0

# One run: the machine is a fresh one, or a copy of an earlier run's, with
# an empty transcript. Prints the run's part of the report.
run() {  # run TITLE MACHINE BASE ANSWERS COMMAND...
  local title=$1 machine=$MACHINES/$2 base=$3 answers=$4 code
  shift 4
  step "run: $title"
  if [ -z "$base" ]; then
    "$WINSIM" new "$machine" >/dev/null || { say "  cannot make a machine in $machine"; return 1; }
    cp -r "$LAYOUT" "$machine/drives/C/PACKAGE"
  else
    cp -a "$MACHINES/$base" "$machine"
    : >"$machine/transcript.log"
  fi
  "$WINSIM" show "$machine" all >"$machine.before.txt" 2>&1
  WINSIM_ANSWERS=$answers "$@" "$machine" >"$machine.output.txt" 2>&1 </dev/null
  code=$?
  "$WINSIM" show "$machine" all >"$machine.after.txt" 2>&1
  {
    echo "== $title"
    echo "  answers given: $answers"
    echo "  shown and answered:"
    python3 "$TOOL" runs "$machine/transcript.log"
    if [ -s "$machine.output.txt" ]; then
      echo "  printed:"
      sed 's/^/    /' "$machine.output.txt"
    fi
    echo "  exit code: $code"
    echo "  what changed on the machine:"
    python3 "$TOOL" changes "$machine.before.txt" "$machine.after.txt" | sed 's/^/  /'
    echo
  } | report
}
# The setup program started from the package, and the uninstall entry's
# command as the list of removable programs runs it.
run_setup() { "$WINSIM" run "$1" "C:\\PACKAGE\\$SETUP" --cwd 'C:\PACKAGE'; }
uninstall_entry() { "$WINSIM" uninstall "$1"; }

run "1. First installation" first "" "Yes,close,OK" run_setup
INSTALLED=0
grep -q 'message box answered: caption "Modem Installed"' "$MACHINES/first/transcript.log" && INSTALLED=1
if [ $INSTALLED -eq 0 ]; then
  say "  ERROR: the first installation did not end with \"Modem Installed\"; the runs that start"
  say "  from an installed machine follow all the same"
  ERRORS=$((ERRORS + 1))
  say ""
fi
run "2. Second start (already installed): Cancel" second first "Cancel,No" run_setup
grep -q 'dialog: 130' "$MACHINES/second/transcript.log" || {
  say "  ERROR: the second start did not show the already-installed dialog: the program does not"
  say "  find this package's installation"
  ERRORS=$((ERRORS + 1))
  say ""
}
run "3. Reinstallation" reinstall first "Reinstall,Yes,OK,close,close,OK" run_setup
run "4. Uninstallation through the uninstall entry's command" uninstall first "Yes,OK,close" uninstall_entry
# What the uninstallation leaves of the installation, compared with the
# machine before the first installation: the copied files stay, nothing
# else may.
python3 "$TOOL" changes "$MACHINES/first.before.txt" "$MACHINES/uninstall.after.txt" \
  >"$MACHINES/left.txt"
{
  echo "  left on the machine after the uninstallation, compared with before the first installation:"
  sed 's/^/  /' "$MACHINES/left.txt"
} | report
if grep -q '^  \(registry\|services\|shell links\):' "$MACHINES/left.txt"; then
  say "  ERROR: the uninstallation through the entry left registry keys, a service or a link"
  say "  behind (the copied files are meant to stay; nothing else is)"
  ERRORS=$((ERRORS + 1))
fi
say ""

step "package checks"
python3 "$TOOL" check "$PACKAGE" --layout "$LAYOUT" --picture-check "$BUILD/setup-picture-check" \
  >"$MACHINES/checks.txt" 2>&1
CHECKS=$?
report <"$MACHINES/checks.txt"
[ $CHECKS -eq 0 ] || ERRORS=$((ERRORS + $(grep -c '^  ERROR' "$MACHINES/checks.txt")))

if [ $WINE -eq 1 ]; then
  say ""
  if ! command -v wine >/dev/null; then
    say "== Under Wine: not run (Wine is not installed; scripts/install-deps.sh installs it)"
  else
    step "building installer.exe for this package and running it under Wine (log: $BUILD/wine.txt)"
    bash "$ROOT/scripts/run-wine-tests.sh" --jobs 1 --package2 "$PACKAGE" --out "$BUILD/wine" \
      package2 >"$BUILD/wine.txt" 2>&1
    WINE_CODE=$?
    {
      echo "== Under Wine: installer.exe of this package, a first installation (Yes, then OK)"
      grep -E '^\[package2\] (ok|FAIL)' "$BUILD/wine.txt" | sed 's/^\[package2\] /  /'
      echo "  (screenshots and logs: $BUILD/wine)"
    } | report
    if [ $WINE_CODE -ne 0 ]; then
      grep -E '^(the second package|missing tool|==)' "$BUILD/wine.txt" | sed 's/^/  /' | report
      say "  ERROR: the run under Wine failed (exit status $WINE_CODE; log: $BUILD/wine.txt)"
      ERRORS=$((ERRORS + 1))
    fi
  fi
fi

say ""
if [ $ERRORS -eq 0 ]; then
  say "Rehearsal: the package has no error."
  exit 0
fi
say "Rehearsal: $ERRORS error$([ $ERRORS -eq 1 ] || echo s) (marked ERROR above)."
exit 1
