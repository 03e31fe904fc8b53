#!/usr/bin/env bash
# Builds the probe and runs it under Wine against the challenge proxy in each
# of its modes, in a network namespace of its own (and a prefix of its own
# under build/probe), printing what the probe did and what the proxy saw.
#
#   tests/windows/probe/run.sh SIZE [piece=BYTES] [requests=N] [drain] [preset] [whole] [-- MODES...]
set -euo pipefail
. "$(dirname "$0")/prelude.sh"

args=()
modes=(keep close early-keep early-close)
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; modes=("$@"); break; fi
  args+=("$1"); shift
done
[ ${#args[@]} -ge 1 ] || args=(4000000)

trap '"$root/scripts/wine-run.sh" --stop' EXIT
port=18407
for mode in "${modes[@]}"; do
  echo "=================== proxy mode: $mode, probe: ${args[*]}"
  python3 -u "$here/challenge_proxy.py" "$port" "$mode" >"$out/proxy-$mode.log" 2>&1 &
  proxy=$!
  sleep 0.3
  status=0
  timeout "${PROBE_TIMEOUT:-90}" "$root/scripts/wine-run.sh" "$out/stream_post.exe" "$port" "${args[@]}" || status=$?
  echo "(probe exit $status)"
  sleep 0.3
  kill "$proxy" 2>/dev/null || true
  wait "$proxy" 2>/dev/null || true
  echo "--- proxy saw:"
  cat "$out/proxy-$mode.log"
  port=$((port + 1))
done
