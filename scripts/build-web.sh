#!/usr/bin/env bash
# Builds the web page into WEB_BUILD around the data set and the icon of a host build
# (HOST_BUILD/data and the 48x48 icon in HOST_BUILD/icon/hicolor/, which mkdata wrote): configures the folder
# with Debian's emscripten the first time, and rebuilds what changed since after that. The
# site itself, all a server publishes, is WEB_BUILD/site. `make web` and the web tests (before
# they load the page) run it. Exits 77 when emscripten is missing.
# usage: build-web.sh WEB_BUILD HOST_BUILD [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
web=$1
host=$(cd "$2" && pwd)
data=$host/data
icon=$host/icon/hicolor/48x48/apps/vornix.png
jobs=${3:-${JOBS:-4}}
command -v emcmake >/dev/null || { echo "emscripten is missing: the web page is not built"; exit 77; }
# Debian's emscripten runs its JavaScript tools with node, which finds their modules (acorn and
# others) in Debian's module folder.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
emcmake cmake -S "$here" -B "$web" -DCMAKE_BUILD_TYPE=Release -DKALO_WERROR=ON -DKALO_WEB_DATA="$data" -DKALO_WEB_ICON="$icon" >/dev/null
cmake --build "$web" -j"$jobs"
