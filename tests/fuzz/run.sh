#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time from its committed seed corpus.
# usage: run.sh BUILD_DIR SECONDS_PER_TARGET
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
pids=()
names=()
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  seeds="$here/corpus/${name#fuzz_}"
  mkdir -p "$work/$name"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/"
  ( cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$work/$name" >"$work/$name.log" 2>&1 ) &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$')
    echo "${names[$i]}: ${runs:-?} runs in ${seconds}s, no finding"
  else
    echo "${names[$i]}: FINDING"
    tail -40 "$work/${names[$i]}.log"
    status=1
  fi
done
exit $status
