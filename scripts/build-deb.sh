#!/usr/bin/env bash
# Builds the Debian package from the source tree: `scripts/build-deb.sh [OUT [JOBS]]`.
# The tree's files (those git knows, or every file but the build folders without git) are
# copied into OUT/source/vornix-VERSION, dpkg-buildpackage -us -uc -b builds there without
# the tests, and the package, its .buildinfo and .changes land in OUT (default build-deb).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=${1:-build-deb}
jobs=${2:-$(nproc)}
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/install-deps.sh package

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
stage="$out/source/vornix-$version"
rm -rf "$out/source"
mkdir -p "$stage"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files git knows and new ones it does not ignore; deleted ones are left out.
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$stage"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$stage"
fi

echo "Building the package vornix $version in $stage"
(cd "$stage" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b)
rm -f "$out"/vornix_*.deb "$out"/vornix_*.buildinfo "$out"/vornix_*.changes "$out"/vornix-dbgsym_*.deb
mv "$out/source"/vornix_* "$out/source"/vornix-dbgsym_* "$out"/ 2>/dev/null || true
ls "$out"/vornix_*.deb
