#!/usr/bin/env bash
# Makes what qlgate-sim.exe is built from beside the tree's own code, in
# OUT_DIR, from Debian's source packages (Debian builds neither for
# mingw-w64): cpp-httplib split into httplib.h and httplib.cc by its own
# split.py, as Debian builds its shared library (so that the implementation
# is compiled once), and SQLite's amalgamation (sqlite3.c, sqlite3.h), each
# with Debian's patches applied. apt fetches them with a
# list and a cache of this script's own (the system's lists stay as they
# are) and checks each .dsc against the signed index; each orig tarball is
# checked here against its .dsc's SHA-256. Only the four files are kept, in
# the cache that every build folder reads (cmake/windows-simulator.cmake);
# scripts/setup.sh makes it, and nothing is fetched when it is complete.
#
#   windows-sim-sources.sh [OUT_DIR]    (default: build/_sources in the tree)
set -euo pipefail
[ $# -le 1 ] || { echo "usage: windows-sim-sources.sh [OUT_DIR]" >&2; exit 2; }
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/_sources}
files=(httplib.h httplib.cc sqlite3.h sqlite3.c)
missing=0
for file in "${files[@]}"; do
  [ -f "$out/$file" ] || missing=1
done
[ "$missing" -eq 1 ] || exit 0
suite=bookworm
mkdir -p "$out"
work=$(mktemp -d "$out/.source.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
  >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User="$(id -un)")
echo "windows-sim-sources: fetching cpp-httplib and SQLite from Debian into $out" >&2
apt-get "${apt_options[@]}" -qq --error-on=any update || {
  echo "windows-sim-sources: Debian's mirror cannot be reached: run bash scripts/setup.sh" \
    "where it can (outside a private network namespace)" >&2
  exit 1
}

# unpack PACKAGE: its source tree, patched, in $work/PACKAGE/tree.
unpack() {
  local package=$1 dsc orig expected actual
  mkdir "$work/$package"
  cd "$work/$package"
  apt-get "${apt_options[@]}" -qq source --download-only "$package"
  dsc=$(echo "$package"_*.dsc)
  orig=$(echo "$package"_*.orig.tar.*)
  [ -f "$dsc" ] && [ -f "$orig" ] || { echo "windows-sim-sources: no $package source" >&2; exit 1; }
  # The .dsc's Checksums-Sha256 line for the tarball: " <sha256> <size> <name>".
  expected=$(awk -v name="$orig" '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && $3 == name { print $1 }' "$dsc")
  actual=$(sha256sum "$orig" | cut -d' ' -f1)
  if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
    echo "windows-sim-sources: $orig does not match $dsc's SHA-256" >&2
    exit 1
  fi
  # The .dsc came through apt's signed index; dpkg-source checks its other files.
  dpkg-source -q -x "$dsc" tree >unpack.log 2>&1 || { cat unpack.log >&2; exit 1; }
  cd "$work"
}

unpack cpp-httplib
python3 cpp-httplib/tree/split.py -o "$work/split" >/dev/null
cp split/httplib.h split/httplib.cc "$work/"

unpack sqlite3
# The amalgamation's generators (lemon, mkkeywordhash, the Tcl scripts) run on
# the host; nothing of this build goes into the Windows program but the files.
(cd sqlite3/tree && env -u CC -u CFLAGS -u LDFLAGS ./configure --quiet >configure.log 2>&1 &&
  make -s sqlite3.c >make.log 2>&1) || {
  tail -n 30 sqlite3/tree/configure.log sqlite3/tree/make.log >&2 2>/dev/null || true
  echo "windows-sim-sources: making sqlite3.c failed" >&2
  exit 1
}
cp sqlite3/tree/sqlite3.c sqlite3/tree/sqlite3.h "$work/"
for file in "${files[@]}"; do
  mv "$work/$file" "$out/$file"
done
