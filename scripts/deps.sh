#!/bin/bash
# Installs the Debian packages Cubrix needs: `deps.sh run` for building and
# running the program, `deps.sh package` for building its Debian package,
# `deps.sh test` for the whole test suite (the package's tests included),
# `deps.sh bench` for the benchmarks too.
# Idempotent, and quiet when everything is already there.
set -euo pipefail

RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6svg6 qt6-translations-l10n
  qt6-declarative-dev libgl-dev qml6-module-qtwebengine
  fonts-liberation2 fonts-wine fonts-symbola zlib1g-dev libjpeg-dev libpng-dev libtiff-dev liblcms2-dev
  libcups2-dev libqpdf-dev
)
# For the benchmarks under bench/ (scripts/deps.sh bench).
BENCH_PACKAGES=(
  imagemagick hyperfine libjpeg-turbo-progs time glabels
)
# For building the Debian package and checking it (scripts/package, the
# package test); installed without their recommendations.
PACKAGE_PACKAGES=(
  build-essential dpkg-dev debhelper devscripts lintian desktop-file-utils appstream
)
TEST_PACKAGES=(
  xvfb xauth xdotool
  cups cups-client printer-driver-cups-pdf poppler-utils ghostscript
  clang libclang-rt-14-dev
  liblcms2-utils
)

packages=("${RUN_PACKAGES[@]}")
tools=()
case "${1:-run}" in
  package) tools=("${PACKAGE_PACKAGES[@]}") ;;
  test) packages+=("${TEST_PACKAGES[@]}"); tools=("${PACKAGE_PACKAGES[@]}") ;;
  bench) packages+=("${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
esac

missing() {
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || echo "$p"
  done
}
mapfile -t packages < <(missing "${packages[@]}")
mapfile -t tools < <(missing "${tools[@]}")
[ ${#packages[@]} -eq 0 ] && [ ${#tools[@]} -eq 0 ] && exit 0

echo "Installing: ${packages[*]} ${tools[*]}"
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
[ ${#packages[@]} -eq 0 ] || $SUDO apt-get install -y -qq "${packages[@]}" >/dev/null
[ ${#tools[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${tools[@]}" >/dev/null
