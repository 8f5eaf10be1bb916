#!/usr/bin/env bash
# Installs the Debian packages that are missing: `game` for what building and playing the
# game needs, `all` (the default) for that and everything the tests need, `web` for what
# the web page's build needs, `browser` for what its tests run in and `package` for what
# building and checking the Debian package needs. Debian 12 or later (CMake 3.22).
set -euo pipefail

game=(
  cmake g++ make pkg-config   # the build
  libsdl2-dev                 # the real window, keyboard and audio
  libboost-dev                # Asio and Beast (header-only): network matches and kalo-relay
)
tests=(
  libgtest-dev                # unit and scenario tests
  xvfb xdotool python3        # end-to-end tests in a real X window
  time                        # GNU time: the benchmark's peak memory of kalo-sim
  clang libclang-rt-14-dev    # fuzz targets and the sanitizer build
  clang-format                # the check that every source keeps the layout of .clang-format
)
web=(emscripten nodejs python3) # the web page's build: emcc, its JavaScript tools, the packager
browser=(chromium)              # the web page's tests and benchmarks, headless
package=(
  dpkg-dev debhelper fakeroot # dpkg-buildpackage with dh
  lintian                     # the package's check
  appstream                   # appstreamcli validate, the AppStream metadata's check
)

case "${1:-all}" in
  game) packages=("${game[@]}") ;;
  all) packages=("${game[@]}" "${tests[@]}") ;;
  web) packages=("${web[@]}") ;;
  browser) packages=("${browser[@]}") ;;
  package) packages=("${game[@]}" "${package[@]}") ;;
  *) echo "usage: $0 [game|all|web|browser|package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  # sudo is an optional package on Debian: without it only root can install.
  echo "$0: these packages are missing and sudo is not installed: ${missing[*]}" >&2
  echo "  install them as root:  su -c 'apt-get install ${missing[*]}'" >&2
  echo "  or install sudo first: su -c 'apt-get install sudo && adduser $(id -un) sudo' (then log in again)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt-get (another install running at the same time) is waited for, not failed on.
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq </dev/null
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
