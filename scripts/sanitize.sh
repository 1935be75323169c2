#!/bin/sh
# Builds the project twice, with AddressSanitizer (and UBSan) into build-asan/
# and with ThreadSanitizer into build-tsan/ (or $XO_BUILD_DIR-asan and
# $XO_BUILD_DIR-tsan), each with warnings in our own code as errors, and runs
# every test of each build; no emulated run, since the sanitizers' runtimes do
# not work under qemu, and no fuzzing (the fuzz targets have sanitizers of
# their own). Both builds run even when the first fails; any failing
# test fails the script. Extra arguments go to CMake's configure step.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
base=${XO_BUILD_DIR:-$root/build}
status=0
for run in address:asan thread:tsan; do
  sanitizer=${run%%:*}
  build=$base-${run##*:}
  echo "sanitize.sh: $sanitizer sanitizer in $build"
  XO_EMULATED_CPU= XO_FUZZ_SECONDS=0 XO_BUILD_DIR=$build "$root/scripts/test.sh" -DXO_SANITIZE="$sanitizer" "$@" || status=1
done
if [ "$status" -ne 0 ]; then
  echo "sanitize.sh: a sanitizer run failed (see above)"
fi
exit "$status"
