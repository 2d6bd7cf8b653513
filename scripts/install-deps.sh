#!/bin/bash
# Installs every package that the builds and the tests need. Idempotent: when
# everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake g++ clang libclang-rt-14-dev make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  nlohmann-json3-dev
  libfreetype-dev libfontconfig-dev libpng-dev zlib1g-dev
  fonts-liberation
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386 xvfb xdotool x11-utils
  liblnk-utils icoutils imagemagick valgrind
  python3-pytest
  chromium nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Debian's nodejs comes without npm; a Node.js that brings its own has it.
command -v npm >/dev/null || missing+=(npm)

# The driver of the report page's check in Chromium, from the npm registry
# at the version its lockfile holds, into tools/browser/node_modules.
browser_driver() {
  local dir
  dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/browser
  [ -f "$dir/node_modules/playwright-core/package.json" ] ||
    npm ci --prefix "$dir" --no-audit --no-fund --loglevel=error >/dev/null
}
if [ ${#missing[@]} -eq 0 ]; then
  browser_driver
  exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -q i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
browser_driver
