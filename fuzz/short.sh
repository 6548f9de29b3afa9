#!/bin/sh
# Fuzzes a target for a fixed number of inputs with a fixed seed, starting
# from its seeds (which are only read: new inputs go to a scratch folder), so
# one commit always gives the same verdict. Any crash, leak, timeout or
# sanitizer finding fails, and the input that caused it is kept in the
# scratch folder named in the output.
#   short.sh TARGET RUNS SEED SEED_FOLDERS...
set -eu
target=$1; runs=$2; seed=$3; shift 3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$(basename "$target").XXXXXX")
export QT_QPA_PLATFORM=offscreen
# The same inputs every time: Qt's hashes get a fixed seed, and the fuzzer
# neither learns from compared values (which include heap addresses, so its
# choices would differ from run to run) nor rereads its corpus folder on a
# timer.
export QT_HASH_SEED=0
status=0
"$target" -runs="$runs" -seed="$seed" -use_cmp=0 -reload=0 -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$@" >"$scratch/log" 2>&1 || status=$?
tail -n 12 "$scratch/log"
if [ "$status" -ne 0 ]; then
  echo "finding kept in $scratch"
  exit "$status"
fi
rm -rf "$scratch"
