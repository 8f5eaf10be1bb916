#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need, when any is missing.
# With "web": what the web page's build needs; with "browser": what its tests run in.
set -euo pipefail

case "${1:-}" in
web)
  packages=(emscripten nodejs python3) # the web page's build: emcc, its JavaScript tools, the packager
  ;;
browser)
  packages=(chromium) # the web page's tests and benchmarks, headless
  ;;
*)
  packages=(
    cmake g++ make pkg-config   # the build
    libsdl2-dev                 # the real window, keyboard and audio
    libgtest-dev                # unit and scenario tests
    xvfb xdotool python3        # end-to-end tests in a real X window
    clang libclang-rt-14-dev    # fuzz targets and the sanitizer build
  )
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
