#!/usr/bin/env bash
# The Windows scenario: qlgate32.dll and the C example built for Windows, the
# example run under Wine against the local gateway simulator (a Linux
# program). The example loads the DLL with LoadLibraryA, sends a message and
# reads its delivery report back. Nothing leaves this machine; run it in a
# private network namespace so the simulator's ports are its own:
#
#   unshare -n bash -c 'ip link set lo up && bash scripts/demo-windows.sh'
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
echo "== building the simulator (build/i386) and the DLL (build/windows-i686)"
cmake --preset i386 >/dev/null
cmake --build --preset i386 -j "$jobs" --target qlgate-sim
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs"

win=build/windows-i686
prefix=$win/wineprefix
work=$(mktemp -d)
source scripts/lib/sim.sh
cleanup() {
  sim_stop
  scripts/wine-run.sh --prefix "$prefix" --stop
  rm -rf "$work"
}
trap cleanup EXIT

start_sim() { sim_start build/i386/tools/qlgate-sim --delivery-delay 1000 "$@"; }

# The gateway's own ports when they are free, else one free port for everything.
port=-1
if ! start_sim; then
  echo "demo-windows: ports 5567/7512 are taken; the simulator takes one free port instead"
  start_sim --port 0 || { cat "$work/sim.log" >&2; exit 1; }
  url=$(sim_listening_url)
  port=${url##*:}
fi
cat "$work/sim.out"

echo
echo "== the DLL: $(file -b "$win/bin/qlgate32.dll")"
i686-w64-mingw32-objdump -p "$win/bin/qlgate32.dll" | sed -n 's/^\t\[ *[0-9]*\] \(smsapi_.*\)$/   exports \1/p'

echo
echo "== the example under Wine (Wine's prefix: $prefix)"
scripts/wine-run.sh --prefix "$prefix" --start
# The simulator's demo account; its password is a published default, no secret.
QLGATE_PASSWORD=demo-pass scripts/wine-run.sh --prefix "$prefix" "$win/bin/send_and_report.exe" \
  127.0.0.1 "$port" demo 27820000001,27820000002 "Hello from qlgate32.dll"

echo
echo "== what the simulator saw"
cat "$work/sim.log"
echo
echo "demo-windows: the Windows example sent a message and read its report back"
