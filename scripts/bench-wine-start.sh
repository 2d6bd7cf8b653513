#!/bin/bash
# Start-up under Wine: the time from starting installer.exe to its first
# question ("Install Modem?", on a machine without the modem), less the
# pause of 1000 ms that the program makes before it asks, against the time a
# minimal program of ours (one_box.exe: one message box at once) takes to
# show its box. Both run under the same Wine, set to NT 4.0, each in a fresh
# copy of one template prefix (so each run starts Wine's server and desktop
# anew), on one virtual X server, in alternate order round after round. A
# box counts as shown when xdotool finds a visible window with its caption.
# The figure is each round's ratio of the two times, with its spread.
#
# Usage: scripts/bench-wine-start.sh [--rounds N] [--package DIR] [--one-box EXE] [--trace DIR]
#   --rounds N     rounds of one run of each (default 7)
#   --package DIR  the package with installer.exe (default: build the nt4
#                  preset and use build/nt4/package)
#   --one-box EXE  the minimal program (default build/nt4/bench/one_box.exe)
#   --trace DIR    also run each program once more with every call traced
#                  with its time (WINEDEBUG=+timestamp,+relay), into
#                  DIR/installer.log and DIR/one_box.log
#
# Prints one line per round and ends with the summary line
#   figure wine_start: MEDIAN x (min MIN, max MAX; goal <= 1.1)
# Exit status 0 when every run showed its box, 1 otherwise, 2 on a usage or
# environment error. Every wait is bounded; no process is left behind.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ROUNDS=7
PACKAGE=""
ONE_BOX=""
TRACE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) ROUNDS=$2; shift 2 ;;
    --package) PACKAGE=$2; shift 2 ;;
    --one-box) ONE_BOX=$2; shift 2 ;;
    --trace) TRACE=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a positive number" >&2; exit 2; }
for tool in wine wineserver wineboot Xvfb xdotool timeout python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

if [ -z "$PACKAGE" ] || [ -z "$ONE_BOX" ]; then
  echo "== building the nt4 preset"
  ( cd "$ROOT" &&
    { [ -f build/nt4/CMakeCache.txt ] || cmake --preset nt4 >/dev/null; } &&
    cmake --build --preset nt4 >/dev/null ) || { echo "the nt4 build failed" >&2; exit 2; }
fi
PACKAGE=$(cd "${PACKAGE:-$ROOT/build/nt4/package}" && pwd) || exit 2
ONE_BOX=${ONE_BOX:-$ROOT/build/nt4/bench/one_box.exe}
[ -f "$PACKAGE/installer.exe" ] || { echo "no installer.exe in $PACKAGE" >&2; exit 2; }
[ -f "$ONE_BOX" ] || { echo "no $ONE_BOX" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/wine-start.XXXXXX")
XVFB_PID=""
PROGRAM_PID=""
PREFIX=""
cleanup() {
  [ -n "$PROGRAM_PID" ] && kill "$PROGRAM_PID" 2>/dev/null
  for p in "$PREFIX" "$WORK/template"; do
    [ -n "$p" ] && [ -d "$p" ] && WINEPREFIX=$p timeout 20 wineserver -k 2>/dev/null
  done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 2' INT TERM

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset WINEARCH

# One X server for every run, 1024 x 768 like an NT 4.0 desktop; the server
# picks a free display and tells it through a pipe.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WORK/displayfd" >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r -t 20 DISPLAY_NUMBER <"$WORK/displayfd" || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$DISPLAY_NUMBER

# The template: the Wine runs' NT 4.0 prefix (tests/wine/prefix.py), made
# once.
PREFIX_TOOL=$ROOT/tests/wine/prefix.py
echo "== making the template prefix"
python3 "$PREFIX_TOOL" template "$WORK/template" --log "$WORK/wineboot.log" || exit 2

# A fresh prefix: a copy of the template, its files hard-linked but for the
# registry and ini files, which Wine rewrites; both programs in C:\pkg.
fresh_prefix() {
  PREFIX=$WORK/run
  python3 "$PREFIX_TOOL" copy "$WORK/template" "$PREFIX" || return 1
  mkdir -p "$PREFIX/drive_c/pkg"
  cp "$PACKAGE"/* "$ONE_BOX" "$PREFIX/drive_c/pkg/"
}

# Starts the program in a fresh prefix and prints the milliseconds until a
# visible window with exactly CAPTION exists; then ends the prefix's Wine.
time_to_box() {  # time_to_box CAPTION EXE [LOG]
  local caption=$1 exe=$2 log=${3:-/dev/null} start now found="" i pattern
  pattern="^$(printf '%s' "$caption" | sed 's/[][\.*^$?+(){}|]/\\&/g')\$"
  fresh_prefix
  export WINEPREFIX=$PREFIX
  start=$(date +%s%N)
  ( cd "$PREFIX/drive_c/pkg" && exec wine "$exe" ) >"$log" 2>&1 &
  PROGRAM_PID=$!
  for ((i = 0; i < 6000; i++)); do
    if xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1; then
      found=yes
      break
    fi
    kill -0 "$PROGRAM_PID" 2>/dev/null || break
    sleep 0.005
  done
  now=$(date +%s%N)
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
  kill "$PROGRAM_PID" 2>/dev/null
  wait "$PROGRAM_PID" 2>/dev/null
  PROGRAM_PID=""
  unset WINEPREFIX
  [ -n "$found" ] || { echo "no window \"$caption\" from $exe" >&2; return 1; }
  echo $(((now - start) / 1000000))
}

SETUP_CAPTION='Install Modem?'
BOX_CAPTION='One Box'
PAUSE_MS=1000
# One run of each before the rounds: the first start of Wine after the
# template pays for what the host's caches do not yet hold.
time_to_box "$SETUP_CAPTION" installer.exe >/dev/null || exit 1
time_to_box "$BOX_CAPTION" one_box.exe >/dev/null || exit 1

RESULTS=$WORK/results
: >"$RESULTS"
for ((round = 1; round <= ROUNDS; round++)); do
  if [ $((round % 2)) -eq 1 ]; then
    setup=$(time_to_box "$SETUP_CAPTION" installer.exe) || exit 1
    box=$(time_to_box "$BOX_CAPTION" one_box.exe) || exit 1
  else
    box=$(time_to_box "$BOX_CAPTION" one_box.exe) || exit 1
    setup=$(time_to_box "$SETUP_CAPTION" installer.exe) || exit 1
  fi
  beyond=$((setup - PAUSE_MS))
  echo "$beyond $box" >>"$RESULTS"
  printf 'round %d: installer.exe %d ms to its question (%d ms beyond the pause), one_box.exe %d ms, ratio %s\n' \
    "$round" "$setup" "$beyond" "$box" "$(python3 -c "print('%.2f' % ($beyond / $box))")"
done

if [ -n "$TRACE" ]; then
  mkdir -p "$TRACE"
  TRACE=$(cd "$TRACE" && pwd)
  export WINEDEBUG=+timestamp,+relay
  time_to_box "$SETUP_CAPTION" installer.exe "$TRACE/installer.log" >/dev/null
  time_to_box "$BOX_CAPTION" one_box.exe "$TRACE/one_box.log" >/dev/null
  export WINEDEBUG=-all
  echo "== traces: $TRACE/installer.log, $TRACE/one_box.log"
fi

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = [tuple(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
ratios = sorted(b / o for b, o in rows)
beyond = [b for b, _ in rows]
box = [o for _, o in rows]
print("installer.exe beyond the pause: median %d ms (%d-%d); one_box.exe: median %d ms (%d-%d)"
      % (statistics.median(beyond), min(beyond), max(beyond),
         statistics.median(box), min(box), max(box)))
print("figure wine_start: %.3g x (min %.3g, max %.3g; goal <= 1.1)"
      % (statistics.median(ratios), ratios[0], ratios[-1]))
EOF
