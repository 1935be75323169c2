#!/bin/sh
# Runs a test program on a private X server with Qt's xcb platform. Exits 77
# (CTest's "skipped") when xvfb-run is not installed.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not found: test skipped"
  exit 77
fi
exec xvfb-run -a -s "-screen 0 800x600x24" env QT_QPA_PLATFORM=xcb "$@"
