#!/bin/sh
# Installs what the project needs, builds everything with warnings in our own
# code as errors and runs every test; then runs every test again on a
# processor without AVX (qemu's Nehalem, SSE4.2), which proves that no AVX2
# instruction runs on such a machine. Extra arguments go to CMake's configure
# step. XO_EMULATED_CPU chooses the emulated processor; empty skips that run
# (sanitizer builds do not run under qemu).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
cpu=${XO_EMULATED_CPU-Nehalem}
"$root/scripts/install-deps.sh"
XO_BUILD_DIR=$build "$root/scripts/build.sh" -DXO_WARNINGS_AS_ERRORS=ON "$@"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
if [ -n "$cpu" ]; then
  echo "test.sh: every test again on an emulated $cpu processor"
  XO_TEST_CPU=$cpu ctest --output-on-failure -j "$(nproc)"
fi
