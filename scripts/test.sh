#!/bin/sh
# Installs what the project needs, builds everything and runs every test.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
XO_BUILD_DIR=$build "$root/scripts/build.sh" "$@"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
