#!/bin/sh
# Installs what the project needs, checks the layers and the format of the
# changed lines, builds everything with warnings in our own code as errors
# and runs every test; then runs the tests of everything that reaches the
# image model, the codecs, the filters, the core or the batch again on a
# processor without AVX (qemu's Nehalem, SSE4.2), which proves that no AVX2
# instruction runs on such a machine. Beside the tests the fuzz targets are
# built with clang and run from their saved corpora, two at a time.
#
# Extra arguments go to CMake's configure step. XO_EMULATED_CPU chooses the
# emulated processor; empty skips that run (sanitizer builds do not run
# under qemu). XO_FUZZ_SECONDS is the fuzzing's time (default 30), shared
# among the targets; 0 skips the fuzzing. Ends with the time each piece took.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
cpu=${XO_EMULATED_CPU-Nehalem}
fuzz_seconds=${XO_FUZZ_SECONDS:-30}
jobs=$(nproc)

times=""
started=$(date +%s)
piece_start=$started
took() {
  now=$(date +%s)
  times="$times
  $1: $((now - piece_start)) s"
  piece_start=$now
}

"$root/scripts/install-deps.sh"
took "packages"
python3 "$root/scripts/check-layers.py"
"$root/scripts/check-format.sh"
took "layer and format checks"
XO_BUILD_DIR=$build "$root/scripts/build.sh" -DXO_WARNINGS_AS_ERRORS=ON "$@"
took "build"

# The fuzzing runs beside the tests; its result is collected at the end.
fuzz_pid=""
if [ "$fuzz_seconds" != 0 ]; then
  mkdir -p "$build"
  "$root/scripts/fuzz.sh" "$fuzz_seconds" >"$build/fuzz.log" 2>&1 &
  fuzz_pid=$!
fi

cd "$build"
ctest --output-on-failure -j "$jobs"
took "tests"
if [ -n "$cpu" ]; then
  echo "test.sh: the tests again on an emulated $cpu processor (all but the widget-only and native-only programs)"
  XO_TEST_CPU=$cpu ctest --output-on-failure -j "$jobs" --label-exclude 'gui_only|native_only'
  took "tests on the emulated $cpu"
fi

if [ -n "$fuzz_pid" ]; then
  if wait "$fuzz_pid"; then
    grep '^fuzz.sh:' "$build/fuzz.log"
  else
    cat "$build/fuzz.log"
    echo "test.sh: fuzzing failed"
    exit 1
  fi
  took "fuzzing (beside the tests; the rest of it)"
fi
echo "test.sh: everything passed in $(($(date +%s) - started)) s:$times"
