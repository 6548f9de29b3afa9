#!/bin/bash
# Loading a large JPEG: picture2png against libjpeg-turbo's own djpeg.
#
#   bench/jpeg_vs_djpeg.sh BUILD_DIR [WORK_DIR | PHOTO.jpg]
#
# Given a JPEG, times that one; else makes (once, in WORK_DIR) a 6000 x 4000 baseline JPEG at quality 90 from a
# photo-like synthetic picture (ImageMagick's plasma fractal: smooth colour
# gradients with fine grain, softened a little), then times with hyperfine
#   picture2png FILE /dev/null   (load through the registry, write a PNG)
#   djpeg -outfile /dev/null FILE (decode, write PPM)
# and prints the ratio of the median wall times and of the mean CPU times
# (ours / djpeg; target 1.2 at most). Then measures picture2png's peak
# memory with /usr/bin/time -v against the decoded picture's size
# (6000 x 4000 x 4 bytes; target 1.3 at most).
set -euo pipefail
build=${1:?build dir}
work=${2:-$build/bench-jpeg}
jpg=
if [ -f "$work" ]; then jpg=$work; work=$(dirname "$work"); fi
p2p="$build/bin/picture2png"
convert=/usr/bin/convert # the real ImageMagick, not a stand-in earlier on PATH
[ -x "$p2p" ] || { echo "no $p2p: build the picture2png target first" >&2; exit 2; }
[ -x "$convert" ] || { echo "ImageMagick is not installed (apt-get install imagemagick)" >&2; exit 2; }
command -v djpeg >/dev/null || { echo "djpeg is not installed (apt-get install libjpeg-turbo-progs)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (apt-get install time)" >&2; exit 2; }
export QT_QPA_PLATFORM=offscreen

mkdir -p "$work"
[ -n "$jpg" ] || jpg="$work/photo-6000x4000-q90.jpg"
if [ ! -s "$jpg" ]; then
  echo "making $jpg (takes a while)..." >&2
  "$convert" -size 6000x4000 -seed 1 plasma:fractal -blur 0x1 -interlace none -quality 90 "$jpg.tmp.jpg"
  mv "$jpg.tmp.jpg" "$jpg"
fi

json="$work/hyperfine.json"
hyperfine -N --warmup 2 --runs 15 --export-json "$json" \
  "$p2p $jpg /dev/null" "djpeg -outfile /dev/null $jpg" >&2

peak_kb=$(/usr/bin/time -v "$p2p" "$jpg" /dev/null 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')

dims=$(/usr/bin/identify -format '%w %h' "$jpg")
python3 - "$json" "$peak_kb" $dims <<'EOF'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, theirs = r[0], r[1]
cpu = lambda x: x["user"] + x["system"]
peak = int(sys.argv[2]) * 1024
decoded = int(sys.argv[3]) * int(sys.argv[4]) * 4
print("| | picture2png | djpeg | ratio (target) |")
print("|---|---|---|---|")
print(f"| median wall time (s) | {ours['median']:.3f} | {theirs['median']:.3f} | {ours['median'] / theirs['median']:.2f} (<= 1.2) |")
print(f"| mean CPU time, user + system (s) | {cpu(ours):.3f} | {cpu(theirs):.3f} | {cpu(ours) / cpu(theirs):.2f} |")
print(f"| peak memory (MB) / decoded picture (MB) | {peak / 2**20:.1f} | {decoded / 2**20:.1f} | {peak / decoded:.2f} (<= 1.3) |")
print(f"summary wall_s={ours['median']:.3f} peer_wall_s={theirs['median']:.3f} cpu_s={cpu(ours):.3f} "
      f"peer_cpu_s={cpu(theirs):.3f} peak_mb={peak / 2**20:.1f} decoded_mb={decoded / 2**20:.1f}")
EOF
