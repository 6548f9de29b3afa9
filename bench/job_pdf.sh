#!/bin/bash
# What print jobs carry: pictures printed as the program prints them (to a
# PDF file), each job's size beside its picture file's, the pictures as the
# job embeds them (pdfimages -list: pixels, pixels per inch, compression),
# whether they are the file's own (JPEG data byte for byte, or PNG pixels
# pixel for pixel: pdfimages -all against the file), the job's time and the
# memory it adds above the loaded program (the median time of 5 runs, the
# largest memory).
#
#   bench/job_pdf.sh BUILD_DIR
#
# The pictures are made once into BUILD_DIR/bench-data by job_pdf itself: a
# photograph-like picture of 6000 x 4000 and one of 12000 x 8000, as JPEG
# at quality 90 with 2x2 chroma (cjpeg, as cameras store them), and a
# line-art PNG of 1600 x 1200. Build the job_pdf target first.
set -euo pipefail
build=${1:?build dir}
bin="$build/bin/job_pdf"
compare=/usr/bin/compare # ImageMagick's, not a stand-in earlier on PATH
[ -x "$bin" ] || { echo "no $bin: build the job_pdf target first" >&2; exit 2; }
for tool in cjpeg pdfimages "$compare"; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh bench)" >&2; exit 2; }
done
export QT_QPA_PLATFORM=offscreen
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
data="$build/bench-data"; mkdir -p "$data"

# photo W H: a photograph-like JPEG of W x H pixels, made once.
photo() {
  local jpg="$data/job-photo-$1x$2.jpg"
  if [ ! -s "$jpg" ]; then
    "$bin" --photo "$1x$2" "$tmp/photo.ppm"
    cjpeg -quality 90 -sample 2x2 -outfile "$jpg" "$tmp/photo.ppm"
    rm -f "$tmp/photo.ppm"
  fi
  echo "$jpg"
}
photo=$(photo 6000 4000)
large=$(photo 12000 8000)
art="$data/line-art.png"
[ -s "$art" ] || "$bin" --line-art "$art"

echo "| job | picture | file bytes | job bytes | job / file | embedded | x ppi | y ppi | as the file | job (s) | memory added (MB) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
row() { # name picture face
  local name=$1 picture=$2 face=$3 pdf="$tmp/$1.pdf"
  line=$("$bin" "$picture" "$pdf" --face "$face" --runs 5 2>/dev/null | grep '^median')
  list=$(pdfimages -list "$pdf" | awk 'NR == 3 { print $4 "x" $5, $9, $13, $14 }')
  rm -rf "$tmp/out"; mkdir "$tmp/out"; pdfimages -all "$pdf" "$tmp/out/img"
  extracted=$(ls "$tmp/out"/* | head -1)
  same=no
  case "$picture" in
    *.jpg) cmp -s "$extracted" "$picture" && same="bytes" ;;
    *.png) [ "$("$compare" -metric AE "$extracted" "$picture" null: 2>&1 || true)" = 0 ] && same="pixels" ;;
  esac
  python3 - "$name" "$picture" "$line" "$list" "$same" "$tmp/jobs" <<'EOF'
import os, sys
name, picture, line, listing, same, jobs = sys.argv[1:]
v = dict(kv.split('=') for kv in line.split()[1:])
size, enc, xppi, yppi = listing.split()
ratio = int(v['job_bytes']) / int(v['file_bytes'])
print(f"| {name} | {os.path.basename(picture)} | {v['file_bytes']} | {v['job_bytes']} | {ratio:.3f} | {size} {enc} | "
      f"{xppi} | {yppi} | {same} | {float(v['job_ms']) / 1000:.3f} | {float(v['added_mb']):.1f} |")
with open(jobs, "a") as out:
    print(f"jobs name={name.replace(' ', '_')} job_s={float(v['job_ms']) / 1000:.3f} added_mb={v['added_mb']} "
          f"job_bytes={v['job_bytes']} file_bytes={v['file_bytes']} ratio={ratio:.4f} size={size} enc={enc} "
          f"xppi={xppi} yppi={yppi} same={same}", file=out)
EOF
}
row "24 MP JPEG, DVD wrap" "$photo" dvd
row "24 MP JPEG, CD front" "$photo" cd
row "96 MP JPEG, DVD wrap" "$large" dvd
row "line-art PNG, CD front" "$art" cd
echo
cat "$tmp/jobs"
