#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time from its committed seed corpus,
# a few at a time. An input that finds a fault is kept in BUILD_DIR/fuzz-findings/.
# usage: run.sh BUILD_DIR SECONDS_PER_TARGET [TARGETS_AT_ONCE]
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
atOnce=${3:-4}
here=$(cd "$(dirname "$0")" && pwd)
findings="$build/fuzz-findings"
mkdir -p "$findings"
# The targets write their inputs to files: keep those in memory when the system offers it,
# and inside the work folder so that nothing is left behind.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
export TMPDIR="$work"
trap 'rm -rf "$work"' EXIT

run_one() {
  local target=$1 name
  name=$(basename "$target")
  mkdir -p "$work/$name"
  [ -d "$here/corpus/${name#fuzz_}" ] && cp -r "$here/corpus/${name#fuzz_}"/. "$work/$name/"
  (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1)
  echo $? >"$work/$name.rc"
}

names=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  while [ "$(jobs -rp | wc -l)" -ge "$atOnce" ]; do wait -n; done
  run_one "$target" &
  names+=("$(basename "$target")")
done
wait

status=0
total=0
for name in "${names[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$name.log" | grep -o '[0-9]*$')
  if [ "$(cat "$work/$name.rc")" = 0 ]; then
    echo "$name: ${runs:-?} runs in ${seconds}s ($(( ${runs:-0} / seconds )) a second), no finding"
    total=$((total + ${runs:-0}))
  else
    echo "$name: FINDING (input kept in $findings/)"
    tail -40 "$work/$name.log"
    status=1
  fi
done
echo "fuzzing: ${#names[@]} targets, $total runs without a finding"
exit $status
