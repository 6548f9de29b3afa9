#!/bin/bash
# The Debian package as a user meets it, built by scripts/package into
# out/package/:
#
#  1. its desktop entry, AppStream metadata and icons, checked with
#     desktop-file-validate and appstreamcli; the version in the changelog,
#     in CMakeLists.txt and in the metadata's newest release agree;
#  2. lintian finds no error and no warning (those the README argues for are
#     in debian/*lintian-overrides);
#  3. as the administrator: apt-get installs it; the program and its plugin
#     pass hardening-check; cubrix is on the PATH and starts as a user made
#     here, and every file it and its web engine load belongs to a package
#     that installing cubrix pulls in; the end-to-end scenario runs once more
#     against /usr/bin/cubrix as that user, whose settings go to its own
#     ~/.config/cubrix/Config.dat; apt-get removes the package, and nothing of
#     it is left.
#
# Without the administrator's rights part 3 is skipped, saying why (the
# hardening is then checked on the package's files).
#
#   tests/package/test_package.sh [BUILD_DIR]   (BUILD_DIR holds bin/tst_scenario; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build}")
out=$root/out/package
arch=$(dpkg --print-architecture)
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
deb=$out/cubrix_${version}_$arch.deb
changes=$out/cubrix_${version}_$arch.changes

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }
[ -f "$deb" ] && [ -f "$changes" ] || fail "no package $deb: run scripts/package first"

work=$(mktemp -d)
user=
installed=
program_group=
xvfb=
cleanup() {
  [ -z "$program_group" ] || kill -KILL -- "-$program_group" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  [ -z "$installed" ] || DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq cubrix >/dev/null 2>&1 || true
  [ -z "$user" ] || userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
step "desktop entry, AppStream metadata, icons and versions"
dpkg-deb -x "$deb" "$work/root"
metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml')
[ "$(echo "$metainfo" | wc -l)" -eq 1 ] || fail "not one metainfo file: $metainfo"
id=$(basename "$metainfo" .metainfo.xml)
desktop-file-validate "$work/root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree"
python3 - "$work/root/usr/share/icons/hicolor" <<'PY' || fail "hicolor icons"
import struct, sys, os
theme = sys.argv[1]
assert os.path.isfile(f"{theme}/scalable/apps/cubrix.svg"), "no scalable icon"
for size in (16, 32, 48, 64, 128, 256):
    with open(f"{theme}/{size}x{size}/apps/cubrix.png", "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{size}: not a PNG"
    assert struct.unpack(">II", head[16:24]) == (size, size), f"{size}: wrong size"
PY
cmake_version=$(sed -n 's/^project(Cubrix VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
release=$(python3 -c 'import sys, xml.etree.ElementTree as E
r = E.parse(sys.argv[1]).getroot().find("releases")[0]
print(r.get("version"), r.get("date"))' "$metainfo")
changelog_date=$(date -u -d "$(dpkg-parsechangelog -l "$root/debian/changelog" -S Date)" +%F)
[ "$release" = "$version $changelog_date" ] && [ "$cmake_version" = "$version" ] ||
  fail "versions disagree: changelog $version of $changelog_date, CMakeLists.txt $cmake_version, metainfo $release"

# ---------------------------------------------------------------------------
step "lintian"
lintian --fail-on error,warning --display-level '>=warning' "$changes" || fail "lintian"

# ---------------------------------------------------------------------------
# hardening-check on the program and its plugin: PIE, stack protector,
# fortify, read-only relocations and immediate binding, the distribution's
# build flags. Its control-flow check is left out: Debian 12's C library start
# files carry no CET marking, so no program of the system passes it (not even
# /usr/bin/ls). The plugin calls no C library function that fortify can
# check (its one, memmove, with sizes the compiler cannot know), so
# hardening-check cannot see fortify in it; that it was compiled with it, the
# package's build log shows.
hardening() {
  local program=$1 plugin=$2
  hardening-check --nocfprotection "$program" || fail "hardening-check $program"
  hardening-check --nocfprotection --nofortify "$plugin" || fail "hardening-check $plugin"
  grep -Eq -- '-D_FORTIFY_SOURCE=[23] .* -c [^ ]*/webpanel/WebPanelPlugin\.cpp' "$out/build.log" ||
    fail "the plugin was not compiled with _FORTIFY_SOURCE ($out/build.log)"
}
if [ "$(id -u)" -ne 0 ]; then
  hardening "$work/root/usr/bin/cubrix" "$work/root/usr/lib/cubrix/cubrix_webpanel.so"
  echo "SKIP: installing the package needs the administrator (this runs as uid $(id -u))"
  exit 0
fi
if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' cubrix 2>/dev/null)" = "ii " ]; then
  hardening "$work/root/usr/bin/cubrix" "$work/root/usr/lib/cubrix/cubrix_webpanel.so"
  echo "SKIP: cubrix is installed on this machine already; the test would replace it and then remove it"
  exit 0
fi

step "apt-get install $(basename "$deb")"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "apt-get install"; }
[ "$(dpkg-query -W -f='${db:Status-Abbrev}' cubrix)" = "ii " ] || fail "cubrix is not installed"
dpkg -L cubrix >"$work/files"
hardening /usr/bin/cubrix /usr/lib/cubrix/cubrix_webpanel.so

# A user of the test's own, and its home, configuration and runtime folders.
user=cubrix-test-$$
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin --user-group "$user"
home=$work/home
mkdir -p "$home/.config" "$home/.local/share" "$home/.cache" "$work/runtime"
chmod 0700 "$work/runtime"
chown -R "$user:" "$home" "$work/runtime"
chmod 0755 "$work"

step "cubrix on the PATH, started as $user: what it loads comes with the package"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(cat "$work/display")
setsid setpriv --reuid="$user" --regid="$user" --init-groups \
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER="$user" LOGNAME="$user" \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  QTWEBENGINE_CHROMIUM_FLAGS=--proxy-server=127.0.0.1:9 sh -c 'cd && exec cubrix' >"$work/cubrix.log" 2>&1 &
program_group=$!
# Up, with its news panel's web engine (a helper process) running.
for _ in $(seq 300); do
  pgrep -g "$program_group" -f QtWebEngineProcess >/dev/null && break
  kill -0 "$program_group" 2>/dev/null || { cat "$work/cubrix.log"; fail "cubrix did not start"; }
  sleep 0.1
done
sleep 3
[ "$(readlink "/proc/$program_group/exe")" = /usr/bin/cubrix ] || fail "cubrix on the PATH is not /usr/bin/cubrix"
for pid in $(pgrep -g "$program_group"); do
  awk '$6 ~ /^\// { print $6 }' "/proc/$pid/maps" 2>/dev/null || true
done | sort -u >"$work/loaded"
kill -KILL -- "-$program_group"
wait "$program_group" 2>/dev/null || true
program_group=
grep -q /usr/lib/cubrix/cubrix_webpanel.so "$work/loaded" || fail "the news panel's plugin was not loaded"
# The packages installing cubrix pulls in (what they depend on and recommend,
# as apt installs them) and those every Debian system has (essential or
# required), against the packages the loaded files belong to.
{
  apt-cache depends --recurse --installed --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances cubrix |
    grep -v '^ ' | tr -d '<>' | sed 's/:.*//'
  dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
} | sort -u >"$work/pulled"
missing=()
while IFS= read -r file; do
  # (dpkg may know a library by its path before /usr was merged.)
  owner=$( (dpkg-query -S "$file" || dpkg-query -S "${file#/usr}") 2>/dev/null | head -n 1 | sed 's/[:,].*//') || true
  [ -z "$owner" ] || grep -qx "$owner" "$work/pulled" || missing+=("$file ($owner)")
done <"$work/loaded"
[ ${#missing[@]} -eq 0 ] || fail "loaded from packages cubrix does not pull in: ${missing[*]}"
kill "$xvfb" && xvfb=

step "the end-to-end scenario against /usr/bin/cubrix as $user"
CUBRIX_E2E_PROGRAM=/usr/bin/cubrix CUBRIX_E2E_USER="$user" CUBRIX_REQUIRE_CUPS=1 "$build/bin/tst_scenario" ||
  fail "the end-to-end scenario"

step "apt-get remove cubrix"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq cubrix >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "apt-get remove"; }
installed=
status=$(dpkg-query -W -f='${db:Status-Abbrev}' cubrix 2>/dev/null || true)
case "$status" in "" | "un " | "pn ") ;; *) fail "after removal dpkg still has cubrix as \"$status\"" ;; esac
left=()
while IFS= read -r path; do
  if [ -d "$path" ]; then
    case "$path" in *cubrix*) left+=("$path") ;; esac
  elif [ -e "$path" ] || [ -L "$path" ]; then
    left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "PASS: the package installs, runs as a user and removes cleanly"
