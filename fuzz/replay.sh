#!/bin/sh
# Runs a fuzz target once on every input given (no fuzzing); any crash, leak
# or sanitizer finding fails. Each argument is a folder (every file below it)
# or a file pattern such as findings/*.emf.
set -eu
target=$1; shift
files=$(for arg in "$@"; do
  case $arg in
    *'*'*) for f in $arg; do [ -f "$f" ] && echo "$f"; done ;;
    *) [ -d "$arg" ] && find "$arg" -type f ;;
  esac
done | sort)
[ -n "$files" ] || { echo "no seeds"; exit 0; }
export QT_QPA_PLATFORM=offscreen QT_HASH_SEED=0
# shellcheck disable=SC2086
exec "$target" -rss_limit_mb=4096 -timeout=60 $files
