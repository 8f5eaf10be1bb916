#!/usr/bin/env bash
# Fails when a C++ source of the tree is not laid out as .clang-format says (and names the
# files); exits 77 (a skip for ctest) when clang-format is missing. `clang-format -i FILE`
# lays a file out.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing: the layout is not checked"; exit 77; }
mapfile -t files < <(find src tests bench -name '*.cpp' -o -name '*.h' | sort)
bad=()
for file in "${files[@]}"; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not laid out as .clang-format says (clang-format -i FILE):\n'
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "${#files[@]} sources laid out as .clang-format says"
