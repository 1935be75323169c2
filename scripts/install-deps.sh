#!/bin/sh
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt-get skips what is already there.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qttools5-dev qttools5-dev-tools qttranslations5-l10n
  libqt5x11extras5-dev libxcb1-dev
  libfreeimage-dev libraw-dev liblcms2-dev libpng-dev libtiff-dev libjpeg62-turbo-dev
  libimage-exiftool-perl perl
  fonts-freefont-ttf icc-profiles-free
  xvfb xauth imagemagick libjpeg-turbo-progs
  qemu-user valgrind
  python3 git clang libclang-rt-14-dev clang-format
"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
  echo "install-deps: installing$missing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $missing
else
  echo "install-deps: all packages present"
fi
