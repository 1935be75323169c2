#!/bin/sh
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) into
# build-fuzz/ (or $XO_FUZZ_BUILD_DIR) and fuzzes for the given number of
# seconds (default 30): two targets run at a time, in two lanes that each
# share the time evenly among their targets, so the fuzzing takes that long
# and two processors whatever the number of targets. Each starts from its
# saved corpus in fuzz/corpus/<target>/. New inputs go to a copy of that
# corpus in the build folder; a finding is written there as
# <target>-crash-<hash> and fails the script.
#
# Usage: scripts/fuzz.sh [seconds]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-30}
# The two slowest targets share a lane, so each gets half the time; the
# quick ones a quarter each.
lane_1="fuzz_jpeg_decode fuzz_child_decode_protocol"
lane_2="fuzz_exiftool_answer fuzz_exif_segments fuzz_packet fuzz_clip_line fuzz_tiff_guard fuzz_psd_guard"
targets="$lane_1 $lane_2"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DXO_WARNINGS_AS_ERRORS=ON \
  -DXO_BUILD_TESTS=OFF -DXO_BUILD_BENCHMARKS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" --target $targets

# Runs each target of the lane for its share of the seconds, one after
# another; stops at the first finding. An input counts as hung after 60 s: on
# the shared machine a single quick input has stalled for over 10.
run_lane() {
  # shellcheck disable=SC2086
  set -- $1
  share=$((seconds / $#))
  [ "$share" -ge 1 ] || share=1
  for target in "$@"; do
    corpus=$build/corpus/$target
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$root/fuzz/corpus/$target/"* "$corpus/"
    if ! "$build/fuzz/$target" -max_total_time="$share" -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$build/$target-" "$corpus" >"$build/$target.log" 2>&1; then
      tail -n 40 "$build/$target.log"
      echo "fuzz.sh: $target found a fault (log: $build/$target.log)"
      return 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz.sh: $target ran ${runs:-?} inputs in $share s without a finding"
  done
}

run_lane "$lane_1" &
first=$!
run_lane "$lane_2" &
second=$!
failed=0
wait "$first" || failed=1
wait "$second" || failed=1
exit $failed
