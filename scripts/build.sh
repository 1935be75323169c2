#!/bin/sh
# Configures and builds the project into build/ (or $XO_BUILD_DIR).
# Extra arguments are passed to CMake's configure step; $XO_BUILD_TARGET
# builds one target instead of everything.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
if [ -n "${XO_BUILD_TARGET:-}" ]; then
  cmake --build "$build" --target "$XO_BUILD_TARGET"
else
  cmake --build "$build"
fi
