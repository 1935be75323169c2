#!/bin/sh
# Configures and builds the project into build/ (or $XO_BUILD_DIR).
# Extra arguments are passed to CMake's configure step.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build"
