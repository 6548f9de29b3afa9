#!/bin/bash
# The README's figures in one run on one machine: installs the benchmarks'
# packages, builds, runs every benchmark and prints each one's own table,
# then a summary of ratios against the peers.
#
#   bench/figures.sh [BUILD_DIR]      (default: build-bench)
#
# One photograph serves every figure: a 6000 x 4000 photo-like JPEG at
# quality 90 with camera-style 2x2 chroma subsampling, made once with
# ImageMagick into BUILD_DIR/bench-data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build-bench}")
"$root/scripts/deps.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target cubrix cubrix_webpanel picture2png cover_pdf minimal_qt firstpaint preview_bench \
  slots_memory profiled_jpeg job_pdf >/dev/null
bench="$root/bench"
log=$(mktemp); trap 'rm -f "$log"' EXIT

# The photograph, made as bench/cover_vs_glabels.sh makes it.
photo="$build/bench-data/photo-420.jpg"
echo "## Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
section() { echo "## $1"; echo; }
run() { "$@" 2>/dev/null | tee -a "$log"; echo; }

section "Cover to PDF, against glabels-3-batch"
run "$bench/cover_vs_glabels.sh" "$build"
section "Start-up to first paint, against a minimal Qt Widgets program"
run "$bench/startup.sh" "$build" 15
section "Loading the 6000 x 4000 JPEG, against djpeg"
run "$bench/jpeg_vs_djpeg.sh" "$build" "$photo"
echo "Loading alone, inside the process (the picture registry, as a slot loads; 7 runs):"
run env QT_QPA_PLATFORM=offscreen "$build/bin/cover_pdf" "$photo" "$(dirname "$log")/cover-$$.pdf" --runs 7
echo "The same photograph with an Adobe RGB profile embedded, converted to sRGB while loading (7 runs):"
adobe="$build/bench-data/photo-420-adobe-rgb.jpg"
"$build/bin/profiled_jpeg" "$photo" "$adobe"
env QT_QPA_PLATFORM=offscreen "$build/bin/cover_pdf" "$adobe" "$(dirname "$log")/cover-$$.pdf" --runs 7 2>/dev/null |
  sed 's/^median /adobe-rgb median /' | tee -a "$log"; echo
rm -f "$(dirname "$log")/cover-$$.pdf"
section "Preview (DVD tab, the photograph)"
run "$build/bin/preview_bench" --runs 5 --repaints 100
section "Peak memory, five slots holding the photograph"
run "$build/bin/slots_memory" "$photo"
section "What print jobs carry"
run "$bench/job_pdf.sh" "$build"

section "Summary"
python3 - "$log" <<'EOF'
import sys
lines = open(sys.argv[1]).read().splitlines()
summaries = [dict(kv.split("=") for kv in l.split()[1:]) for l in lines if l.startswith("summary ")]
jobs = {j["name"]: j for j in (dict(kv.split("=") for kv in l.split()[1:]) for l in lines if l.startswith("jobs "))}
cover, startup, jpeg = summaries
def pairs(prefix):
    line = next(l for l in lines if l.startswith(prefix))
    return dict(p.split("=") for p in line.split() if "=" in p)
preview = pairs("median preview_to_shown_ms=")
inproc = pairs("median load_ms=")
adobe = pairs("adobe-rgb median load_ms=")
memory = pairs("base_rss_mb=")
f = float
print("| figure | Cubrix | peer or floor | ratio |")
print("|---|---|---|---|")
print(f"| start to first paint of the main window | {f(startup['ms']):.0f} ms | minimal Qt Widgets program {f(startup['peer_ms']):.0f} ms | {f(startup['ms']) / f(startup['peer_ms']):.2f} |")
print(f"| 6000 x 4000 JPEG, loaded and written out by picture2png (wall) | {f(jpeg['wall_s']):.3f} s | djpeg {f(jpeg['peer_wall_s']):.3f} s | {f(jpeg['wall_s']) / f(jpeg['peer_wall_s']):.2f} |")
print(f"| the same (CPU) | {f(jpeg['cpu_s']):.3f} s | djpeg {f(jpeg['peer_cpu_s']):.3f} s | {f(jpeg['cpu_s']) / f(jpeg['peer_cpu_s']):.2f} |")
print(f"| loading it inside the process (wall) | {f(inproc['load_ms']) / 1000:.3f} s | djpeg's whole run {f(jpeg['peer_wall_s']):.3f} s | {f(inproc['load_ms']) / 1000 / f(jpeg['peer_wall_s']):.2f} |")
print(f"| the same JPEG with an Adobe RGB profile, converted to sRGB while loading (wall) | {f(adobe['load_ms']) / 1000:.3f} s | without the profile {f(inproc['load_ms']) / 1000:.3f} s | {f(adobe['load_ms']) / f(inproc['load_ms']):.2f} |")
print(f"| picture2png's peak memory | {f(jpeg['peak_mb']):.0f} MB | decoded picture {f(jpeg['decoded_mb']):.0f} MB | {f(jpeg['peak_mb']) / f(jpeg['decoded_mb']):.2f} |")
print(f"| DVD cover with the photograph to PDF (time) | {f(cover['wall_s']):.2f} s | glabels-3-batch {f(cover['peer_wall_s']):.2f} s | {f(cover['wall_s']) / f(cover['peer_wall_s']):.2f} |")
print(f"| the same (PDF size) | {int(cover['pdf_bytes']) / 1e6:.1f} MB | glabels-3-batch {int(cover['peer_pdf_bytes']) / 1e6:.1f} MB | {int(cover['pdf_bytes']) / int(cover['peer_pdf_bytes']):.3f} |")
print(f"| preview repaint at fit scale (median) | {f(preview['repaint_ms']):.3f} ms | | |")
print(f"| preview repaint after a resize (median) | {f(preview['relayout_repaint_ms']):.1f} ms | | |")
print(f"| Preview command to the window shown | {f(preview['preview_to_shown_ms']):.0f} ms | | |")
print(f"| peak memory, five slots with 24-megapixel pictures | {f(memory['printed_peak_mb']):.0f} MB | five decoded pictures {f(memory['floor_mb']):.0f} MB | {f(memory['printed_ratio']):.2f} |")
print(f"| the same, above the empty program ({f(memory['base_rss_mb']):.0f} MB) | {f(memory['printed_peak_mb']) - f(memory['base_rss_mb']):.0f} MB | {f(memory['floor_mb']):.0f} MB | {f(memory['printed_above_base_ratio']):.2f} |")
print()
print("| what a job carries | job / file | embedded | as the file | job | memory the job adds |")
print("|---|---|---|---|---|---|")
for name, j in jobs.items():
    print(f"| {name.replace('_', ' ')} | {f(j['ratio']):.3f} | {j['size']} {j['enc']}, {j['xppi']} x {j['yppi']} ppi | {j['same']} | {f(j['job_s']):.3f} s | {f(j['added_mb']):.1f} MB |")
EOF
