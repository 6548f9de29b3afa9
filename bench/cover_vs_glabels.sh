#!/bin/bash
# Printing a DVD cover carrying a 6000 x 4000 photograph to PDF: Cubrix's
# cover printer (bench/cover_pdf: load through the picture registry, print at
# 600 dpi) against Debian's glabels-3-batch on an equal label (one
# 27.6 x 18.4 cm rectangle on landscape A4 holding the same photograph
# stretched over it, edged by a hairline box), each as a whole process.
#
#   bench/cover_vs_glabels.sh BUILD_DIR [PHOTO.jpg]
#
# Without a photograph it uses (and makes once) BUILD_DIR/bench-data/
# photo-420.jpg, as bench/cover_pdf.sh does. Times with hyperfine (median
# wall time and mean CPU time) and prints the PDFs' sizes; the last line is
# "summary key=value ..." for bench/figures.sh.
set -euo pipefail
build=${1:?build dir}
photo=${2:-}
bin="$build/bin/cover_pdf"
convert=/usr/bin/convert
[ -x "$bin" ] || { echo "no $bin: build the cover_pdf target first" >&2; exit 2; }
command -v glabels-3-batch >/dev/null || { echo "glabels-3-batch is not installed (apt-get install glabels)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

if [ -z "$photo" ]; then
  data="$build/bench-data"; mkdir -p "$data"; photo="$data/photo-420.jpg"
  if [ ! -s "$photo" ]; then
    [ -x "$convert" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
    echo "making $photo (about a minute)..." >&2
    "$convert" -seed 1 -size 6000x4000 plasma:fractal -blur 0x1.5 -attenuate 0.3 +noise Gaussian -depth 8 "$tmp/photo.ppm"
    "$convert" "$tmp/photo.ppm" -sampling-factor 2x2 -quality 90 "$photo.tmp.jpg"
    mv "$photo.tmp.jpg" "$photo"; rm -f "$tmp/photo.ppm"
  fi
fi
photo=$(realpath "$photo")

# The label: a user template embedded in the document.
python3 - "$photo" "$tmp/cover.glabels" <<'EOF'
import sys
from xml.sax.saxutils import quoteattr
photo, out = sys.argv[1], sys.argv[2]
identity = 'a0="1" a1="0" a2="0" a3="1" a4="0" a5="0"'
open(out, "w").write(f'''<?xml version="1.0"?>
<Glabels-document xmlns="http://glabels.org/xmlns/3.0/">
  <Template brand="Bench" part="DVD" size="Other" width="29.7cm" height="21cm" description="DVD cover">
    <Meta category="media"/>
    <Label-rectangle id="0" width="27.6cm" height="18.4cm" round="0pt" x_waste="0pt" y_waste="0pt">
      <Markup-margin size="0pt"/>
      <Layout nx="1" ny="1" x0="1cm" y0="1cm" dx="27.6cm" dy="18.4cm"/>
    </Label-rectangle>
  </Template>
  <Objects id="0" rotate="False">
    <Object-image x="0cm" y="0cm" w="27.6cm" h="18.4cm" lock_aspect_ratio="False" src={quoteattr(photo)} {identity}/>
    <Object-box x="0cm" y="0cm" w="27.6cm" h="18.4cm" lock_aspect_ratio="False" line_width="0.12pt"
                line_color="0x000000ff" fill_color="0x00000000" {identity}/>
  </Objects>
</Glabels-document>
''')
EOF

json="$tmp/hyperfine.json"
hyperfine -N --warmup 1 --runs 7 --export-json "$json" \
  "$bin $photo $tmp/cubrix.pdf" \
  "glabels-3-batch -o $tmp/glabels.pdf $tmp/cover.glabels" >&2

python3 - "$json" "$photo" "$tmp/cubrix.pdf" "$tmp/glabels.pdf" <<'EOF'
import json, os, sys
r = json.load(open(sys.argv[1]))["results"]
photo, ours_pdf, their_pdf = sys.argv[2:5]
ours, theirs = r[0], r[1]
cpu = lambda x: x["user"] + x["system"]
size = os.path.getsize
print("| | Cubrix (cover_pdf) | glabels-3-batch | ratio |")
print("|---|---|---|---|")
print(f"| median wall time (s) | {ours['median']:.3f} | {theirs['median']:.3f} | {ours['median'] / theirs['median']:.2f} |")
print(f"| mean CPU time (s) | {cpu(ours):.3f} | {cpu(theirs):.3f} | {cpu(ours) / cpu(theirs):.2f} |")
print(f"| PDF size (bytes; photograph {size(photo)}) | {size(ours_pdf)} | {size(their_pdf)} | {size(ours_pdf) / size(their_pdf):.3f} |")
print(f"summary wall_s={ours['median']:.3f} peer_wall_s={theirs['median']:.3f} "
      f"pdf_bytes={size(ours_pdf)} peer_pdf_bytes={size(their_pdf)} photo_bytes={size(photo)}")
EOF
