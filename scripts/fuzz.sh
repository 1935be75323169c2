#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) into
# build-fuzz/ (or $XO_FUZZ_BUILD_DIR) and runs each one for the given number
# of seconds (default 30), both at once, starting from the saved corpus in
# fuzz/corpus/<target>/. New inputs go to a copy of that corpus in the build
# folder; a finding is written there as <target>-crash-<hash> and fails the
# script.
#
# Usage: scripts/fuzz.sh [seconds]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-30}
targets="fuzz_clip_line fuzz_packet"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DXO_WARNINGS_AS_ERRORS=ON \
  -DXO_BUILD_TESTS=OFF -DXO_BUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

pids=""
for target in $targets; do
  corpus=$build/corpus/$target
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/$target-" "$corpus" >"$build/$target.log" 2>&1 &
  pids="$pids $!"
done

failed=0
set -- $pids
for target in $targets; do
  if wait "$1"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz.sh: $target ran ${runs:-?} inputs in ${seconds} s without a finding"
  else
    tail -n 40 "$build/$target.log"
    echo "fuzz.sh: $target found a fault (log: $build/$target.log)"
    failed=1
  fi
  shift
done
exit $failed
