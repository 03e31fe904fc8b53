#!/usr/bin/env bash
# The main scenario on a fresh machine: set-up, the 32-bit build, then the
# gateway simulator on loopback and a short round through the library, the
# qlgate tool and the C example. Nothing leaves this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# QLGATE32_DEMO_BUILD names another build directory than the preset's.
build=${QLGATE32_DEMO_BUILD:-build/i386}
echo "== building ($build)"
if [ -z "${QLGATE32_DEMO_BUILD:-}" ]; then
  cmake --preset i386 >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

bin=$build/tools
example=$build/examples/send_and_report
work=$(mktemp -d)
source scripts/lib/sim.sh
trap 'sim_stop; rm -rf "$work"' EXIT

start_sim() { sim_start "$bin/qlgate-sim" --delivery-delay 1500 "$@"; }

step=0
say() {
  step=$((step + 1))
  echo
  echo "== $step. $*"
}

# The gateway's own ports when they are free, else one free port for everything.
port_args=()
if start_sim; then
  sim_url="http://127.0.0.1:5567"
else
  echo "demo: ports 5567/7512 are taken; the simulator takes one free port instead"
  start_sim --port 0 || { cat "$work/sim.log" >&2; echo "demo: the simulator did not start" >&2; exit 1; }
  sim_url=$(sim_listening_url)
  port_args=(--port "${sim_url##*:}")
fi
cat "$work/sim.out"

# The simulator's demo account; its password is a published default, no secret.
export QLGATE_PASSWORD=demo-pass
q() { "$bin/qlgate" --host 127.0.0.1 "${port_args[@]}" --user demo "$@"; }
batch_of() { sed -n 's/.*batch \([0-9][0-9]*\).*/\1/p' | head -n 1; }

if [ ${#port_args[@]} -eq 0 ]; then
  say "connectivity check: which gateway ports answer"
  q check
fi

say "credit balance"
q credits

say "a message to two recipients"
out=$(q send 27820000001,27820000002 "Hello from the qlgate32 demo")
echo "$out"
first=$(echo "$out" | batch_of)

say "what a message would send, without sending it (the password masked)"
q send --dry-run 27820000001 "Grüße from the demo"

say "a message scheduled 3 seconds ahead"
out=$(q send --in 3 27820000003 "This one was scheduled")
echo "$out"
scheduled=$(echo "$out" | batch_of)

say "a batch from a CSV file (the number ending in 999 is the simulator's failing test number)"
cat >"$work/batch.csv" <<'EOF'
msisdn,message
27820000004,"Hi Ann, your order has shipped"
27820000005,"Hi Bob, your order has shipped"
27820000999,"This number always fails"
EOF
cat "$work/batch.csv"
out=$(q batch --sender DEMO "$work/batch.csv")
echo "$out"
batch=$(echo "$out" | batch_of)

say "the account's sender IDs (XML-RPC)"
q senders

say "delivery report of batch $first, asked again until every recipient is final"
q report --wait 20 "$first"

say "delivery report of the scheduled message (batch $scheduled)"
q report --wait 20 "$scheduled"

say "delivery report of the batch (batch $batch): one recipient fails, so the exit code is 7"
status=0
q report --wait 20 "$batch" || status=$?
if [ "$status" -ne 7 ]; then
  echo "demo: the report of batch $batch ended with exit code $status, not 7" >&2
  exit 1
fi

say "the C example, through the shared library: send and follow the report"
"$example" 127.0.0.1 "${port_args[1]:--1}" demo 27820000006 "Hello from C"

say "an inbound message, injected into the simulator"
"$bin/qlgate-sim" inject --sim "$sim_url" 27820000001 "Thanks, got it!"

say "the inbox"
q inbox

say "credit balance again (one credit per part and recipient)"
q credits

say "the simulator's request log (one line per request, never a password)"
cat "$work/sim.log"

sim_stop
echo
echo "demo: every step succeeded; the simulator is stopped"
