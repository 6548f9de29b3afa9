#!/bin/sh
# Runs a test as an ordinary user. The administrator passes every permission
# check, so read-only files and folders behave as a user meets them only for
# someone else. Run by the administrator (as CI is), the test drops to the
# user "nobody" with a home of its own; run by anyone else, the plain test run
# already is this check, and this one skips.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the suite already runs as an ordinary user"
  exit 77
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/as-user.XXXXXX")
mkdir -m 700 "$home/run"
chown -R nobody:nogroup "$home"
status=0
env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@" || status=$?
rm -rf "$home"
exit "$status"
