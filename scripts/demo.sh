#!/bin/bash
# The demo: builds the host program, makes a fresh simulated NT 4.0 machine
# with the sample package on its drive C, runs the setup with a person
# answering at the terminal (or with the answers given), and shows what
# changed on the machine.
#
#   scripts/demo.sh [MACHINE_DIR] [--answers "Yes,close,OK"]
#
# MACHINE_DIR (build/demo-machine by default) must be new, empty, or the
# machine of an earlier demo, which is made anew; any other directory is left
# as it is.
#
# Without a terminal, or with --answers, the answers are taken in advance;
# the built-in default installs: Yes to the question, close the modem
# control panel, OK to the closing notice.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$PWD

machine=build/demo-machine
answers=""
while [ $# -gt 0 ]; do
  case "$1" in
    --answers)
      if [ $# -lt 2 ]; then
        echo "demo.sh: --answers needs a list of answers, such as Yes,close,OK" >&2
        exit 2
      fi
      answers=$2
      shift 2
      ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "demo.sh: unknown option $1 (demo.sh --help tells more)" >&2; exit 2 ;;
    *)
      machine=$1
      [ "${machine#/}" = "$machine" ] && machine=$caller/$machine
      shift
      ;;
  esac
done
# The machine goes into a new or empty directory, or replaces the machine of
# an earlier demo; anything else is left alone. winsim new checks that fully;
# this first look saves a build for nothing.
if [ -e "$machine" ] && { ! [ -d "$machine" ] ||
  { [ -n "$(ls -A "$machine")" ] && ! [ -f "$machine/machine.ini" ]; }; }; then
  echo "demo.sh: $machine is not a winsim machine and not empty; it is left as it is:" \
    "name a new or an empty directory" >&2
  exit 2
fi
if [ -z "$answers" ] && ! [ -t 0 ]; then
  answers="screenshot:install-question,Yes,screenshot:control-panel,close,screenshot:installed,OK"
fi

echo "== 1/4 checking the packages the build needs (scripts/install-deps.sh)"
bash scripts/install-deps.sh
mkdir -p build
log=$root/build/demo-build.log
echo "== 2/4 configuring the host build in build/host"
if ! cmake --preset host >"$log" 2>&1; then
  cat "$log"
  echo "demo.sh: the configure step failed (its output is above and in $log)" >&2
  exit 1
fi
echo "== 3/4 building the setup program, winsim and the sample package" \
  "(the first build takes a minute or two; the full output goes to $log)"
# The build's progress: a line for each target built; at a terminal also
# the step at work, on one line that each next step overwrites.
show_progress() {
  local line
  while IFS= read -r line; do
    case "$line" in
      "["*"%] Built target "*)
        [ -t 1 ] && printf '\r\033[K'
        echo "   $line"
        ;;
      "["*"%] "*) [ -t 1 ] && printf '\r\033[K   %.100s' "$line" ;;
    esac
  done
  [ -t 1 ] && printf '\r\033[K'
  return 0
}
set +e
cmake --build --preset host -j"$(nproc)" 2>&1 | tee -a "$log" | show_progress
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
  tail -n 40 "$log"
  echo "demo.sh: the build failed (the end of its output is above; all of it is in $log)" >&2
  exit 1
fi

winsim=$root/build/host/winsim
echo "== 4/4 making a fresh simulated NT 4.0 machine in $machine"
"$winsim" new --replace "$machine"
machine=$(cd "$machine" && pwd)
"$winsim" put "$machine" build/host/package 'C:\PACKAGE' >/dev/null
echo "the sample package is in C:\\PACKAGE"

echo
echo "== running C:\\PACKAGE\\installer.exe"
if [ -n "$answers" ]; then
  echo "   answers given in advance: $answers"
  export WINSIM_ANSWERS="$answers"
else
  echo "   answer each box at the prompt: a button (Yes, No, OK, Uninstall, ...),"
  echo "   a key (Enter, Escape, Tab; an empty line is Enter), close, or screenshot"
fi
set +e
"$winsim" run "$machine" 'C:\PACKAGE\installer.exe' --cwd 'C:\PACKAGE'
code=$?
set -e
echo "   exit code: $code"

echo
echo "== what the user saw and answered (transcript.log)"
cat "$machine/transcript.log"
echo
"$winsim" show "$machine" all
if "$winsim" screenshot "$machine" "$machine/screen-last.png" >/dev/null 2>&1; then
  echo
  echo "the last screen is in $machine/screen-last.png; screenshots: $machine/screenshots/"
fi
echo
echo "to uninstall as the list of removable programs would:"
echo "  WINSIM_ANSWERS=Yes,OK,close $winsim uninstall $machine"
