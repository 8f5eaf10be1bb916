#!/usr/bin/env bash
# Installs the Debian packages that are missing: `game` for what building and playing the
# game needs, `all` (the default) for that and everything the tests need, `web` for what
# the web page's build needs and `browser` for what its tests run in.
set -euo pipefail

game=(
  cmake g++ make pkg-config   # the build
  libsdl2-dev                 # the real window, keyboard and audio
)
tests=(
  libgtest-dev                # unit and scenario tests
  xvfb xdotool python3        # end-to-end tests in a real X window
  xfonts-base                 # the core X font SDL draws its message box with under Xvfb
  clang libclang-rt-14-dev    # fuzz targets and the sanitizer build
  libboost-dev                # Asio and Beast (header-only): the network link and kalo-relay
)
web=(emscripten nodejs python3) # the web page's build: emcc, its JavaScript tools, the packager
browser=(chromium)              # the web page's tests and benchmarks, headless

case "${1:-all}" in
  game) packages=("${game[@]}") ;;
  all) packages=("${game[@]}" "${tests[@]}") ;;
  web) packages=("${web[@]}") ;;
  browser) packages=("${browser[@]}") ;;
  *) echo "usage: $0 [game|all|web|browser]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq </dev/null
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
