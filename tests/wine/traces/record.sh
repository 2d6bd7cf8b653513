#!/bin/bash
# Records the kept pair of call traces of a first installation: the host
# program on a fresh winsim machine, and installer-traced.exe under Wine set
# to NT 4.0 (in Xvfb, answered with xdotool). Both are written by the same
# call layer (docs/calls.md); the comparer's tests read them.
#
#   bash tests/wine/traces/record.sh [OUT_DIR]    # default: this folder
#
# Needs build/host (the host preset) and build/nt4 (the nt4 preset) built.
set -u
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
OUT=${1:-$ROOT/tests/wine/traces}
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/record-traces.XXXXXX")
XVFB_PID=""
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && timeout 20 wineserver -k 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# The host program on winsim.
"$ROOT/build/host/winsim" new "$WORK/machine" >/dev/null || exit 1
cp -r "$ROOT/build/host/package" "$WORK/machine/drives/C/PACKAGE"
WINSIM_ANSWERS="Yes,close,OK" WINSIM_TRACE="$OUT/install-host.trace" \
  "$ROOT/build/host/winsim" run "$WORK/machine" 'C:\PACKAGE\installer.exe' --cwd 'C:\PACKAGE' ||
  { echo "the host run failed" >&2; exit 1; }

# installer-traced.exe under Wine, from the package's folder.
export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEPREFIX=$WORK/prefix
timeout 180 wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d nt40 /f >/dev/null &&
timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null ||
  { echo "wine reg add failed" >&2; exit 1; }
# The settings take hold in a new session: the server writes them and ends.
timeout 20 wineserver -k 2>/dev/null
timeout 20 wineserver -w 2>/dev/null
mkdir -p "$WINEPREFIX/drive_c/windows/Profiles/All Users/Start Menu/Programs" \
         "$WINEPREFIX/drive_c/pkg"
cp "$ROOT/build/nt4/package/"* "$WINEPREFIX/drive_c/pkg/"
cp "$ROOT/build/nt4/installer-traced.exe" "$WINEPREFIX/drive_c/pkg/"

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$WORK/display")

# In a new prefix the first windows can fail to be made for a while (Wine's
# X11 driver and desktop starting on a busy machine); the program then ends
# before its first box and is started again.
start() {
  ( cd "$WINEPREFIX/drive_c/pkg" &&
    WINSIM_TRACE='C:\install-wine.trace' exec wine installer-traced.exe ) >"$WORK/wine.log" 2>&1 &
  PROGRAM=$!
}
start

# Answers the box with this caption: raised, clicked, focused, the key typed.
answer() {  # answer CAPTION KEY
  local id="" i X Y WIDTH HEIGHT SCREEN pattern
  pattern="^$(printf '%s' "$1" | sed 's/[][\.*^$?+(){}|]/\\&/g')\$"
  for ((i = 0; i < 300; i++)); do
    [ -z "$id" ] || break
    kill -0 "$PROGRAM" 2>/dev/null || break
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | tail -1)
    [ -n "$id" ] || sleep 0.2
  done
  [ -n "$id" ] || { echo "no box \"$1\"" >&2; return 1; }
  xdotool windowraise "$id"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 10)) click 1
  xdotool windowfocus --sync "$id" 2>/dev/null
  sleep 0.3
  xdotool key --window "$id" "$2"
}
tries=1
while ! answer "Install Modem?" y; do
  kill -0 "$PROGRAM" 2>/dev/null && exit 1
  [ $tries -lt 6 ] || { echo "the program never showed its first box" >&2; exit 1; }
  echo "the program ended before its first box (its window could not be made): once more"
  wait "$PROGRAM"
  sleep 3
  start
  tries=$((tries + 1))
done
answer "Modem Installed" Return
wait "$PROGRAM"
echo "installer-traced.exe ended with $?"
timeout 20 wineserver -w 2>/dev/null
cp "$WINEPREFIX/drive_c/install-wine.trace" "$OUT/install-wine.trace" ||
  { echo "no trace from Wine" >&2; exit 1; }
wc -l "$OUT/install-host.trace" "$OUT/install-wine.trace"
