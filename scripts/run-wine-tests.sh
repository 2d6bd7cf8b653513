#!/bin/bash
# End-to-end runs of installer.exe under Wine, set to Windows NT 4.0, in
# virtual X servers (Xvfb), answered with xdotool. Each scenario runs in its
# own copy of a template Wine prefix and on its own display, several at once.
# What the program did is checked with Wine's own tools (reg, sc), Debian's
# (lnkinfo, cmp) and a trace of the calls by which it shows or changes
# something (message boxes, the dialog, child processes, file copies,
# registry writes and deletions, service requests). A screenshot of every
# box and dialog a scenario answers, the Wine logs and the traces are kept
# in a folder that the script prints. Every run is also made by the host
# program on a winsim machine set up alike, and its call trace is compared
# with Wine's call by call (tools/compare_traces.py); a difference not in
# tests/wine/known-differences.txt fails the scenario.
#
# Usage: scripts/run-wine-tests.sh [--package DIR] [--package2 DIR] [--out DIR] [--jobs N] [--keep] [SCENARIO...]
#   --package DIR  the package directory (default: build the nt4 preset and
#                  use build/nt4/package)
#   --package2 DIR the package description of scenario package2 (default:
#                  packages/acme), built into build/nt4-NAME
#   --out DIR      where screenshots and logs go (default: a new folder in
#                  ${TMPDIR:-/tmp})
#   --jobs N       how many scenarios run at once (default: the number of
#                  processors, at most 4)
#   --keep         keep the Wine prefixes (in the output folder)
#   SCENARIO       any of the names below (default: all). Those marked
#                  "installed" start from a copy of the machine that install
#                  left, so install also runs when one of them is asked for.
#
#   images        the package's images fit NT 4.0 (no Wine)
#   version       Wine's own version, not NT 4.0: the refusal, nothing else
#   decline       not installed; No at the install question
#   install       not installed; Yes: files, registry, service, link, the
#                 control panel, "Modem installed"
#   copyfail      not installed, a package without its NT 5 driver; Yes: the
#                 copy fails; its error box, then "Modem not succesfully
#                 installed"
#   existing      installed; the dialog's Uninstall, No: nothing changes
#   remove        installed; the dialog's Uninstall, Yes: the service, the
#                 entry and the link go, the files stay; no closing notice
#   keep          installed; the dialog's Reinstall, No: nothing changes
#   reinstall     installed; Reinstall, Yes: uninstalled, installed again,
#                 "Modem installed"
#   stuck         installed, with a driver that refuses to stop; Reinstall,
#                 Yes: the new service cannot be created, "Modem not
#                 succesfully installed"
#   cancel        installed; the dialog ended by Cancel, then by Escape:
#                 nothing changes
#   close         installed; the dialog ended by its close box, then by Enter
#                 (under Wine the standard OK command): nothing changes
#   uninstall     installed; the entry's command ("installer.exe" -u), Yes
#   uninstall_no  installed; the entry's command, No; again with Enter (the
#                 question's default is No): nothing changes
#   package2      a second package with names of its own (--package2), not
#                 installed; Yes: its files, registry values, service and
#                 link under its names, "Modem installed"
#
# Not shown under Wine: a background window that cannot be created. The
# window is the program's own, of its own class; making that one creation
# fail would take code of ours inside the program's process (a system-wide
# hook that refuses the window, say), and the run would then show the hook
# rather than the program on the system. The host tests show that run with
# winsim's fault switch.
#
# Exit status: 0 when every check passed, 1 otherwise, 2 on a usage or
# environment error. Every wait is bounded; no process is left behind.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGE=""
PACKAGE2=""
OUT=""
KEEP=0
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4
SCENARIOS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --package) PACKAGE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --package2) PACKAGE2=$2; shift 2 ;;
    -h|--help) sed -n '2,65p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) SCENARIOS+=("$1"); shift ;;
  esac
done
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || { echo "--jobs needs a positive number" >&2; exit 2; }

# Every scenario, in the order they are started: the longest chain (install,
# then what starts from its machine) first.
ALL_SCENARIOS=(install copyfail decline version images stuck cancel close uninstall_no
               remove reinstall keep existing uninstall package2)
# The scenarios that start from the machine that install left.
INSTALLED_SCENARIOS=" existing remove keep reinstall stuck cancel close uninstall uninstall_no "
[ ${#SCENARIOS[@]} -eq 0 ] && SCENARIOS=("${ALL_SCENARIOS[@]}")
ASKED=("${SCENARIOS[@]}")
SCENARIOS=()
for s in "${ASKED[@]}"; do
  [[ " ${ALL_SCENARIOS[*]} " == *" $s "* ]] || { echo "unknown scenario $s" >&2; exit 2; }
  [[ " ${SCENARIOS[*]} " == *" $s "* ]] || SCENARIOS+=("$s")
done
# install first when a scenario needs its machine.
for s in "${SCENARIOS[@]}"; do
  if [[ $INSTALLED_SCENARIOS == *" $s "* && " ${SCENARIOS[*]} " != *" install "* ]]; then
    SCENARIOS=(install "${SCENARIOS[@]}")
  fi
done

for tool in wine wineserver wineboot Xvfb xdotool import lnkinfo cmp timeout python3 \
            i686-w64-mingw32-gcc; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/install-deps.sh installs it)" >&2; exit 2; }
done

if [ -z "$PACKAGE" ]; then
  echo "== building the nt4 preset"
  ( cd "$ROOT" &&
    { [ -f build/nt4/CMakeCache.txt ] || cmake --preset nt4 >/dev/null; } &&
    cmake --build --preset nt4 >/dev/null ) || { echo "the nt4 build failed" >&2; exit 2; }
  PACKAGE=$ROOT/build/nt4/package
fi
PACKAGE=$(cd "$PACKAGE" && pwd) || exit 2
for f in installer.exe qiv.sys qiv50.sys Mdmqiv40.inf mdmqiv50.inf corvaneq.cat qivtool.exe; do
  [ -f "$PACKAGE/$f" ] || { echo "the package $PACKAGE has no $f" >&2; exit 2; }
done

OUT=${OUT:-$(mktemp -d "${TMPDIR:-/tmp}/wine-e2e.XXXXXX")}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# Results of an earlier run in the same folder would mislead: drop them.
rm -f "$OUT"/*.png "$OUT"/*.log "$OUT"/*.txt
WORK=$OUT/prefixes
rm -rf "$WORK"
mkdir -p "$WORK"
echo "== screenshots and logs: $OUT"

# ---------------------------------------------------------------- helpers
# Each scenario runs in a subshell of its own (run_scenario) with its own
# failure count, display and prefixes; its lines go to $OUT/NAME.txt and are
# printed when it ends.
FAILURES=0
SCENARIO=main
log() { echo "[$SCENARIO] $*"; }
pass() { log "ok: $*"; }
fail() { log "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@" >/dev/null 2>&1; then pass "$what"; else fail "$what"; fi
}

XVFB_PID=""
SETUP_PID=""
PREFIXES=()
# Ends what this shell started: the program, the Wine servers of its
# prefixes (which end every Wine process of them) and its X server.
stop_own() {
  local p
  [ -n "$SETUP_PID" ] && kill "$SETUP_PID" 2>/dev/null
  for p in "${PREFIXES[@]}"; do WINEPREFIX=$p timeout 20 wineserver -k 2>/dev/null; done
  PREFIXES=()
  stop_xvfb
}

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset WINEARCH

# A new X server on a free display (the server picks the number and tells it
# through a pipe), 1024 x 768 like an NT 4.0 desktop.
start_xvfb() {
  local fifo=$WORK/displayfd.$SCENARIO number
  rm -f "$fifo"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$WORK/xvfb-$SCENARIO.log" 2>&1 &
  XVFB_PID=$!
  echo "$XVFB_PID" >"$WORK/xvfb-$SCENARIO.pid"
  if ! read -r -t 20 number <"$fifo"; then
    rm -f "$fifo"; echo "Xvfb did not start" >&2; cat "$WORK/xvfb-$SCENARIO.log" >&2; return 1
  fi
  rm -f "$fifo"
  export DISPLAY=:$number
}
stop_xvfb() {
  [ -n "$XVFB_PID" ] || return 0
  kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  rm -f "$WORK/xvfb-$SCENARIO.pid"
  # What the X server said, if anything, is kept with the logs.
  [ -s "$WORK/xvfb-$SCENARIO.log" ] && cp "$WORK/xvfb-$SCENARIO.log" "$OUT/"
  XVFB_PID=""
}

# The calls traced in every run of the program (WINEDEBUG=+relay): every
# function that installer.exe imports, as its import table lists them, so
# that its trace can be set beside winsim's call by call
# (tools/compare_traces.py). Each line of the log names its process
# (+pid), and the loader's lines (+loaddll) give the image's address, so
# that the calls of the program itself can be told from those of the
# system's DLLs and of the child processes it starts.
TRACED=$(python3 "$ROOT/tools/check_imports.py" --allowed "$ROOT/tools/nt4-imports.txt" --list "$PACKAGE/installer.exe" |
         awk '/^  [a-z0-9]+\.dll / { d = $1; sub(/\.dll$/, "", d); printf "%s%s.%s", sep, d, $2; sep = ";" }')
[ -n "$TRACED" ] || { echo "could not read the imports of $PACKAGE/installer.exe" >&2; exit 2; }
# Wine's DLLs forward some imports elsewhere, and the log names a call where
# it lands: the component library's calls in combase, the last error in
# ntdll. Those are traced too (the comparer reads them under the imported
# names), and SetLastError is taken off Wine's default list of calls never
# traced.
TRACED+=';combase.CoCreateInstance;combase.CoUninitialize;combase.CoInitialize'
TRACED+=';ntdll.RtlGetLastWin32Error;ntdll.RtlSetLastWin32Error'
RELAY_EXCLUDE='ntdll.RtlEnterCriticalSection;ntdll.RtlTryEnterCriticalSection'
RELAY_EXCLUDE+=';ntdll.RtlLeaveCriticalSection;kernel32.TlsGetValue;kernel32.TlsSetValue'
# The ones that change the machine.
CHANGING_CALLS=(kernel32.CopyFileA advapi32.RegSetValueExA advapi32.RegDeleteKeyA
                advapi32.CreateServiceA advapi32.StartServiceA advapi32.ControlService
                advapi32.DeleteService kernel32.CreateProcessA)

# The template prefix: booted once, set to NT 4.0 with Wine drawing its own
# window frames (no window manager here), the calls above traced when a run
# asks for +relay, the serif face the title asks for resolved to Liberation
# Serif, and the all-users Start menu folder of NT 4.0's layout.
TEMPLATE=$WORK/template
make_template() {
  echo "== making the template prefix"
  export WINEPREFIX=$TEMPLATE
  PREFIXES+=("$TEMPLATE")
  timeout 180 wineboot -i >"$OUT/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; return 1; }
  timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d nt40 /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /d "$TRACED" /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\Debug' /v RelayExclude /d "$RELAY_EXCLUDE" /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' \
      /d 'Liberation Serif' /f >/dev/null || { echo "wine reg add failed" >&2; return 1; }
  mkdir -p "$TEMPLATE/drive_c/windows/Profiles/All Users/Start Menu/Programs"
  # The server writes the registry files as it ends; ended at once rather
  # than after its idle time.
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
  unset WINEPREFIX
}

# A scenario's machine: a copy of a base prefix (the template, or the machine
# that install left) with its files hard-linked, except the registry and ini
# files, which Wine rewrites, and the folders the program copies files into
# (a copy over an existing file writes into it, which would change every
# machine that shares it); the package in C:\pkg.
INSTALLED=$WORK/install
new_machine() {  # new_machine NAME [BASE]
  local dir=$WORK/$1 base=${2:-$TEMPLATE} sub
  rm -rf "$dir"
  cp -al "$base" "$dir"
  find "$dir" -type f \( -name '*.reg' -o -name '*.ini' \) | while read -r f; do
    cp --remove-destination "$base${f#"$dir"}" "$f"
  done
  for sub in windows/system32/drivers windows/inf "Program Files/Corvane Technologies" \
             "windows/Profiles/All Users/Start Menu/Programs"; do
    if [ -d "$base/drive_c/$sub" ]; then
      rm -rf "${dir:?}/drive_c/$sub"
      cp -a "$base/drive_c/$sub" "$dir/drive_c/$sub"
    fi
  done
  rm -rf "$dir/drive_c/pkg"
  mkdir -p "$dir/drive_c/pkg"
  cp "$PACKAGE"/* "$dir/drive_c/pkg/"
  PREFIXES+=("$dir")
  export WINEPREFIX=$dir
  C=$dir/drive_c
}
# A machine that starts from install's.
installed_machine() {  # installed_machine NAME
  [ -f "$INSTALLED/system.reg" ] || { fail "needs the machine of the install scenario"; return 1; }
  new_machine "$1" "$INSTALLED"
}

# Runs a program of the machine in the background, with the calls above
# traced to $OUT/$SCENARIO-$name.log.
RUN_LOG=""
RUN_ARGS=()
RESTARTED=0
start_program() {  # start_program NAME UNIX_WORKING_DIR PROGRAM ARGS...
  RUN_ARGS=("$@")
  RESTARTED=0
  local name=$1 dir=$2; shift 2
  RUN_LOG=$OUT/$SCENARIO-$name.log
  # X window ids of a process that has ended are given out again.
  ANSWERED=" "
  ( cd "$dir" && WINEDEBUG=+pid,+relay,+loaddll exec wine "$@" ) >"$RUN_LOG" 2>&1 &
  SETUP_PID=$!
}
# The installed setup program as the uninstall entry starts it.
start_entry_command() {  # start_entry_command NAME
  start_program "$1" "$(program_dir)" "$PROGRAM_DIR_WIN\\installer.exe" -u
}

# Waits for the program to end; sets EXIT_CODE (124 when it did not end).
wait_exit() {  # wait_exit SECONDS
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$SETUP_PID" 2>/dev/null; then
      wait "$SETUP_PID"; EXIT_CODE=$?; SETUP_PID=""; return 0
    fi
    sleep 0.1
  done
  EXIT_CODE=124
  kill "$SETUP_PID" 2>/dev/null; wait "$SETUP_PID" 2>/dev/null; SETUP_PID=""
  return 1
}
check_exit() {  # check_exit CODE
  check "exit code $1 (was $EXIT_CODE)" test "$EXIT_CODE" = "$1"
}

# Captions of boxes that mean the run went wrong, unless a scenario waits
# for exactly that one.
ERROR_CAPTIONS='^(Modem Install Error|Modem not installed|Modem service not created|INFO|Application Error)$'

# Waits until a top-level window with exactly this caption is there and sets
# WINDOW to its id and WINDOW_CAPTION to the caption. Windows already
# answered do not count: a box's window can linger on the screen after its
# call returned. Fails early when an error box shows up instead or when the
# program ends.
WINDOW=""
WINDOW_CAPTION=""
ANSWERED=" "
wait_window() {  # wait_window CAPTION SECONDS
  local caption=$1 i id ids name pattern
  pattern="^$(printf '%s' "$caption" | sed 's/[][\.*^$?+(){}|]/\\&/g')\$"
  WINDOW=""
  WINDOW_CAPTION=$caption
  for ((i = 0; i < $2 * 5; i++)); do
    ids=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null)
    for id in $ids; do
      [[ $ANSWERED == *" $id "* ]] || WINDOW=$id
    done
    [ -n "$WINDOW" ] && return 0
    for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      [[ $ANSWERED == *" $id "* ]] && continue
      name=$(xdotool getwindowname "$id" 2>/dev/null)
      if [[ $name =~ $ERROR_CAPTIONS && $name != "$caption" ]]; then
        shot "unexpected"
        fail "an unexpected box \"$name\" appeared while waiting for \"$caption\""
        return 1
      fi
    done
    if [ -n "$SETUP_PID" ] && ! kill -0 "$SETUP_PID" 2>/dev/null; then
      # Now and then, when many Wine sessions and X servers start at the
      # same time, Wine's X11 driver fails to load in the first processes
      # of a session although their X server runs, and the program ends
      # before its first window. Such a run showed nothing and changed
      # nothing but the program folder, which every start makes, so it is
      # started once more; its log is kept as NAME-no-display.log.
      if [ -n "$(display_trouble)" ] && [ $RESTARTED -eq 0 ] && [ "$ANSWERED" = " " ]; then
        log "note: the program ended before its first window$(display_trouble); it starts once more"
        wait "$SETUP_PID"
        mv "$RUN_LOG" "${RUN_LOG%.log}-no-display.log"
        timeout 30 wineserver -w 2>/dev/null
        start_program "${RUN_ARGS[@]}"
        RESTARTED=1
        i=0
        continue
      fi
      fail "the program ended while waiting for \"$caption\"$(display_trouble)"
      return 1
    fi
    sleep 0.2
  done
  shot "timeout"
  fail "no window \"$caption\" within $2 s"
  return 1
}

# Why Wine may have shown nothing: it could not use the display.
display_trouble() {
  grep -aq 'no driver could be loaded' "$RUN_LOG" || return 0
  local alive=no
  [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null && alive=yes
  printf ' (Wine found no display at DISPLAY=%s; its X server running: %s)' "${DISPLAY:-}" "$alive"
}

# Screenshots are numbered in the order a scenario takes them.
SHOTS=0
shot() {  # shot NAME
  local file
  SHOTS=$((SHOTS + 1))
  file=$OUT/$(printf '%s-%02d-%s.png' "$SCENARIO" "$SHOTS" "$1")
  timeout 20 import -window root "$file" 2>/dev/null && log "screenshot $file"
}

# Brings the window to the front and gives it Wine's focus, then keeps a
# screenshot named after its caption. With no window manager nothing raises
# or activates a new box for us: a box can come up under the background
# window when the main thread, which runs no message loop of its own,
# handles the background window's activation only once the box's modal loop
# runs. The box is raised and its caption clicked, which activates it in
# Wine.
X=0 Y=0 WIDTH=0 HEIGHT=0
activate() {  # activate WINDOW
  local id=$1 SCREEN
  timeout 5 xdotool windowraise "$id"
  eval "$(timeout 5 xdotool getwindowgeometry --shell "$id")"
  timeout 5 xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 10)) click 1
  timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || timeout 5 xdotool windowfocus "$id"
  sleep 0.3
  shot "$(printf '%s' "$WINDOW_CAPTION" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-' | sed 's/-$//')"
  ANSWERED+="$id "
}

# How many boxes and dialogs have returned so far, from the trace.
boxes_returned() { grep -ac 'Ret  user32\.\(MessageBoxA\|DialogBoxParamA\)()' "$RUN_LOG"; }
# Waits (bounded) until one more box or dialog has returned than BEFORE, or
# the program has ended.
box_returned() {  # box_returned BEFORE SECONDS
  local i
  for ((i = 0; i < $2 * 5; i++)); do
    [ "$(boxes_returned)" -gt "$1" ] && return 0
    kill -0 "$SETUP_PID" 2>/dev/null || return 0
    sleep 0.2
  done
  return 1
}

# Types the keys to the window as ordinary key events (a key sent to a
# window can lose its release when the box closes). The activation of the
# background window that a closed box leaves pending can still make it the
# active window after the next box was raised and clicked, when the machine
# is slow; the keys then reach the background window, which ignores them.
# So an answer of one key is given again (at most twice more) when the box
# has not returned; a sequence of keys is not, as its first keys may have
# moved the focus.
LAST_KEY=""
answer() {  # answer WINDOW KEY...
  local id=$1 try before; shift
  for ((try = 1; try <= 3; try++)); do
    before=$(boxes_returned)
    activate "$id"
    timeout 10 xdotool key --delay 100 "$@"
    LAST_KEY=${*: -1}
    [ $# -gt 1 ] && return 0
    box_returned "$before" 3 && return 0
    log "note: \"$WINDOW_CAPTION\" did not take the key $1; it is given again"
  done
}
# Presses a box's only button, OK. When a box closes on a key press, Wine can
# miss that key's release and then ignore the next press of the same key, so
# Return and space (both press the focused OK button) take turns. A box of
# the main thread that did not become its thread's active window ignores
# keys however often they come; then its OK button is clicked, which needs
# no focus: Wine centres it 23 pixels above the box's lower edge.
answer_ok() {  # answer_ok WINDOW
  local key=Return before try
  [ "$LAST_KEY" = Return ] && key=space
  before=$(boxes_returned)
  activate "$1"
  timeout 10 xdotool key "$key"
  LAST_KEY=$key
  box_returned "$before" 3 && return 0
  for ((try = 1; try <= 2; try++)); do
    log "note: \"$WINDOW_CAPTION\" did not take the key $key; its OK button is clicked"
    activate "$1"
    timeout 5 xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT - 23)) click 1
    box_returned "$before" 3 && return 0
  done
}
# Clicks the close box that Wine draws at the right end of the caption.
answer_close_box() {  # answer_close_box WINDOW
  local try before
  for ((try = 1; try <= 3; try++)); do
    before=$(boxes_returned)
    activate "$1"
    timeout 5 xdotool mousemove --sync $((X + WIDTH - 13)) $((Y + 11)) click 1
    box_returned "$before" 3 && return 0
    log "note: \"$WINDOW_CAPTION\" did not close; its close box is clicked again"
  done
}

# The traced MessageBoxA call with exactly this text, caption and type.
message_box_called() {  # message_box_called TEXT CAPTION TYPE
  grep -aF "user32.MessageBoxA(00000000," "$RUN_LOG" | grep -aF "\"$1\"" |
    grep -aF "\"$2\",$3)" >/dev/null
}
# What the program's calls of a traced function returned, one line each, and
# how many calls it made. The trace names a DLL as the DLL names itself
# (KERNEL32, advapi32): DLL names are compared without regard to case.
returns_of() {  # returns_of DLL.FUNCTION
  grep -a "Ret  [^.]*\.${1#*.}()" "$RUN_LOG" | grep -ai "Ret  ${1%%.*}\." |
    sed 's/.*retval=\([0-9a-f]*\).*/\1/'
}
calls_of() {  # calls_of DLL.FUNCTION
  grep -a "Call [^.]*\.${1#*.}(" "$RUN_LOG" | grep -aci "Call ${1%%.*}\."
}
# The line numbers of the calls of a traced function in the trace.
call_lines() {  # call_lines DLL.FUNCTION [TEXT]
  grep -an "Call [^.]*\.${1#*.}(" "$RUN_LOG" | grep -ai "Call ${1%%.*}\." |
    grep -aF -- "${2:-}" | cut -d: -f1
}
# The message boxes in the order they were answered, one "CAPTION=RESULT" a
# line (the result as a number; "none" for a box still open).
boxes_shown() {
  awk '
    /Call user32\.MessageBoxA\(/ && match($0, /"[^"]*",[0-9a-f]+\) ret=/) {
      m = substr($0, RSTART, RLENGTH); sub(/",[0-9a-f]+\) ret=$/, "", m)
      open[substr($0, 1, index($0, ":") - 1)] = substr(m, 2)
    }
    /Ret  user32\.MessageBoxA\(\) retval=/ {
      tid = substr($0, 1, index($0, ":") - 1)
      r = $0; sub(/.*retval=/, "", r); sub(/ .*/, "", r); sub(/^0+/, "", r)
      if (tid in open) { print open[tid] "=" (r == "" ? "0" : r); delete open[tid] }
    }
    END { for (t in open) print open[t] "=none" }' "$RUN_LOG"
}
one_line() { printf '%s' "$1" | paste -sd ';' | sed 's/;/; /g'; }
check_boxes() {  # check_boxes "CAPTION=RESULT"...: exactly these boxes, in order
  local want="" got
  [ $# -gt 0 ] && want=$(printf '%s\n' "$@")
  got=$(boxes_shown)
  if [ "$got" = "$want" ]; then
    pass "the message boxes, in order, with their answers: $(one_line "${want:-none}")"
  else
    fail "the message boxes were \"$(one_line "${got:-none}")\", not \"$(one_line "${want:-none}")\""
  fi
}
check_dialog_result() {  # check_dialog_result RESULT
  local got
  got=$(returns_of user32.DialogBoxParamA | paste -sd ' ')
  check "the dialog 130 was shown once and gave $1 (gave: $got)" test "$got" = "$1"
}

reg_value() {  # reg_value KEY NAME -> "TYPE DATA"
  timeout 60 wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)\$/\1 \2/p" | head -1
}
check_value() {  # check_value KEY NAME "TYPE DATA"
  local got
  got=$(reg_value "$1" "$2")
  if [ "$got" = "$3" ]; then pass "$1 $2 = $3"; else fail "$1 $2 is \"$got\", not \"$3\""; fi
}
key_exists() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }
key_absent() { ! key_exists "$1"; }

SERVICE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\qiv'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane Technologies'
PROGRAM_DIR_WIN='C:\Program Files\Corvane Technologies\Corvane Qiv Data Fax'
program_dir() { echo "$C/Program Files/Corvane Technologies/Corvane Qiv Data Fax"; }
link_file() { echo "$C/windows/Profiles/All Users/Start Menu/Programs/Corvane Technologies/qivtool.lnk"; }

# The Start-menu link, read with lnkinfo: its target and its description.
check_link() {
  local info=$OUT/$SCENARIO-qivtool.lnk.txt
  if [ -f "$(link_file)" ]; then
    lnkinfo "$(link_file)" >"$info" 2>&1
    check "the link's target is $PROGRAM_DIR_WIN\\qivtool.exe" \
      grep -qE "^\s*Local path\s*: C:\\\\Program Files\\\\Corvane Technologies\\\\Corvane Qiv Data Fax\\\\qivtool.exe\s*$" \
      "$info"
    check "the link's description is qivtool.exe" \
      grep -qE "^\s*Description\s*: qivtool.exe\s*$" "$info"
  else
    fail "no link $(link_file)"
  fi
}

service_state() {  # prints the STATE number of "sc query", or nothing
  timeout 60 wine sc query qiv 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'
}
# Wine's service manager starts the automatic services when its first
# process of a session starts: waits (bounded) until qiv runs.
wait_service_running() {
  local i
  for ((i = 0; i < 20; i++)); do
    [ "$(service_state)" = 4 ] && return 0
    sleep 0.5
  done
  return 1
}

# What an installation leaves on the machine: the service's key and the
# uninstall entry with all their values, and every file and folder of the
# package's in the system's folders, the program folder and the Start menu,
# with sizes, modification times and change times (a copy keeps the source's
# modification time; writing the file changes its change time).
snapshot() {  # snapshot FILE
  {
    echo "-- $SERVICE_KEY"
    timeout 60 wine reg query "$SERVICE_KEY" /s 2>&1 | tr -d '\r'
    echo "-- $UNINSTALL_KEY"
    timeout 60 wine reg query "$UNINSTALL_KEY" /s 2>&1 | tr -d '\r'
    echo "-- files"
    ( cd "$C" && find windows/system32/drivers windows/inf "Program Files" \
        "windows/Profiles/All Users/Start Menu/Programs" \
        \( -iname 'qiv*' -o -iname 'mdmqiv*' -o -iname 'corvaneq*' -o -path '*Corvane*' \) \
        -printf '%p %s %T@ %C@\n' 2>/dev/null | sort )
  } >"$1"
}
# The program made no call that changes the machine.
check_no_changing_calls() {
  local f
  for f in "${CHANGING_CALLS[@]}"; do
    check "no call of $f" test "$(calls_of "$f")" = 0
  done
}
# The machine is as snapshot_before found it.
check_same_snapshot() {
  local before=$OUT/$SCENARIO-machine-before.txt after=$OUT/$SCENARIO-machine-after.txt
  snapshot "$after"
  if cmp -s "$before" "$after"; then
    pass "nothing changed: the service's key, the uninstall entry and the files as before"
  else
    fail "the machine changed: $(diff "$before" "$after" | head -5 | tr '\n' ' ')"
  fi
}
check_nothing_changed() {
  check_same_snapshot
  check_no_changing_calls
}
# Keeps the installed state for comparison, once the service runs.
snapshot_before() {
  check "the service qiv runs before the run" wait_service_running
  snapshot "$OUT/$SCENARIO-machine-before.txt"
}

end_machine() {
  timeout 20 wineserver -k 2>/dev/null
  unset WINEPREFIX
}

# ------------------------------------------------------------- host side
# Each Wine run is also run by the host program (build/host/installer) on a
# fresh winsim machine set up alike: the same package in C:\pkg, the same
# start (not installed, or the machine that an installation left), the same
# fault and the same answers, given as WINSIM_ANSWERS. Its call trace is
# set beside the run's relay log by tools/compare_traces.py; a difference
# that tests/wine/known-differences.txt does not list fails the scenario.
# With --package DIR the host program still is the one built from this
# tree, with DIR's other files beside it.
HOST_BUILD=$ROOT/build/host
HOST_FRESH=$WORK/host-fresh
HOST_INSTALLED=$WORK/host-installed
KNOWN=$ROOT/tests/wine/known-differences.txt
HOST_PROGRAM_DIR='C:\Program Files\Corvane Technologies\Corvane Qiv Data Fax'
make_host_machines() {
  ( cd "$ROOT" &&
    { [ -f build/host/CMakeCache.txt ] || cmake --preset host >/dev/null; } &&
    cmake --build --preset host --target installer winsim -j 4 >/dev/null ) ||
    { echo "the host build failed" >&2; return 1; }
  "$HOST_BUILD/winsim" new "$HOST_FRESH" >/dev/null || return 1
  mkdir -p "$HOST_FRESH/drives/C/pkg"
  cp "$PACKAGE"/* "$HOST_FRESH/drives/C/pkg/"
  cp "$HOST_BUILD/installer" "$HOST_FRESH/drives/C/pkg/installer.exe"
  cp -a "$HOST_FRESH" "$HOST_INSTALLED"
  WINSIM_ANSWERS=Yes,close,OK "$HOST_BUILD/winsim" run "$HOST_INSTALLED" '"C:\pkg\installer.exe"' \
    --cwd 'C:\pkg' >"$WORK/host-installed.log" 2>&1 ||
    { echo "the host installation failed" >&2; cat "$WORK/host-installed.log" >&2; return 1; }
}

# host_compare LOG_NAME START ANSWERS [FAULT]: runs the host program as the
# Wine run $OUT/$SCENARIO-LOG_NAME.log ran it, and compares the two traces.
# START is "fresh", "installed" or "entry" (the installed machine, the
# uninstall entry's command from the program directory).
# The second package's scenario sets HOST_COMPARE_FRESH, _BUILD, _IMAGE and
# _PROGRAM to its own fresh machine, host build, installer.exe and program
# name; every other scenario runs the sample's.
host_compare() {
  local name=$1 start=$2 answers=$3 fault=${4:-} machine=$WORK/host-$SCENARIO-$1
  local fresh=${HOST_COMPARE_FRESH:-$HOST_FRESH} build=${HOST_COMPARE_BUILD:-$HOST_BUILD}
  local image=${HOST_COMPARE_IMAGE:-$PACKAGE/installer.exe}
  local trace=$OUT/$SCENARIO-$name.trace command="\"C:\\pkg\\${HOST_COMPARE_PROGRAM:-installer.exe}\"" cwd='C:\pkg'
  local wine_log=$OUT/$SCENARIO-$name.log
  rm -rf "$machine"
  case $start in
    fresh) cp -a "$fresh" "$machine" ;;
    installed) cp -a "$HOST_INSTALLED" "$machine" ;;
    entry) cp -a "$HOST_INSTALLED" "$machine"
           command="\"$HOST_PROGRAM_DIR\\installer.exe\" -u" cwd=$HOST_PROGRAM_DIR ;;
  esac
  case $fault in
    no-nt5-driver) rm -f "$machine/drives/C/pkg/qiv50.sys" ;;
    version) sed -i 's/^major=.*/major=10/' "$machine/machine.ini" ;;
    stuck) printf '[faults]\ndriver_refuses_stop=qiv\n' >>"$machine/machine.ini" ;;
  esac
  WINSIM_TRACE=$trace WINSIM_ANSWERS=$answers timeout 60 "$build/winsim" run "$machine" \
    "$command" --cwd "$cwd" >"$OUT/$SCENARIO-$name.host.txt" 2>&1
  log "host run $name: exit code $? (answers $answers)"
  if [ ! -f "$wine_log" ]; then
    fail "no relay log $wine_log to compare with"
    return
  fi
  if python3 "$ROOT/tools/compare_traces.py" --scenario "$SCENARIO" --wine "$wine_log" \
       --image "$image" --winsim "$trace" --known "$KNOWN" \
       --summary "$WORK/comparison.txt" >"$OUT/$SCENARIO-$name.comparison.txt" 2>&1; then
    pass "the calls agree with winsim's ($(tail -1 "$OUT/$SCENARIO-$name.comparison.txt" | sed 's/^\[[^]]*\] //'))"
  else
    fail "the calls differ from winsim's ($OUT/$SCENARIO-$name.comparison.txt):"
    grep -A2 'DIFFERENCE' "$OUT/$SCENARIO-$name.comparison.txt" | head -30
    tail -1 "$OUT/$SCENARIO-$name.comparison.txt"
  fi
  rm -rf "$machine"
}

# The host side of each scenario: the Wine runs' log names, starts, answers
# and faults.
compare_scenario() {
  case $1 in
    images) ;;
    version) host_compare setup fresh OK version ;;
    decline) host_compare setup fresh No ;;
    install) host_compare setup fresh Yes,close,OK ;;
    copyfail) host_compare setup fresh Yes,OK,OK no-nt5-driver ;;
    existing) host_compare setup installed Uninstall,No ;;
    remove) host_compare setup installed Uninstall,Yes,OK,close ;;
    keep) host_compare setup installed Reinstall,No ;;
    reinstall) host_compare setup installed Reinstall,Yes,OK,close,close,OK ;;
    stuck) host_compare setup installed Reinstall,Yes,OK,close,OK,OK stuck ;;
    cancel) host_compare cancel-button installed Cancel
            host_compare escape installed Escape ;;
    close) host_compare close-box installed close
           host_compare enter installed Enter ;;
    uninstall) host_compare setup entry Yes,OK,close ;;
    uninstall_no) host_compare key-n entry No
                  host_compare key-Return entry Enter ;;
    package2) HOST_COMPARE_FRESH=$PACKAGE2_HOST_FRESH HOST_COMPARE_BUILD=$PACKAGE2_HOST_BUILD \
              HOST_COMPARE_IMAGE=$PACKAGE2_LAYOUT/$PACKAGE2_PROGRAM \
              HOST_COMPARE_PROGRAM=$PACKAGE2_PROGRAM host_compare setup fresh Yes,close,OK ;;
    *) fail "no host side for the scenario $1" ;;
  esac
}

# -------------------------------------------------------------- scenarios

# The images of the package fit NT 4.0: PE32 i386, GUI 4.0, imports, size.
scenario_images() {
  local checker=(python3 "$ROOT/tools/check_imports.py" --allowed "$ROOT/tools/nt4-imports.txt")
  if "${checker[@]}" --max-size 22528 --list "$PACKAGE/installer.exe" >"$OUT/images.log" 2>&1 &&
     "${checker[@]}" "$PACKAGE/qivtool.exe" >>"$OUT/images.log" 2>&1 &&
     "${checker[@]}" --kind driver --returns-success "$PACKAGE/qiv.sys" "$PACKAGE/qiv50.sys" \
       >>"$OUT/images.log" 2>&1; then
    pass "images fit NT 4.0 ($(head -1 "$OUT/images.log" | sed 's/.*: //'))"
  else
    fail "image check (see $OUT/images.log)"; grep FAULT "$OUT/images.log"
  fi
}

# NT 4.0, not installed: the install question with the modem's name; No.
scenario_decline() {
  new_machine decline
  start_program setup "$C/pkg" installer.exe
  if wait_window "Install Modem?" 60; then
    check "the background window is there" xdotool search --onlyvisible --name '^installer$'
    answer "$WINDOW" n
  fi
  wait_exit 30
  check_exit 0
  check "the question \"Do you wish to install The\\nCorvane Qiv Data Fax?\", MB_YESNO|MB_ICONQUESTION" \
    message_box_called 'Do you wish to install The\nCorvane Qiv Data Fax?' 'Install Modem?' 00000024
  check_boxes "Install Modem?=7"
  check "the program directory was made at start-up" test -d "$(program_dir)"
  check "nothing installed: no service key" key_absent "$SERVICE_KEY"
  check "nothing installed: no driver copied" test ! -e "$C/windows/system32/drivers/qiv.sys"
  end_machine
}

# Wine's own version (not NT 4.0): the refusal, and nothing else happens.
scenario_version() {
  new_machine version
  timeout 60 wine reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1
  start_program setup "$C/pkg" installer.exe
  wait_window "Application Error" 60 && answer_ok "$WINDOW"
  wait_exit 30
  check_exit 0
  check "the refusal \"This application is for Windows NT4 only\", MB_ICONERROR" \
    message_box_called 'This application is for Windows NT4 only' 'Application Error' 00000010
  check_boxes "Application Error=1"
  check "no program directory was made" test ! -e "$C/Program Files/Corvane Technologies"
  end_machine
}

# NT 4.0, not installed: Yes. Files, registry, service, link, closing notice.
scenario_install() {
  new_machine install
  start_program setup "$C/pkg" installer.exe
  wait_window "Install Modem?" 60 && answer "$WINDOW" y
  if wait_window "Modem Installed" 120; then
    # The registry is read while Wine's server runs (it writes its files
    # only when it ends), and the service runs as long as the session does.
    check_value "$SERVICE_KEY\\Parameters" DeviceDesc "REG_SZ Corvane Qiv Data Fax"
    check_value "$SERVICE_KEY\\Parameters" Mfg "REG_SZ Corvane Technologies"
    check_value "$SERVICE_KEY\\Parameters" CurrentCountry "REG_DWORD 0x1"
    check_value "$UNINSTALL_KEY" DisplayName "REG_SZ Corvane Qiv Data Fax"
    check_value "$UNINSTALL_KEY" UninstallString "REG_SZ \"$PROGRAM_DIR_WIN\\installer.exe\" -u"
    check_value "$SERVICE_KEY" Type "REG_DWORD 0x1"
    check_value "$SERVICE_KEY" Start "REG_DWORD 0x2"
    check_value "$SERVICE_KEY" ErrorControl "REG_DWORD 0x1"
    check_value "$SERVICE_KEY" Group "REG_SZ PCI Configuration"
    local image
    image=$(reg_value "$SERVICE_KEY" ImagePath)
    check "ImagePath ($image) names the copied driver" \
      test "$image" = 'REG_SZ C:\windows\system32\drivers\qiv.sys'
    check "the service qiv runs (sc query: STATE $(service_state))" test "$(service_state)" = 4
    answer_ok "$WINDOW"
  fi
  wait_exit 30
  check_exit 0
  check "the closing notice \"Modem installed\", MB_OK" \
    message_box_called 'Modem installed' 'Modem Installed' 00000000
  check_boxes "Install Modem?=6" "Modem Installed=1"
  check "the modem control panel was opened in its add-modem mode" \
    grep -aF 'rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems,noui add"' "$RUN_LOG"
  local f
  for f in windows/system32/drivers/qiv.sys windows/inf/Mdmqiv40.inf \
           windows/system32/drivers/qiv50.sys windows/inf/mdmqiv50.inf \
           windows/system32/drivers/corvaneq.cat; do
    check "C:\\${f//\//\\} copied" cmp "$C/pkg/${f##*/}" "$C/$f"
  done
  for f in installer.exe qivtool.exe; do
    check "$PROGRAM_DIR_WIN\\$f copied" cmp "$C/pkg/$f" "$(program_dir)/$f"
  done
  check_link
  # The machine is the base of the scenarios that start installed: its
  # server writes the registry files as it ends.
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
  unset WINEPREFIX
}

# NT 4.0, not installed, a package whose NT 5 driver (the third file to
# copy) is missing: Yes. The first two files are copied, the copy of the
# third fails and nothing after it happens; the error box, then the closing
# notice of a failed installation.
scenario_copyfail() {
  new_machine copyfail
  rm -f "$C/pkg/qiv50.sys"
  start_program setup "$C/pkg" installer.exe
  wait_window "Install Modem?" 60 && answer "$WINDOW" y
  if wait_window "Modem Install Error" 60; then
    answer_ok "$WINDOW"
    if wait_window "Modem not installed" 30; then
      check "no service key while the notice is open" key_absent "$SERVICE_KEY"
      check "no uninstall entry while the notice is open" key_absent "$UNINSTALL_KEY"
      answer_ok "$WINDOW"
    fi
  fi
  wait_exit 30
  check_exit 0
  check "the error \"Failed to copy modem system files\" under \"Modem Install Error\", MB_ICONERROR" \
    message_box_called 'Failed to copy modem system files' 'Modem Install Error' 00000010
  check "the notice \"Modem not succesfully installed\" under \"Modem not installed\", MB_OK" \
    message_box_called 'Modem not succesfully installed' 'Modem not installed' 00000000
  check_boxes "Install Modem?=6" "Modem Install Error=1" "Modem not installed=1"
  local copies
  copies=$(returns_of kernel32.CopyFileA | paste -sd ' ')
  check "three copies tried, the third failed (results: $copies)" \
    test "$copies" = "00000001 00000001 00000000"
  check "qiv.sys copied before the failure" cmp "$C/pkg/qiv.sys" "$C/windows/system32/drivers/qiv.sys"
  check "Mdmqiv40.inf copied before the failure" cmp "$C/pkg/Mdmqiv40.inf" "$C/windows/inf/Mdmqiv40.inf"
  local f
  for f in windows/system32/drivers/qiv50.sys windows/inf/mdmqiv50.inf \
           windows/system32/drivers/corvaneq.cat; do
    check "no C:\\${f//\//\\} after the failure" test ! -e "$C/$f"
  done
  check "no program copied to the program directory" \
    test -z "$(ls -A "$(program_dir)" 2>/dev/null)"
  for f in advapi32.RegSetValueExA advapi32.CreateServiceA kernel32.CreateProcessA; do
    check "no call of $f" test "$(calls_of "$f")" = 0
  done
  check "no service key" key_absent "$SERVICE_KEY"
  check "no uninstall entry" key_absent "$UNINSTALL_KEY"
  check "no link and no link folder" test ! -e "$(dirname "$(link_file)")"
  end_machine
}

# Installed: the already-installed dialog; Uninstall, then No at the
# confirmation; nothing changes.
scenario_existing() {
  installed_machine existing || return
  snapshot_before
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    # The focus starts on Cancel; Tab moves it to Uninstall, space presses it.
    answer "$WINDOW" Tab space
    wait_window "Uninstall Modem?" 30 && answer "$WINDOW" n
  fi
  wait_exit 30
  check_exit 0
  check_dialog_result 000003e8
  check "the confirmation \"Do you wish to Uninstall The\\nCorvane Qiv Data Fax?\", default No" \
    message_box_called 'Do you wish to Uninstall The\nCorvane Qiv Data Fax?' 'Uninstall Modem?' 00000124
  check_boxes "Uninstall Modem?=7"
  check_nothing_changed
  end_machine
}

# Installed: the dialog's Uninstall, Yes. The service is stopped and
# deleted; while the notice is open the entry and the link are still there;
# once the control panel has closed they are gone with the link's folder.
# The copied files stay, and no closing notice follows.
scenario_remove() {
  installed_machine remove || return
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    answer "$WINDOW" Tab space
    wait_window "Uninstall Modem?" 30 && answer "$WINDOW" y
    if wait_window "Modem uninstall" 60; then
      check "the uninstall entry is still there while the notice is open" key_exists "$UNINSTALL_KEY"
      check "the link is still there while the notice is open" test -f "$(link_file)"
      answer_ok "$WINDOW"
    fi
  fi
  wait_exit 60
  check_exit 0
  check_dialog_result 000003e8
  check "the notice to remove the modem from the control panel, MB_TOPMOST|MB_ICONINFORMATION" \
    message_box_called 'You may remove the\nCorvane Qiv Data Fax\nmodem from the modem control panel\nif it is there.' \
      'Modem uninstall' 00040040
  check_boxes "Uninstall Modem?=6" "Modem uninstall=1"
  check "the service was asked to stop and deleted, once each" \
    test "$(calls_of advapi32.ControlService) $(calls_of advapi32.DeleteService)" = "1 1"
  check "the modem control panel was opened" \
    grep -aF 'rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems"' "$RUN_LOG"
  check "nothing was copied or installed" \
    test "$(calls_of kernel32.CopyFileA) $(calls_of advapi32.CreateServiceA)" = "0 0"
  check "the service is gone (sc query)" test -z "$(service_state)"
  check "the service key is gone" key_absent "$SERVICE_KEY"
  check "the uninstall entry is gone" key_absent "$UNINSTALL_KEY"
  check "the link is gone" test ! -e "$(link_file)"
  check "the link's folder is gone" test ! -e "$(dirname "$(link_file)")"
  check "the copied files stay" test -f "$C/windows/system32/drivers/qiv.sys" -a \
    -f "$C/windows/inf/Mdmqiv40.inf" -a -f "$(program_dir)/installer.exe" -a \
    -f "$(program_dir)/qivtool.exe"
  end_machine
}

# Installed: the dialog's Reinstall, then No at the confirmation; nothing
# changes.
scenario_keep() {
  installed_machine keep || return
  snapshot_before
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    # Cancel, Uninstall, Reinstall: two Tabs reach Reinstall.
    answer "$WINDOW" Tab Tab space
    wait_window "Reinstall Modem?" 30 && answer "$WINDOW" n
  fi
  wait_exit 30
  check_exit 0
  check_dialog_result 000003e9
  check "the confirmation \"Do you wish to Reinstall The\\nCorvane Qiv Data Fax?\", default No" \
    message_box_called 'Do you wish to Reinstall The\nCorvane Qiv Data Fax?' 'Reinstall Modem?' 00000124
  check_boxes "Reinstall Modem?=7"
  check_nothing_changed
  end_machine
}

# Installed: the dialog's Reinstall, Yes; the uninstallation with its notice
# and the control panel ends before the installation starts; the closing
# notice; the service runs again.
scenario_reinstall() {
  installed_machine reinstall || return
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    answer "$WINDOW" Tab Tab space
    if wait_window "Reinstall Modem?" 30; then
      answer "$WINDOW" y
      if wait_window "Modem uninstall" 60; then
        answer_ok "$WINDOW"
        if wait_window "Modem Installed" 120; then
          check "the service qiv runs again (sc query: STATE $(service_state))" test "$(service_state)" = 4
          check_value "$UNINSTALL_KEY" DisplayName "REG_SZ Corvane Qiv Data Fax"
          answer_ok "$WINDOW"
        fi
      fi
    fi
  fi
  wait_exit 30
  check_exit 0
  check_dialog_result 000003e9
  check "the confirmation \"Do you wish to Reinstall The\\nCorvane Qiv Data Fax?\", default No" \
    message_box_called 'Do you wish to Reinstall The\nCorvane Qiv Data Fax?' 'Reinstall Modem?' 00000124
  check "the closing notice \"Modem installed\" after the reinstallation" \
    message_box_called 'Modem installed' 'Modem Installed' 00000000
  check_boxes "Reinstall Modem?=6" "Modem uninstall=1" "Modem Installed=1"
  # In the trace: the uninstallation's control panel and its deletion of the
  # entry come before the first copy of the installation.
  local panel deleted copied
  panel=$(call_lines kernel32.CreateProcessA 'modem.cpl,Modems"' | head -1)
  deleted=$(call_lines advapi32.RegDeleteKeyA 'Uninstall\\Corvane Technologies"' | tail -1)
  copied=$(call_lines kernel32.CopyFileA | head -1)
  check "the uninstallation (control panel, then the entry deleted) ended before the first copy" \
    test -n "$panel" -a -n "$deleted" -a -n "$copied" -a "${panel:-0}" -lt "${deleted:-0}" -a \
      "${deleted:-0}" -lt "${copied:-0}"
  check_link
  end_machine
}

# Installed, with a driver that refuses to stop: the service qiv runs a
# driver image without an unload routine (tests/wine/stuck_driver.c), kept
# in a file of its own: Wine refuses to write over the image of a loaded
# driver, which would make the copy fail before the service step is
# reached. Reinstall, Yes: the stop request leaves the driver running and
# the service marked for deletion, the files and registry values are
# written, the new service cannot be created ("Modem service not created",
# with the system's text), and "Modem not succesfully installed" follows.
STUCK_IMAGE='C:\windows\system32\drivers\qivstuck.sys'
scenario_stuck() {
  installed_machine stuck || return
  [ -f "$WORK/qivstuck.sys" ] || { fail "the fixture driver was not built"; return; }
  check "the fixture is a kernel driver image whose entry returns success" \
    python3 "$ROOT/tools/check_imports.py" --kind driver --returns-success "$WORK/qivstuck.sys"
  cp "$WORK/qivstuck.sys" "$C/windows/system32/drivers/qivstuck.sys"
  timeout 60 wine reg add "$SERVICE_KEY" /v ImagePath /t REG_SZ /d "$STUCK_IMAGE" /f >/dev/null ||
    { fail "could not point the service at the fixture driver"; return; }
  # The session ends on its own once reg has ended (its server writes the
  # registry as it ends); the next one starts the automatic service with
  # that image.
  timeout 30 wineserver -w 2>/dev/null
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    check "the service runs the driver that refuses to stop" \
      test "$(service_state) $(reg_value "$SERVICE_KEY" ImagePath)" = "4 REG_SZ $STUCK_IMAGE"
    answer "$WINDOW" Tab Tab space
    wait_window "Reinstall Modem?" 30 && answer "$WINDOW" y
    if wait_window "Modem uninstall" 60; then
      check "the driver still runs after the stop request (sc query: STATE $(service_state))" \
        test "$(service_state)" = 4
      answer_ok "$WINDOW"
    fi
    wait_window "Modem service not created" 60 && answer_ok "$WINDOW"
    if wait_window "Modem not installed" 30; then
      check "the old service still runs" test "$(service_state)" = 4
      check "its key stays while it runs" key_exists "$SERVICE_KEY"
      check_value "$SERVICE_KEY\\Parameters" DeviceDesc "REG_SZ Corvane Qiv Data Fax"
      check_value "$UNINSTALL_KEY" DisplayName "REG_SZ Corvane Qiv Data Fax"
      check "no link: the installation stopped before it" test ! -e "$(link_file)"
      answer_ok "$WINDOW"
    fi
  fi
  wait_exit 30
  check_exit 0
  check_dialog_result 000003e9
  check_boxes "Reinstall Modem?=6" "Modem uninstall=1" "Modem service not created=1" \
    "Modem not installed=1"
  local text
  text=$(grep -a 'Call user32.MessageBoxA(' "$RUN_LOG" | grep -aF '"Modem service not created",00000010)' |
         sed 's/.*MessageBoxA(00000000,[0-9a-f]* "\(.*\)",[0-9a-f]* "Modem service not created".*/\1/')
  check "the system's text for a service marked for deletion (\"$text\"), MB_ICONERROR" \
    grep -qi 'marked for delet' <<<"$text"
  check "the notice \"Modem not succesfully installed\" under \"Modem not installed\", MB_OK" \
    message_box_called 'Modem not succesfully installed' 'Modem not installed' 00000000
  check "all seven files copied (results: $(returns_of kernel32.CopyFileA | paste -sd ' '))" \
    test "$(returns_of kernel32.CopyFileA | paste -sd ' ')" = \
      "00000001 00000001 00000001 00000001 00000001 00000001 00000001"
  check "the creation of the service failed" test "$(returns_of advapi32.CreateServiceA)" = 00000000
  check "no start was tried" test "$(calls_of advapi32.StartServiceA)" = 0
  end_machine
}

# Installed: the dialog ended without a choice, one run for each way given,
# on one machine. No box follows, and nothing changes.
dialog_ends_without_choice() {  # dialog_ends_without_choice WAY...
  installed_machine "$SCENARIO" || return
  snapshot_before
  local way result
  for way in "$@"; do
    start_program "$way" "$C/pkg" installer.exe
    result=00000002
    if wait_window "Modem Already Installed" 60; then
      case $way in
        cancel-button) answer "$WINDOW" space ;;   # the focus starts on Cancel
        escape) answer "$WINDOW" Escape ;;
        close-box) answer_close_box "$WINDOW" ;;
        # NT 4.0 presses the focused button, Cancel; Wine's Return sends
        # the dialog the standard OK command (IDOK), which ends it too.
        enter) answer "$WINDOW" Return; result=00000001 ;;
      esac
    fi
    wait_exit 30
    log "-- the dialog ended by: $way"
    check_exit 0
    check_dialog_result "$result"
    check_boxes
    check_no_changing_calls
  done
  check_same_snapshot
  end_machine
}
# By its Cancel button and by the Escape key: IDCANCEL.
scenario_cancel() { dialog_ends_without_choice cancel-button escape; }
# By its close box (IDCANCEL), and by Enter at once.
scenario_close() { dialog_ends_without_choice close-box enter; }

# The command of the uninstall entry: "installer.exe" -u from the program
# directory; Yes; the notice; everything but the files is gone.
scenario_uninstall() {
  installed_machine uninstall || return
  start_entry_command setup
  if wait_window "Uninstall Modem?" 60; then
    check "no background window in uninstall mode" \
      test -z "$(xdotool search --onlyvisible --name '^installer$' 2>/dev/null)"
    answer "$WINDOW" y
    wait_window "Modem uninstall" 60 && answer_ok "$WINDOW"
  fi
  wait_exit 60
  check_exit 1
  check "the notice to remove the modem from the control panel, MB_TOPMOST|MB_ICONINFORMATION" \
    message_box_called 'You may remove the\nCorvane Qiv Data Fax\nmodem from the modem control panel\nif it is there.' \
      'Modem uninstall' 00040040
  check_boxes "Uninstall Modem?=6" "Modem uninstall=1"
  check "no dialog in uninstall mode" test "$(calls_of user32.DialogBoxParamA)" = 0
  check "the modem control panel was opened" \
    grep -aF 'rundll32.exe shell32.dll,Control_RunDLL modem.cpl,Modems"' "$RUN_LOG"
  check "the service is gone (sc query)" test -z "$(service_state)"
  check "the service key is gone" key_absent "$SERVICE_KEY"
  check "the uninstall entry is gone" key_absent "$UNINSTALL_KEY"
  check "the link is gone" test ! -e "$(link_file)"
  check "the link's folder is gone" test ! -e "$(dirname "$(link_file)")"
  check "the copied files stay" test -f "$C/windows/system32/drivers/qiv.sys" -a \
    -f "$(program_dir)/qivtool.exe"
  end_machine
}

# The command of the uninstall entry, answered No; then again, answered with
# Enter, which presses the question's default button, No. Exit code 1, no
# window of the setup behind the question, nothing changes.
scenario_uninstall_no() {
  installed_machine uninstall_no || return
  snapshot_before
  local key
  for key in n Return; do
    start_entry_command "key-$key"
    if wait_window "Uninstall Modem?" 60; then
      check "no background window in uninstall mode" \
        test -z "$(xdotool search --onlyvisible --name '^installer$' 2>/dev/null)"
      answer "$WINDOW" "$key"
    fi
    wait_exit 30
    log "-- the question answered with the key $key"
    check_exit 1
    check "the question \"Do you wish to Uninstall The\\nCorvane Qiv Data Fax?\", default No" \
      message_box_called 'Do you wish to Uninstall The\nCorvane Qiv Data Fax?' 'Uninstall Modem?' 00000124
    check_boxes "Uninstall Modem?=7"
    check "no dialog in uninstall mode" test "$(calls_of user32.DialogBoxParamA)" = 0
    check_no_changing_calls
  done
  check_same_snapshot
  end_machine
}

# A second package, built from its own description (--package2): a first
# installation, checked under the names that description gives.
scenario_package2() {
  local -A N=()
  local field value f key image info
  while IFS=$'\t' read -r field value; do N[$field]=$value; done \
    < <(python3 "$ROOT/tools/package.py" names "$PACKAGE2_DIR")
  new_machine package2
  rm -f "$C"/pkg/*
  cp "$PACKAGE2_LAYOUT"/* "$C/pkg/"
  local dir_win="C:\\Program Files\\${N[Manufacturer]}\\${N[ModemName]}"
  local dir="$C/Program Files/${N[Manufacturer]}/${N[ModemName]}"
  local service="HKLM\\SYSTEM\\CurrentControlSet\\Services\\${N[ServiceName]}"
  local entry="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${N[Manufacturer]}"
  local link="$C/windows/Profiles/All Users/Start Menu/Programs/${N[Manufacturer]}/${N[ShortcutFile]}"
  start_program setup "$C/pkg" "${N[SetupProgram]}"
  wait_window "Install Modem?" 60 && answer "$WINDOW" y
  if wait_window "Modem Installed" 120; then
    check_value "$service\\Parameters" DeviceDesc "REG_SZ ${N[ModemName]}"
    check_value "$service\\Parameters" Mfg "REG_SZ ${N[Manufacturer]}"
    check_value "$entry" DisplayName "REG_SZ ${N[ModemName]}"
    check_value "$entry" UninstallString "REG_SZ \"$dir_win\\${N[SetupProgram]}\" -u"
    image=$(reg_value "$service" ImagePath)
    check "ImagePath ($image) names the copied driver" \
      test "$image" = "REG_SZ C:\\windows\\system32\\drivers\\${N[DriverFile]}"
    check "the service ${N[ServiceName]} runs" \
      bash -c "timeout 60 wine sc query '${N[ServiceName]}' | tr -d '\r' | grep -q 'STATE *: *4'"
    answer_ok "$WINDOW"
  fi
  wait_exit 30
  check_exit 0
  check "the question \"Do you wish to install The\\n${N[ModemName]}?\"" \
    message_box_called "Do you wish to install The\\n${N[ModemName]}?" 'Install Modem?' 00000024
  check_boxes "Install Modem?=6" "Modem Installed=1"
  for key in DriverFile Driver50File CatalogFile; do
    check "C:\\windows\\system32\\drivers\\${N[$key]} copied" \
      cmp "$C/pkg/${N[$key]}" "$C/windows/system32/drivers/${N[$key]}"
  done
  for key in DriverInf Driver50Inf; do
    check "C:\\windows\\inf\\${N[$key]} copied" cmp "$C/pkg/${N[$key]}" "$C/windows/inf/${N[$key]}"
  done
  for key in SetupProgram ToolProgram; do
    check "$dir_win\\${N[$key]} copied" cmp "$C/pkg/${N[$key]}" "$dir/${N[$key]}"
  done
  info=$OUT/package2-link.txt
  if [ -f "$link" ]; then
    lnkinfo "$link" >"$info" 2>&1
    check "the link's target is $dir_win\\${N[ToolProgram]}" test \
      "$(sed -n 's/^[[:space:]]*Local path[[:space:]]*: \(.*[^[:space:]]\)[[:space:]]*$/\1/p' "$info")" = \
      "$dir_win\\${N[ToolProgram]}"
  else
    fail "no link $link"
  fi
  check "nothing of the sample package's names was written" \
    test ! -e "$C/Program Files/Corvane Technologies" -a ! -e "$C/windows/system32/drivers/qiv.sys"
  end_machine
}

# ------------------------------------------------------------------- main
# One scenario in a subshell of its own: its own display, prefixes and
# failure count, which it leaves in $WORK/NAME.result.
run_scenario() {  # run_scenario NAME
  SCENARIO=$1
  FAILURES=0
  SECONDS=0
  trap stop_own EXIT
  trap 'exit 1' INT TERM
  if [ "$1" != images ] && ! start_xvfb; then
    fail "no X server"
  else
    "scenario_$1"
    compare_scenario "$1"
  fi
  log "took $SECONDS s"
  echo "$FAILURES" >"$WORK/$1.result"
}

declare -A RUNNING=()  # process id -> scenario
declare -A ENDED=()    # scenario -> 1
# Ends the scenarios still running (each ends its own program, servers and
# display), then whatever an interrupted scenario could not end.
main_cleanup() {
  local pid i f p
  for pid in "${!RUNNING[@]}"; do kill "$pid" 2>/dev/null; done
  for ((i = 0; i < 300 && ${#RUNNING[@]} > 0; i++)); do
    for pid in "${!RUNNING[@]}"; do kill -0 "$pid" 2>/dev/null || unset "RUNNING[$pid]"; done
    sleep 0.1
  done
  for pid in "${!RUNNING[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for f in "$WORK"/xvfb-*.pid; do
    [ -f "$f" ] && kill "$(cat "$f")" 2>/dev/null
  done
  for p in "$WORK"/*/; do
    [ -f "$p/system.reg" ] && WINEPREFIX=${p%/} timeout 20 wineserver -k 2>/dev/null
  done
  stop_own
  [ $KEEP -eq 1 ] || rm -rf "$WORK"
}
trap main_cleanup EXIT
trap 'echo "== interrupted" >&2; exit 1' INT TERM

SCENARIO=template
SECONDS=0
start_xvfb || exit 2
make_template || exit 2
stop_xvfb
make_host_machines || exit 2
echo "== template and host machines ready after $SECONDS s"
# The fixture driver, built like the package's drivers (packages/CMakeLists.txt).
if [[ " ${SCENARIOS[*]} " == *" stuck "* ]]; then
  i686-w64-mingw32-gcc -Os -ffreestanding -fno-asynchronous-unwind-tables -fomit-frame-pointer \
    -Wall -Wextra -Werror -nostdlib -s -Wl,--subsystem,native:4.0 -Wl,-e,_DriverEntry@8 \
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0 -Wl,--image-base,0x10000 \
    -Wl,--dynamicbase -Wl,--disable-nxcompat -Wl,--no-insert-timestamp \
    "$ROOT/tests/wine/stuck_driver.c" -o "$WORK/qivstuck.sys" ||
    echo "the fixture driver tests/wine/stuck_driver.c did not build" >&2
fi

# The second package's installer.exe, built from its description.
if [[ " ${SCENARIOS[*]} " == *" package2 "* ]]; then
  PACKAGE2_DIR=$(cd "${PACKAGE2:-$ROOT/packages/acme}" && pwd) || exit 2
  PACKAGE2_BUILD=$ROOT/build/nt4-$(basename "$PACKAGE2_DIR")
  echo "== building $PACKAGE2_DIR into $PACKAGE2_BUILD"
  ( cd "$ROOT" && cmake --preset nt4 -B "$PACKAGE2_BUILD" -DSETUP_PACKAGE="$PACKAGE2_DIR" &&
    cmake --build "$PACKAGE2_BUILD" -j4 --target setup_package ) >"$OUT/package2-build.log" 2>&1 ||
    { echo "the second package did not build (see $OUT/package2-build.log)" >&2; exit 2; }
  PACKAGE2_LAYOUT=$PACKAGE2_BUILD/package
  PACKAGE2_PROGRAM=$(python3 "$ROOT/tools/package.py" names "$PACKAGE2_DIR" |
                     sed -n 's/^SetupProgram\t//p')
  # Its host side: the host program built from the same description, on a
  # fresh machine with that package in C:\pkg.
  PACKAGE2_HOST_BUILD=$ROOT/build/host-$(basename "$PACKAGE2_DIR")
  PACKAGE2_HOST_FRESH=$WORK/host-fresh-package2
  ( cd "$ROOT" && cmake --preset host -B "$PACKAGE2_HOST_BUILD" -DSETUP_PACKAGE="$PACKAGE2_DIR" &&
    cmake --build "$PACKAGE2_HOST_BUILD" -j4 --target setup_package winsim ) \
    >"$OUT/package2-host-build.log" 2>&1 ||
    { echo "the second package's host program did not build (see $OUT/package2-host-build.log)" >&2; exit 2; }
  "$PACKAGE2_HOST_BUILD/winsim" new "$PACKAGE2_HOST_FRESH" >/dev/null || exit 2
  mkdir -p "$PACKAGE2_HOST_FRESH/drives/C/pkg"
  cp "$PACKAGE2_HOST_BUILD/package"/* "$PACKAGE2_HOST_FRESH/drives/C/pkg/"
fi

SCENARIO=main
echo "== running ${#SCENARIOS[@]} scenarios, $JOBS at a time"
PENDING=("${SCENARIOS[@]}")
while [ ${#PENDING[@]} -gt 0 ] || [ ${#RUNNING[@]} -gt 0 ]; do
  REST=()
  for s in "${PENDING[@]}"; do
    if [ ${#RUNNING[@]} -lt "$JOBS" ] &&
       { [[ $INSTALLED_SCENARIOS != *" $s "* ]] || [ -n "${ENDED[install]:-}" ]; }; then
      ( run_scenario "$s" ) >"$OUT/$s.txt" 2>&1 &
      RUNNING[$!]=$s
    else
      REST+=("$s")
    fi
  done
  PENDING=("${REST[@]}")
  sleep 0.2
  for pid in "${!RUNNING[@]}"; do
    kill -0 "$pid" 2>/dev/null && continue
    wait "$pid"
    s=${RUNNING[$pid]}
    unset "RUNNING[$pid]"
    ENDED[$s]=1
    echo "== scenario $s"
    cat "$OUT/$s.txt"
    if [ -f "$WORK/$s.result" ]; then
      FAILURES=$((FAILURES + $(cat "$WORK/$s.result")))
    else
      echo "[$s] FAIL: the scenario ended without its result"
      FAILURES=$((FAILURES + 1))
    fi
  done
done

SCENARIO=summary
if [ -f "$WORK/comparison.txt" ]; then
  awk '{ n++; c += $2; d += $3; k += $4 }
       END { printf "== call comparison: %d runs, %d calls compared, %d differences, %d of them known\n", n, c, d, k }' \
    "$WORK/comparison.txt"
fi
if [ $FAILURES -eq 0 ]; then
  echo "== all checks passed; screenshots and logs: $OUT"
  exit 0
fi
echo "== $FAILURES checks failed; screenshots and logs: $OUT"
exit 1
