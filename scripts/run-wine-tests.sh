#!/bin/bash
# End-to-end runs of installer.exe under Wine, set to Windows NT 4.0, in a
# virtual X server (Xvfb), answered with xdotool. Each scenario runs in its
# own copy of a template Wine prefix; what the program did is checked with
# Wine's own tools (reg, sc) and Debian's (lnkinfo, cmp). Screenshots, Wine
# logs and the call traces of the message boxes are kept in a folder that
# the script prints.
#
# Usage: scripts/run-wine-tests.sh [--package DIR] [--out DIR] [--keep] [SCENARIO...]
#   --package DIR  the package directory (default: build the nt4 preset and
#                  use build/nt4/package)
#   --out DIR      where screenshots and logs go (default: a new folder in
#                  ${TMPDIR:-/tmp})
#   --keep         keep the Wine prefixes (in the output folder)
#   SCENARIO       any of: images decline version install existing reinstall
#                  uninstall (default: all; existing, reinstall and uninstall
#                  continue the machine that install left)
# Exit status: 0 when every check passed, 1 otherwise, 2 on a usage or
# environment error. Every wait is bounded; no process is left behind.
set -u

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGE=""
OUT=""
KEEP=0
SCENARIOS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --package) PACKAGE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h|--help) sed -n '2,23p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) SCENARIOS+=("$1"); shift ;;
  esac
done
[ ${#SCENARIOS[@]} -eq 0 ] && SCENARIOS=(images decline version install existing reinstall uninstall)

for tool in wine wineserver wineboot Xvfb xdotool import lnkinfo cmp timeout python3; do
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
rm -f "$OUT"/*.png "$OUT"/*.log "$OUT"/*.lnk.txt
WORK=$OUT/prefixes
rm -rf "$WORK"
mkdir -p "$WORK"
echo "== screenshots and logs: $OUT"

# ---------------------------------------------------------------- helpers
FAILURES=0
SCENARIO=""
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
cleanup() {
  local p
  [ -n "$SETUP_PID" ] && kill "$SETUP_PID" 2>/dev/null
  for p in "${PREFIXES[@]}"; do WINEPREFIX=$p timeout 20 wineserver -k 2>/dev/null; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null
  [ $KEEP -eq 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset WINEARCH

start_xvfb() {
  local fifo=$WORK/displayfd
  rm -f "$fifo"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >"$OUT/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 2; }
  rm -f "$fifo"
  export DISPLAY=:$number
}

# The template prefix: booted once, set to NT 4.0 with Wine drawing its own
# window frames (no window manager here), the message boxes, dialogs and
# child processes traced when a run asks for +relay, the serif face the
# title asks for resolved to Liberation Serif, and the all-users Start menu
# folder of NT 4.0's layout.
TEMPLATE=$WORK/template
make_template() {
  echo "== making the template prefix"
  export WINEPREFIX=$TEMPLATE
  PREFIXES+=("$TEMPLATE")
  timeout 180 wineboot -i >"$OUT/wineboot.log" 2>&1 || { echo "wineboot failed" >&2; exit 2; }
  timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d nt40 /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude \
      /d 'user32.MessageBoxA;user32.DialogBoxParamA;kernel32.CreateProcessA' /f >/dev/null &&
  timeout 60 wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Times New Roman' \
      /d 'Liberation Serif' /f >/dev/null || { echo "wine reg add failed" >&2; exit 2; }
  mkdir -p "$TEMPLATE/drive_c/windows/Profiles/All Users/Start Menu/Programs"
  timeout 60 wineserver -w
  unset WINEPREFIX
}

# A scenario's machine: the template with its files hard-linked, except the
# registry and ini files, which Wine rewrites and which are therefore copied
# (the program only adds files of its own, or replaces those it added); the
# package in C:\pkg.
new_machine() {
  local dir=$WORK/$1
  rm -rf "$dir"
  cp -al "$TEMPLATE" "$dir"
  find "$dir" -type f \( -name '*.reg' -o -name '*.ini' \) | while read -r f; do
    cp --remove-destination "$TEMPLATE${f#"$dir"}" "$f"
  done
  mkdir -p "$dir/drive_c/pkg"
  cp "$PACKAGE"/* "$dir/drive_c/pkg/"
  PREFIXES+=("$dir")
  export WINEPREFIX=$dir
  C=$dir/drive_c
}

# Runs a program of the machine in the background, with the calls of the
# message boxes traced to $OUT/$SCENARIO-$name.log.
RUN_LOG=""
start_program() {  # start_program NAME UNIX_WORKING_DIR PROGRAM ARGS...
  local name=$1 dir=$2; shift 2
  RUN_LOG=$OUT/$SCENARIO-$name.log
  ( cd "$dir" && WINEDEBUG=+relay exec wine "$@" ) >"$RUN_LOG" 2>&1 &
  SETUP_PID=$!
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

# Captions of boxes that mean the run went wrong.
ERROR_CAPTIONS='^(Modem Install Error|Modem not installed|Modem service not created|INFO|Application Error)$'

# Waits until a top-level window with exactly this caption is there and sets
# WINDOW to its id. Fails early when an error box shows up instead (unless that is the
# one expected) or when the program ends.
WINDOW=""
wait_window() {  # wait_window CAPTION SECONDS
  local caption=$1 i ids name pattern
  pattern="^$(printf '%s' "$caption" | sed 's/[][\.*^$?+(){}|]/\\&/g')\$"
  WINDOW=""
  for ((i = 0; i < $2 * 5; i++)); do
    ids=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null)
    if [ -n "$ids" ]; then WINDOW=$(echo "$ids" | tail -1); return 0; fi
    if [ "$caption" != "Application Error" ]; then
      for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
        name=$(xdotool getwindowname "$id" 2>/dev/null)
        if [[ $name =~ $ERROR_CAPTIONS ]]; then
          shot "unexpected"
          fail "an unexpected box \"$name\" appeared while waiting for \"$caption\""
          return 1
        fi
      done
    fi
    if [ -n "$SETUP_PID" ] && ! kill -0 "$SETUP_PID" 2>/dev/null; then
      fail "the program ended while waiting for \"$caption\""
      return 1
    fi
    sleep 0.2
  done
  shot "timeout"
  fail "no window \"$caption\" within $2 s"
  return 1
}

# Makes the window Wine's active window and types the keys as ordinary key
# events (a key sent to a window can lose its release when the box closes).
# With no window manager nothing raises or activates a new box for us: a box
# can come up under the background window when the main thread, which runs
# no message loop of its own, handles the background window's activation
# only once the box's modal loop runs. The box is raised and its caption
# clicked, which activates it in Wine, before the keys go to it.
LAST_KEY=""
answer() {  # answer WINDOW KEY...
  local id=$1 X Y WIDTH HEIGHT SCREEN WINDOW; shift
  timeout 5 xdotool windowraise "$id"
  eval "$(timeout 5 xdotool getwindowgeometry --shell "$id")"
  timeout 5 xdotool mousemove --sync $((X + WIDTH / 3)) $((Y + 10)) click 1
  timeout 10 xdotool windowfocus --sync "$id" 2>/dev/null || timeout 5 xdotool windowfocus "$id"
  sleep 0.2
  timeout 10 xdotool key --delay 100 "$@"
  LAST_KEY=${*: -1}
}
# Presses a box's only button, OK. When a box closes on a key press, Wine can
# miss that key's release and then ignore the next press of the same key, so
# Return and space (both press the focused OK button) take turns.
answer_ok() {  # answer_ok WINDOW
  if [ "$LAST_KEY" = Return ]; then answer "$1" space; else answer "$1" Return; fi
}

shot() {  # shot NAME
  local file=$OUT/$SCENARIO-$1.png
  timeout 20 import -window root "$file" 2>/dev/null && log "screenshot $file"
}

# The traced MessageBoxA call with exactly this text, caption and type.
message_box_called() {  # message_box_called TEXT CAPTION TYPE
  grep -aF "user32.MessageBoxA(00000000,"  "$RUN_LOG" | grep -aF "\"$1\"" |
    grep -aF "\"$2\",$3)" >/dev/null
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

service_state() {  # prints the STATE number of "sc query", or nothing
  timeout 60 wine sc query qiv 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'
}

end_machine() {
  timeout 20 wineserver -k 2>/dev/null
  unset WINEPREFIX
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
    shot question
    check "the background window is there" xdotool search --onlyvisible --name '^installer$'
    answer "$WINDOW" n
  fi
  wait_exit 30
  check "exit code 0 (was $EXIT_CODE)" test "$EXIT_CODE" = 0
  check "the question \"Do you wish to install The\\nCorvane Qiv Data Fax?\", MB_YESNO|MB_ICONQUESTION" \
    message_box_called 'Do you wish to install The\nCorvane Qiv Data Fax?' 'Install Modem?' 00000024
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
  if wait_window "Application Error" 60; then
    shot refusal
    answer_ok "$WINDOW"
  fi
  wait_exit 30
  check "exit code 0 (was $EXIT_CODE)" test "$EXIT_CODE" = 0
  check "the refusal \"This application is for Windows NT4 only\", MB_ICONERROR" \
    message_box_called 'This application is for Windows NT4 only' 'Application Error' 00000010
  check "no other box was shown" test "$(grep -ac 'Call user32.MessageBoxA(' "$RUN_LOG")" = 1
  check "no program directory was made" test ! -e "$C/Program Files/Corvane Technologies"
  end_machine
}

# NT 4.0, not installed: Yes. Files, registry, service, link, closing notice.
scenario_install() {
  new_machine install
  start_program setup "$C/pkg" installer.exe
  wait_window "Install Modem?" 60 && answer "$WINDOW" y
  if wait_window "Modem Installed" 120; then
    shot installed
    # The registry is read while Wine's server runs (it writes its files
    # only when it ends).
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
  check "exit code 0 (was $EXIT_CODE)" test "$EXIT_CODE" = 0
  check "the closing notice \"Modem installed\", MB_OK" \
    message_box_called 'Modem installed' 'Modem Installed' 00000000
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
  if [ -f "$(link_file)" ]; then
    lnkinfo "$(link_file)" >"$OUT/install-qivtool.lnk.txt" 2>&1
    check "the link's target is $PROGRAM_DIR_WIN\\qivtool.exe" \
      grep -qE "^\s*Local path\s*: C:\\\\Program Files\\\\Corvane Technologies\\\\Corvane Qiv Data Fax\\\\qivtool.exe\s*$" \
      "$OUT/install-qivtool.lnk.txt"
    check "the link's description is qivtool.exe" \
      grep -qE "^\s*Description\s*: qivtool.exe\s*$" "$OUT/install-qivtool.lnk.txt"
  else
    fail "no link $(link_file)"
  fi
  # The machine stays for the scenarios that continue it.
  timeout 20 wineserver -k 2>/dev/null
}

# Installed: the already-installed dialog; Uninstall, then No at the
# confirmation; nothing changes.
scenario_existing() {
  [ -d "$WORK/install" ] || { fail "needs the machine of the install scenario"; return; }
  export WINEPREFIX=$WORK/install
  C=$WINEPREFIX/drive_c
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    shot dialog
    # The focus starts on Cancel; Tab moves it to Uninstall, space presses it.
    answer "$WINDOW" Tab space
    if wait_window "Uninstall Modem?" 30; then
      shot confirm
      answer "$WINDOW" n
    fi
  fi
  wait_exit 30
  check "exit code 0 (was $EXIT_CODE)" test "$EXIT_CODE" = 0
  check "the dialog 130 was shown" grep -aF 'user32.DialogBoxParamA(00400000,00000082,' "$RUN_LOG"
  check "the confirmation \"Do you wish to Uninstall The\\nCorvane Qiv Data Fax?\", default No" \
    message_box_called 'Do you wish to Uninstall The\nCorvane Qiv Data Fax?' 'Uninstall Modem?' 00000124
  check "still installed: the service key stays" key_exists "$SERVICE_KEY"
  check "still installed: the link stays" test -f "$(link_file)"
  timeout 20 wineserver -k 2>/dev/null
}

# Installed: the dialog's Reinstall, Yes; the uninstallation with its notice,
# then a new installation and its closing notice; the service runs again.
scenario_reinstall() {
  [ -d "$WORK/install" ] || { fail "needs the machine of the install scenario"; return; }
  export WINEPREFIX=$WORK/install
  C=$WINEPREFIX/drive_c
  start_program setup "$C/pkg" installer.exe
  if wait_window "Modem Already Installed" 60; then
    # Cancel, Uninstall, Reinstall: two Tabs reach Reinstall.
    answer "$WINDOW" Tab Tab space
    if wait_window "Reinstall Modem?" 30; then
      shot confirm
      answer "$WINDOW" y
      if wait_window "Modem uninstall" 60; then
        answer_ok "$WINDOW"
        if wait_window "Modem Installed" 120; then
          shot installed
          check "the service qiv runs again (sc query: STATE $(service_state))" test "$(service_state)" = 4
          check_value "$UNINSTALL_KEY" DisplayName "REG_SZ Corvane Qiv Data Fax"
          answer_ok "$WINDOW"
        fi
      fi
    fi
  fi
  wait_exit 30
  check "exit code 0 (was $EXIT_CODE)" test "$EXIT_CODE" = 0
  check "the confirmation \"Do you wish to Reinstall The\\nCorvane Qiv Data Fax?\", default No" \
    message_box_called 'Do you wish to Reinstall The\nCorvane Qiv Data Fax?' 'Reinstall Modem?' 00000124
  check "the closing notice \"Modem installed\" after the reinstallation" \
    message_box_called 'Modem installed' 'Modem Installed' 00000000
  check "the link is there again" test -f "$(link_file)"
  timeout 20 wineserver -k 2>/dev/null
}

# The command of the uninstall entry: "installer.exe" -u from the program
# directory; Yes; the notice; everything but the files is gone.
scenario_uninstall() {
  [ -d "$WORK/install" ] || { fail "needs the machine of the install scenario"; return; }
  export WINEPREFIX=$WORK/install
  C=$WINEPREFIX/drive_c
  start_program setup "$(program_dir)" "$PROGRAM_DIR_WIN\\installer.exe" -u
  if wait_window "Uninstall Modem?" 60; then
    shot confirm
    check "no background window in uninstall mode" \
      test -z "$(xdotool search --onlyvisible --name '^installer$' 2>/dev/null)"
    answer "$WINDOW" y
    if wait_window "Modem uninstall" 60; then
      shot notice
      answer_ok "$WINDOW"
    fi
  fi
  wait_exit 60
  check "exit code 1 (was $EXIT_CODE)" test "$EXIT_CODE" = 1
  check "the notice to remove the modem from the control panel, MB_TOPMOST|MB_ICONINFORMATION" \
    message_box_called 'You may remove the\nCorvane Qiv Data Fax\nmodem from the modem control panel\nif it is there.' \
      'Modem uninstall' 00040040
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

# ------------------------------------------------------------------- main
start_xvfb
make_template
for SCENARIO in "${SCENARIOS[@]}"; do
  if ! declare -F "scenario_$SCENARIO" >/dev/null; then
    echo "unknown scenario $SCENARIO" >&2; FAILURES=$((FAILURES + 1)); continue
  fi
  echo "== scenario $SCENARIO"
  "scenario_$SCENARIO"
done
SCENARIO=summary
if [ $FAILURES -eq 0 ]; then
  echo "== all checks passed; screenshots and logs: $OUT"
  exit 0
fi
echo "== $FAILURES checks failed; screenshots and logs: $OUT"
exit 1
