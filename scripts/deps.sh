#!/bin/bash
# Installs the Debian packages Cubrix needs: `deps.sh run` for building and
# running the program, `deps.sh test` for the whole test suite as well,
# `deps.sh bench` for the benchmarks too.
# Idempotent, and quiet when everything is already there.
set -euo pipefail

RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6 qt6-translations-l10n
  qt6-webengine-dev libgl-dev
  fonts-liberation2 fonts-wine fonts-symbola zlib1g-dev libjpeg-dev libtiff-dev liblcms2-dev
  libcups2-dev
)
# For the benchmarks under bench/ (scripts/deps.sh bench).
BENCH_PACKAGES=(
  imagemagick hyperfine libjpeg-turbo-progs time glabels
)
TEST_PACKAGES=(
  xvfb xauth xdotool
  cups cups-client printer-driver-cups-pdf poppler-utils ghostscript
  clang libclang-rt-14-dev
  liblcms2-utils
)

packages=("${RUN_PACKAGES[@]}")
case "${1:-run}" in
  test) packages+=("${TEST_PACKAGES[@]}") ;;
  bench) packages+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
