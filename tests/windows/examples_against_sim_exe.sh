#!/usr/bin/env bash
# The C example through each DLL, under Wine, against qlgate-sim.exe under
# Wine, as a Windows developer runs them from the ZIP alone: qlgate32.dll and
# qlgate32_stdcall.dll (x86), and qlgate64.dll under wine64 when an x64 build
# is named. Each example sends to two recipients and follows the delivery
# report to its end on the simulator's default ports of a loopback address of
# its own; the simulator's log must show each submission. Each HTTPS option
# of the simulator ends with exit code 2: this build serves HTTP only.
#
#   examples_against_sim_exe.sh [--zip] WORK_DIR SIM_EXE X86_BIN_DIR X86_PREFIX [X64_BIN_DIR X64_PREFIX]
#
# --zip: the unpacked ZIP's folders (zip_alone.sh), which ship no stdcall
# example; the HTTPS options are the build's run's to check.
set -euo pipefail
usage="usage: examples_against_sim_exe.sh [--zip] WORK_DIR SIM_EXE X86_BIN_DIR X86_PREFIX [X64_BIN_DIR X64_PREFIX]"
zip=""
if [ "${1:-}" = "--zip" ]; then
  zip=yes
  shift
fi
[ $# -eq 4 ] || [ $# -eq 6 ] || { echo "$usage" >&2; exit 2; }
work=$1 sim=$2 x86=$3 x86_prefix=$4 x64=${5:-} x64_prefix=${6:-}
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../scripts/wine-run.sh"
host=127.0.8.21  # apart from the suite's other servers
rm -rf "$work"
mkdir -p "$work"

# shellcheck source=../../scripts/lib/sim.sh
source "$here/../../scripts/lib/sim.sh"
sim_wine_prefix="$x86_prefix"
cleanup() {
  sim_stop
  [ -z "$x64" ] || "$wine_run" --prefix "$x64_prefix" --arch win64 --stop
}
trap cleanup EXIT
"$wine_run" --prefix "$x86_prefix" --start
sim_start "$sim" --listen "$host" --delivery-delay 300 || {
  echo "qlgate-sim.exe did not start" >&2
  cat "$work/sim.log" >&2
  exit 1
}

failures=0
# run_example TITLE PREFIX ARCH PROGRAM: the example sends, reads its report to the end.
run_example() {
  local title=$1 prefix=$2 arch=$3 program=$4 status=0
  QLGATE_PASSWORD=demo-pass "$wine_run" --prefix "$prefix" --arch "$arch" "$program" "$host" -1 \
    demo 27820000001,27820000002 "Hello from $title" >"$work/example.out" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "FAILED: the example through $title ended with $status:" >&2
    sed 's/^/    /' "$work/example.out" >&2
    failures=$((failures + 1))
  else
    echo "the example through $title: every recipient reached a final state"
  fi
}
run_example qlgate32.dll "$x86_prefix" win32 "$x86/send_and_report.exe"
[ -n "$zip" ] || run_example qlgate32_stdcall.dll "$x86_prefix" win32 "$x86/send_and_report_stdcall.exe"
if [ -n "$x64" ]; then
  "$wine_run" --prefix "$x64_prefix" --arch win64 --start
  run_example qlgate64.dll "$x64_prefix" win64 "$x64/send_and_report.exe"
fi

# This build serves HTTP only: each HTTPS option ends the start (or the
# inject) with the usage exit code and says so, before anything listens.
https_options=(
  "--tls-port 8443"
  "--cert server.pem --key server.key"
  "--listen $host --port 5599 --callback https://127.0.0.1:9/receipts"
  "inject --sim https://$host:5567 27820000001 Hello"
)
[ -z "$zip" ] || https_options=()
for options in "${https_options[@]}"; do
  status=0
  # shellcheck disable=SC2086 # each entry is a list of words
  (sim_exec "$sim" $options) >"$work/https.out" 2>"$work/https.err" || status=$?
  if [ "$status" != 2 ] || ! grep -q 'this build of qlgate-sim serves HTTP only' "$work/https.err"; then
    echo "FAILED: qlgate-sim.exe $options ended with $status, not 2 with the HTTP-only note:" >&2
    sed 's/^/    /' "$work/https.err" >&2
    failures=$((failures + 1))
  fi
done

# Each example's submission on 5567 and its reports; the simulator logs each request.
examples=2
[ -z "$zip" ] || examples=1
[ -z "$x64" ] || examples=$((examples + 1))
sends=$(grep -c ':5567 .* POST .*send_sms.* -> 200' "$work/sim.log" || true)
if [ "$sends" != "$examples" ]; then
  echo "FAILED: qlgate-sim.exe logged $sends submissions, not $examples:" >&2
  sed 's/^/    /' "$work/sim.log" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "the examples: every check passed against qlgate-sim.exe"
