#!/bin/sh
# Installs what the project needs, builds the program and runs its main job:
# a batch over the image files and folders given as arguments.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${XO_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
XO_BUILD_DIR=$build XO_BUILD_TARGET=tavrik "$root/scripts/build.sh"
# Without a display, Qt's offscreen platform lets the batch run headless.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
fi
exec "$build/app/tavrik" "$@"
