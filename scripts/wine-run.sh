#!/usr/bin/env bash
# Runs a Windows program under Wine with one persistent wineserver per prefix,
# so a run takes a fraction of a second and Wine's background processes never
# hold the caller's output pipes open.
#
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGUMENTS...]
#       runs PROGRAM with the caller's descriptors; its exit status is passed on
#   scripts/wine-run.sh [--prefix DIR] --start    only create the prefix and start its server
#   scripts/wine-run.sh [--prefix DIR] --stop     end the prefix's wineserver (by its prefix)
#
# The prefix is DIR, else $WINEPREFIX, else build/windows-i686/wineprefix; it
# is created on first use (32-bit, without the Mono and Gecko installers). The
# server is started detached with its descriptors closed and stays up until
# --stop; call --stop when done (a CTest cleanup fixture, a trap). WINEDEBUG
# defaults to -all. Programs find DLLs beside themselves or through WINEPATH.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${WINEPREFIX:-$root/build/windows-i686/wineprefix}"
if [ "${1:-}" = "--prefix" ]; then
  [ $# -ge 2 ] || { echo "wine-run: --prefix needs a directory" >&2; exit 2; }
  prefix="$2"
  shift 2
fi
[ $# -ge 1 ] || { sed -n '2,18s/^# \{0,1\}//p' "$0" >&2; exit 2; }
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

start_server() {
  # A second server for the same prefix sees the first one and exits at once.
  setsid wineserver -p </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$prefix/.wine-run-ready" ]; then
    # The first start sets the prefix up; its helpers must not inherit our output.
    setsid wine wineboot --init </dev/null >/dev/null 2>&1 || true
    touch "$prefix/.wine-run-ready"
  fi
}

case "$1" in
  --stop)
    wineserver -k 2>/dev/null || true
    exit 0
    ;;
  --start)
    start_server
    exit 0
    ;;
esac

start_server
exec wine "$@"
