#!/bin/bash
# A long fuzzing campaign of one target, outside the test command:
#   fuzz/campaign.sh TARGET MINUTES
# TARGET is a reader's short name (emf, wmf, psd, ...: fuzz_<TARGET> in the
# sanitizer build). The campaign starts from the target's seeds, the shared
# corpus and its past findings, runs on random seeds for the given minutes and
# goes on past each finding. Its corpus stays in build-asan/fuzz-campaign/
# TARGET between campaigns; every crash, leak or timeout it finds is copied
# into fuzz/crashes/TARGET/, where the test command replays it from then on.
# JOBS=N runs N fuzzing processes at once (default 1).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: fuzz/campaign.sh TARGET MINUTES" >&2; exit 2; }
target=$1; minutes=$2
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD:-build-asan}
if [ ! -x "$build/bin/fuzz_$target" ]; then
  scripts/deps.sh test
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCUBRIX_APP=ON -DCUBRIX_FUZZ=ON -DCUBRIX_SANITIZE=ON >/dev/null
fi
cmake --build "$build" --target "fuzz_$target"
binary=$root/$build/bin/fuzz_$target

# The folders the replay test reads for this target.
mapfile -t seeds < <(ctest --test-dir "$build" -R "^fuzz_replay_${target}\$" --show-only=json-v1 |
  python3 -c 'import json,sys; t=json.load(sys.stdin)["tests"]; [print(a) for a in t[0]["command"][2:]] if t else None' |
  while read -r a; do case $a in *'*'*) ;; *) [ -d "$a" ] && echo "$a" ;; esac; done)

work=$root/$build/fuzz-campaign/$target
artifacts=$work/artifacts
mkdir -p "$work/corpus" "$artifacts"
log=$work/campaign-$(date +%Y%m%d-%H%M%S).log
echo "fuzz_$target for $minutes minutes; log in $log"
export QT_QPA_PLATFORM=offscreen
status=0
"$binary" -fork="${JOBS:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time=$((minutes * 60)) -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work/corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
# The last progress line gives the inputs run and the crashes, leaks and
# timeouts seen.
grep -E '^#[0-9]+:' "$log" | tail -n 1 || true

found=0
mkdir -p "fuzz/crashes/$target"
for f in "$artifacts"/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  if [ ! -e "fuzz/crashes/$target/$name" ]; then
    cp "$f" "fuzz/crashes/$target/$name"
    found=$((found + 1))
    echo "new finding: fuzz/crashes/$target/$name"
  fi
done
echo "campaign ended (status $status); $found new finding(s)"
[ "$found" -eq 0 ]
