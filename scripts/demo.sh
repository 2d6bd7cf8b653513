#!/bin/bash
# The demo: builds the host program, makes a fresh simulated NT 4.0 machine
# with the sample package on its drive C, runs the setup with a person
# answering at the terminal (or with the answers given), and shows what
# changed on the machine.
#
#   scripts/demo.sh [MACHINE_DIR] [--answers "Yes,close,OK"]
#
# Without a terminal, or with --answers, the answers are taken in advance;
# the built-in default installs: Yes to the question, close the modem
# control panel, OK to the closing notice.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

machine=build/demo-machine
answers=""
while [ $# -gt 0 ]; do
  case "$1" in
    --answers) answers=$2; shift 2 ;;
    *) machine=$1; shift ;;
  esac
done
if [ -z "$answers" ] && ! [ -t 0 ]; then
  answers="screenshot:install-question,Yes,close,screenshot:installed,OK"
fi

bash scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build --preset host -j"$(nproc)" >/dev/null

winsim=$root/build/host/winsim
rm -rf "$machine"
"$winsim" new "$machine"
machine=$(cd "$machine" && pwd)
cp -r build/host/package "$machine/drives/C/PACKAGE"
echo "the sample package is in C:\\PACKAGE"

echo
echo "== running C:\\PACKAGE\\installer.exe"
if [ -n "$answers" ]; then
  echo "   answers given in advance: $answers"
  export WINSIM_ANSWERS="$answers"
else
  echo "   answer each box at the prompt: a button (Yes, No, OK, Uninstall, ...),"
  echo "   a key (Enter, Escape, Tab), close, or screenshot"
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
