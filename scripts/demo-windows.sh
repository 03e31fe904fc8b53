#!/usr/bin/env bash
# The Windows scenario: the C example, built for Windows, run under Wine
# against qlgate-sim.exe, the local gateway simulator built for Windows
# (under Wine too), once through each DLL: qlgate32.dll (x86, cdecl),
# qlgate32_stdcall.dll (x86, stdcall) and qlgate64.dll (x64, under wine64).
# The example loads its DLL with LoadLibraryA, sends a message and reads its
# delivery report back. The builds are quiet (their log is shown only when
# one fails). Nothing leaves this machine; run it in a private network
# namespace so the simulator's ports are its own:
#
#   unshare -n bash -c 'ip link set lo up && bash scripts/demo-windows.sh'
#
# qlgate-sim.exe is built from Debian's source packages of cpp-httplib and
# SQLite, which scripts/setup.sh fetches into build/_sources, and a private
# namespace cannot reach: run `bash scripts/setup.sh` once outside one.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
quietly() {
  "$@" >>"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    echo "demo-windows: failed: $*" >&2
    exit 1
  }
}
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
echo "== building qlgate-sim.exe and the three DLLs (log: $work/build.log)"
quietly bash scripts/setup.sh
quietly cmake --preset windows-i686
quietly cmake --build --preset windows-i686 -j "$jobs" --target windows_simulator_exe
for preset in windows-i686 windows-x86_64; do
  quietly cmake --preset "$preset"
  quietly cmake --build --preset "$preset" -j "$jobs" --target qlgate32 send_and_report
done
quietly cmake --build --preset windows-i686 -j "$jobs" --target qlgate32_stdcall \
  send_and_report_stdcall

x86=build/windows-i686
x64=build/windows-x86_64
source scripts/lib/sim.sh
cleanup() {
  sim_stop
  scripts/wine-run.sh --prefix "$x86/wineprefix" --stop
  scripts/wine-run.sh --prefix "$x64/wineprefix" --arch win64 --stop
  rm -rf "$work"
}
trap cleanup EXIT

sim_wine_prefix="$x86/wineprefix"
scripts/wine-run.sh --prefix "$x86/wineprefix" --start
start_sim() { sim_start "$x86/simulator/bin/qlgate-sim.exe" --delivery-delay 1000 "$@"; }

# The gateway's own ports when they are free, else one free port for everything.
port=-1
if ! start_sim; then
  echo "demo-windows: ports 5567/7512 are taken; the simulator takes one free port instead"
  start_sim --port 0 || { cat "$work/sim.log" >&2; exit 1; }
  url=$(sim_listening_url)
  port=${url##*:}
fi
cat "$work/sim.out"

# run_example TITLE PREFIX ARCH PROGRAM DLL: the example through one DLL.
run_example() {
  local title=$1 prefix=$2 arch=$3 program=$4 dll=$5
  echo
  echo "== $title: $(file -b "$dll" | cut -d, -f1)"
  echo "   exports $(objdump -p "$dll" | sed -n 's/^\t\[ *[0-9]*\] \(smsapi_.*\)$/\1/p' | tr '\n' ' ')"
  scripts/wine-run.sh --prefix "$prefix" --arch "$arch" --start
  # The simulator's demo account; its password is a published default, no secret.
  QLGATE_PASSWORD=demo-pass scripts/wine-run.sh --prefix "$prefix" --arch "$arch" "$program" \
    127.0.0.1 "$port" demo 27820000001,27820000002 "Hello from $(basename "$dll")"
}
run_example "qlgate32.dll, __cdecl" "$x86/wineprefix" win32 "$x86/bin/send_and_report.exe" \
  "$x86/bin/qlgate32.dll"
run_example "qlgate32_stdcall.dll, __stdcall" "$x86/wineprefix" win32 \
  "$x86/bin/send_and_report_stdcall.exe" "$x86/bin/qlgate32_stdcall.dll"
run_example "qlgate64.dll, under wine64" "$x64/wineprefix" win64 \
  "$x64/bin/send_and_report.exe" "$x64/bin/qlgate64.dll"

echo
echo "== what the simulator saw"
cat "$work/sim.log"
echo
echo "demo-windows: the Windows example sent a message and read its report back through each DLL"
