#!/bin/bash
# Start-up time: from starting the process to the first paint of its main
# window reaching the X server, for Cubrix and for a minimal Qt Widgets
# program (the floor), under Xvfb, RUNS times each, alternating.
#
#   bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build dir}; runs=${2:-15}
probe="$build/bench/libfirstpaint.so"
for f in "$probe" "$build/bin/cubrix" "$build/bin/minimal_qt"; do
  [ -e "$f" ] || { echo "missing $f (build the benchmarks first)" >&2; exit 2; }
done
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
tmp=$(mktemp -d); home=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp" "$home"' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp
python3 - "$probe" "$runs" "$build/bin/cubrix" "$build/bin/minimal_qt" <<'PY'
import os, subprocess, sys, time, statistics, tempfile
probe, runs, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def once(program):
    out = tempfile.mktemp()
    env = dict(os.environ, LD_PRELOAD=probe, FIRSTPAINT_OUT=out)
    t0 = time.monotonic()
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        p.kill(); return None
    try:
        t1 = float(open(out).read()); os.unlink(out)
    except OSError:
        return None
    return t1 - t0
results = {p: [] for p in programs}
for program in programs:
    once(program)  # warm-up
for _ in range(runs):
    for program in programs:
        t = once(program)
        if t is not None:
            results[program].append(t)
med = {p: statistics.median(v) for p, v in results.items() if v}
print("| program | runs | median (ms) | min (ms) | max (ms) |")
print("|---|---|---|---|---|")
for p, v in results.items():
    if v:
        print(f"| {os.path.basename(p)} | {len(v)} | {med[p]*1000:.1f} | {min(v)*1000:.1f} | {max(v)*1000:.1f} |")
a, b = programs
if a in med and b in med:
    print(f"\nratio {os.path.basename(a)} / {os.path.basename(b)}: {med[a]/med[b]:.2f}")
    print(f"summary ms={med[a]*1000:.1f} peer_ms={med[b]*1000:.1f}")
PY
