#!/bin/sh
# Fuzzes a target for a short, fixed time, starting from its seeds (which are
# only read: new inputs go to a scratch folder). Any crash, leak, timeout or
# sanitizer finding fails, and the input that caused it is kept in the
# scratch folder named in the output.
set -eu
target=$1; seconds=$2; shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$(basename "$target").XXXXXX")
export QT_QPA_PLATFORM=offscreen
status=0
"$target" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$scratch/" "$scratch" "$@" >"$scratch/log" 2>&1 || status=$?
tail -n 12 "$scratch/log"
if [ "$status" -ne 0 ]; then
  echo "finding kept in $scratch"
  exit "$status"
fi
rm -rf "$scratch"
