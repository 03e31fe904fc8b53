#!/usr/bin/env bash
# Runs a Windows program under Wine with one persistent wineserver per prefix,
# so a run takes a fraction of a second and Wine's background processes never
# hold the caller's output pipes open.
#
#   scripts/wine-run.sh [--prefix DIR] [--arch win64] PROGRAM.exe [ARGUMENTS...]
#       runs PROGRAM (no input; its output passed on when it ends) with its exit status
#   scripts/wine-run.sh [--prefix DIR] [--arch win64] --start    only create the prefix and start its server
#   scripts/wine-run.sh [--prefix DIR] [--arch win64] --stop     end the prefix's wineserver (by its prefix)
#
# The prefix is DIR, else $WINEPREFIX, else build/windows-i686/wineprefix; it
# is created on first use (32-bit, or 64-bit with --arch win64 for x64
# programs under wine64, without the Mono and Gecko installers). The
# server is started detached with its descriptors closed and stays up until
# --stop; call --stop when done (a CTest cleanup fixture, a trap). The server
# opens the programs' sockets, so it belongs to the network namespace it was
# started in: a run from another namespace (unshare -n) replaces it. WINEDEBUG
# defaults to -all. Programs find DLLs beside themselves or through WINEPATH.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${WINEPREFIX:-$root/build/windows-i686/wineprefix}"
arch=win32
while [ "${1:-}" = "--prefix" ] || [ "${1:-}" = "--arch" ]; do
  [ $# -ge 2 ] || { echo "wine-run: $1 needs a value" >&2; exit 2; }
  case "$1" in
    --prefix) prefix="$2" ;;
    --arch) arch="$2" ;;
  esac
  shift 2
done
[ $# -ge 1 ] || { sed -n '2,22s/^# \{0,1\}//p' "$0" >&2; exit 2; }
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

export WINEPREFIX="$prefix"
export WINEARCH="$arch"
case "$arch" in
  win32) wine=wine ;;
  # Debian keeps the 64-bit loader out of PATH.
  win64) wine="$(command -v wine64 || echo /usr/lib/wine/wine64)" ;;
  *) echo "wine-run: --arch is win32 or win64, not $arch" >&2; exit 2 ;;
esac
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs: nothing here needs .NET or the HTML engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# True while a wineserver serves the prefix.
server_up() { wineserver -k0 2>/dev/null; }

wait_for() {
  local i
  for i in $(seq 1 100); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

stop_server() {
  if server_up; then
    wineserver -k 2>/dev/null || true
    wait_for eval '! server_up' || true
  fi
  rm -f "$prefix/.wine-run-server"
}

# In the foreground, so its pid is known; detached, holding none of our descriptors.
launch_server() {
  setsid wineserver -p -f </dev/null >/dev/null 2>&1 9>&- &
  echo $! >"$prefix/.wine-run-server"
  wait_for server_up || { echo "wine-run: wineserver did not start" >&2; exit 1; }
}

start_server() {
  # One caller at a time (ctest -j runs several at once).
  exec 9>"$prefix/.wine-run-lock"
  flock 9
  # The wineserver opens the programs' sockets, so it must live in the
  # caller's network namespace; any other server of the prefix is ended.
  local pid
  pid="$(cat "$prefix/.wine-run-server" 2>/dev/null || true)"
  if [ -z "$pid" ] || ! grep -q wineserver "/proc/$pid/cmdline" 2>/dev/null ||
    [ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] ||
    ! server_up; then
    stop_server
    launch_server
    # Wine's own services start with the first program and outlive it: they
    # start here, detached, so they never hold a caller's pipes. The first
    # start also sets the prefix up.
    local boot=()
    [ -f "$prefix/.wine-run-ready" ] || boot=(--init)
    setsid "$wine" wineboot "${boot[@]}" </dev/null >/dev/null 2>&1 9>&- || true
    if [ ! -f "$prefix/.wine-run-ready" ]; then
      # Windows without a display: the null graphics driver. Wine's desktop
      # process reads it when it starts, so the server starts once more.
      setsid "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        </dev/null >/dev/null 2>&1 9>&- || true
      stop_server
      launch_server
      setsid "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
      touch "$prefix/.wine-run-ready"
    fi
  fi
  flock -u 9
  exec 9>&-
}

case "$1" in
  --stop)
    exec 9>"$prefix/.wine-run-lock"
    flock 9
    stop_server
    exit 0
    ;;
  --start)
    start_server
    exit 0
    ;;
esac

start_server
# A process Wine starts on demand (the desktop for the first window) would
# inherit the program's descriptors and outlive it, so a caller reading its
# output (CTest) would wait for the server's end: the output goes through
# files instead.
out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
"$wine" "$@" </dev/null >"$out" 2>"$err" 9>&- || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
