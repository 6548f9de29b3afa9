#!/bin/bash
# Builds the program's icon artwork from the Tango icon theme (public domain,
# Debian package tango-icon-theme): the 94-image strip of the shared icon list
# (16 x 16 each, left to right by index) and the single icons of the search
# button and the configuration dialog, each also at 32 x 32 from the theme's
# own drawings of that size (ilIcons@2x.png, <name>@2x.png: what a screen of
# pixel ratio 2 shows); the window icon (cubrix.ico, 16 and 32 pixels); and
# the program's icon in the hicolor theme's layout (hicolor/, installed as it
# is): the theme's own drawings at 16 and 32 pixels, the larger sizes rendered
# from its scalable one with rsvg-convert (Debian package librsvg2-bin). The
# outputs are committed; run this only to change the artwork.
set -euo pipefail
T=/usr/share/icons/Tango
[ -d "$T/16x16" ] || { echo "apt-get install tango-icon-theme" >&2; exit 1; }
cd "$(dirname "$0")"
# Indexes the program uses: 26 edit picture, 57 new, 62 configure, 63 print,
# 64 preview, 79 close. The others are the theme's common actions.
declare -A fixed=(
  [26]=categories/applications-graphics
  [57]=actions/document-new
  [62]=categories/preferences-system
  [63]=actions/document-print
  [64]=actions/document-print-preview
  [79]=actions/process-stop
)
used=" ${fixed[*]} "
fill=()
for f in $(cd "$T/16x16" && ls actions/*.png | sed 's/\.png$//'); do
  case "$used" in *" $f "*) continue;; esac
  fill+=("$f")
done
names=()
k=0
for i in $(seq 0 93); do
  if [ -n "${fixed[$i]:-}" ]; then name=${fixed[$i]}; else name=${fill[$k]}; k=$((k+1)); fi
  names+=("$name")
done
# The strip at each size: 16 pixels in ilIcons.png, 32 in ilIcons@2x.png.
for size in 16 32; do
  files=()
  for name in "${names[@]}"; do files+=("$T/${size}x${size}/$name.png"); done
  out=ilIcons.png
  [ "$size" = 16 ] || out=ilIcons@2x.png
  /usr/bin/convert -background none "${files[@]}" +append -strip "PNG32:$out"
done
/usr/bin/convert -background none "$T/16x16/devices/media-optical.png" "$T/32x32/devices/media-optical.png" \
  cubrix.ico
mkdir -p hicolor/scalable/apps
cp "$T/scalable/devices/media-optical.svg" hicolor/scalable/apps/cubrix.svg
for size in 16 32 48 64 128 256; do
  mkdir -p "hicolor/${size}x${size}/apps"
  if [ -e "$T/${size}x${size}/devices/media-optical.png" ]; then
    cp "$T/${size}x${size}/devices/media-optical.png" "hicolor/${size}x${size}/apps/cubrix.png"
  else
    rsvg-convert -w "$size" -h "$size" "$T/scalable/devices/media-optical.svg" -o "hicolor/${size}x${size}/apps/cubrix.png"
  fi
done
declare -A single=(
  [search]=actions/system-search
  [browse]=actions/document-open
  [folder]=places/folder
  [configuration]=categories/preferences-system
)
for out in "${!single[@]}"; do
  cp "$T/16x16/${single[$out]}.png" "$out.png"
  cp "$T/32x32/${single[$out]}.png" "$out@2x.png"
done
