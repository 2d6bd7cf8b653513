#!/bin/bash
# Runs one Windows test program under Wine set to Windows NT 4.0, as CTest's
# emulator for the platform tests of the nt4 build:
#
#   run-under-wine.sh --work DIR PROGRAM.exe [ARGUMENT...]
#
# DIR keeps a template prefix, made once (wineboot -i, version nt40, Wine
# drawing its own window frames, no desktop menu entries) under a lock, so
# that tests started in parallel share it. Each run gets a copy of it and a
# virtual X server of its own, both gone when it ends; the program's exit
# code is the wrapper's. Every wait is bounded, and no process is left
# behind (wineserver -k).
set -u

WORK=""
while [ $# -gt 0 ]; do
  case "$1" in
    --work) WORK=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ -z "$WORK" ] || [ $# -lt 1 ]; then
  echo "usage: $0 --work DIR PROGRAM.exe [ARGUMENT...]" >&2
  exit 2
fi
for tool in wine wineserver wineboot Xvfb timeout flock; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
TEMPLATE=$WORK/template
export WINEDEBUG=${WINEDEBUG:--all}
# Root may write to read-only files (Wine keeps read-only as the Unix write
# permission); the tests mark what differs because of that.
if [ "$(id -u)" = 0 ]; then export PLATFORM_TEST_UNIX_ROOT=1; else unset PLATFORM_TEST_UNIX_ROOT; fi
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
unset WINEARCH

make_template() {
  rm -rf "$TEMPLATE"
  export WINEPREFIX=$TEMPLATE
  timeout 240 wineboot -i >"$WORK/wineboot.log" 2>&1 &&
  timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d nt40 /f >/dev/null 2>&1 &&
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 &&
  timeout 60 wineserver -w
  local status=$?
  timeout 20 wineserver -k 2>/dev/null
  unset WINEPREFIX
  [ $status -eq 0 ] && touch "$TEMPLATE/.ready"
  return $status
}

(
  flock -w 300 9 || { echo "the template prefix is locked" >&2; exit 2; }
  [ -f "$TEMPLATE/.ready" ] || make_template || { echo "the template prefix was not made (see $WORK/wineboot.log)" >&2; exit 2; }
) 9>"$WORK/.template.lock" || exit 2

RUN=$(mktemp -d "$WORK/run.XXXXXX")
XVFB_PID=""
cleanup() {
  WINEPREFIX=$RUN/prefix timeout 20 wineserver -k 2>/dev/null
  WINEPREFIX=$RUN/prefix timeout 20 wineserver -w 2>/dev/null
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$RUN"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The copy: files hard-linked (Wine replaces rather than rewrites them),
# except the registry and ini files, which are copied.
cp -al "$TEMPLATE" "$RUN/prefix" || exit 2
find "$RUN/prefix" -type f \( -name '*.reg' -o -name '*.ini' \) | while read -r f; do
  cp --remove-destination "$TEMPLATE${f#"$RUN/prefix"}" "$f"
done
export WINEPREFIX=$RUN/prefix

mkfifo "$RUN/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$RUN/displayfd" >"$RUN/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r -t 20 number <"$RUN/displayfd" || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$number

timeout 240 wine "$@"
status=$?
[ $status -eq 124 ] && echo "the test program did not end within 240 s" >&2
exit $status
