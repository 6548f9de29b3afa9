#!/bin/bash
# Builds the program's icon artwork from the Tango icon theme (public domain,
# Debian package tango-icon-theme): the 94-image strip of the shared icon list
# (16 x 16 each, left to right by index), the window icon and the search
# button's magnifying glass, and the program's icon in the hicolor theme's
# layout (hicolor/, installed as it is): the theme's own drawings at 16 and 32
# pixels, the larger sizes rendered from its scalable one with rsvg-convert
# (Debian package librsvg2-bin). The outputs are committed; run this only to
# change the artwork.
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
files=()
k=0
for i in $(seq 0 93); do
  if [ -n "${fixed[$i]:-}" ]; then name=${fixed[$i]}; else name=${fill[$k]}; k=$((k+1)); fi
  files+=("$T/16x16/$name.png")
done
/usr/bin/convert -background none "${files[@]}" +append -strip PNG32:ilIcons.png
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
cp "$T/16x16/actions/system-search.png" search.png
cp "$T/16x16/actions/document-open.png" browse.png
cp "$T/16x16/places/folder.png" folder.png
cp "$T/16x16/categories/preferences-system.png" configuration.png
