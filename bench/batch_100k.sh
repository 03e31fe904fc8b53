#!/usr/bin/env bash
# A batch of 100,000 CSV rows through qlgate to qlgate-sim, and its delivery
# report read back: wall time and peak memory of each step. A benchmark, not
# a test; it starts the simulator on a free loopback port (run it inside
# `unshare -n` when other programs share the machine's ports).
#
#   bash bench/batch_100k.sh [BUILD_DIR] [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/i386}
rows=${2:-100000}
bin=$build/tools
work=$(mktemp -d)
source scripts/lib/sim.sh
trap 'sim_stop; rm -rf "$work"' EXIT

for tool in "$bin/qlgate" "$bin/qlgate-sim"; do
  [ -x "$tool" ] || { echo "bench: $tool is missing; build first" >&2; exit 1; }
done

echo "msisdn,message" >"$work/batch.csv"
# Numbers end in 0: the simulator fails those ending in 999 and keeps 998 unknown.
awk -v n="$rows" 'BEGIN { for (i = 1; i <= n; i++) printf "278%08d0,Order %d has shipped, thank you\n", i, i }' \
  >>"$work/batch.csv"

printf 'bench:bench-pass:%d\n' $((rows * 2)) >"$work/accounts"
sim_start "$bin/qlgate-sim" --port 0 --accounts-file "$work/accounts" --delivery-delay 200 --quiet ||
  { cat "$work/sim.log" >&2; echo "bench: the simulator did not start" >&2; exit 1; }
url=$(sim_listening_url)
port=${url##*:}

export QLGATE_PASSWORD=bench-pass
qlgate=("$bin/qlgate" --host 127.0.0.1 --port "$port" --user bench)

# Wall seconds and peak resident kilobytes of one qlgate run.
measure() {
  local name=$1
  shift
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/$name.out"; then
    echo "bench: $name failed: $(head -c 300 "$work/$name.out") ... $(tail -c 300 "$work/$name.out")" >&2
    exit 1
  fi
  read -r seconds kilobytes <"$work/time"
  printf '%-8s %8s s %8s KiB peak\n' "$name" "$seconds" "$kilobytes"
}

echo "rows: $rows ($(wc -c <"$work/batch.csv") bytes of CSV)"
measure batch "${qlgate[@]}" --json batch "$work/batch.csv"
batch=$(sed -n 's/.*"batch_id":\([0-9]*\).*/\1/p' "$work/batch.out")
[ -n "$batch" ] || { cat "$work/batch.out" >&2; exit 1; }
measure report "${qlgate[@]}" --json report --wait 120 --interval 1000 "$batch"
grep -q '"pending":0' "$work/report.out" || { head -c 400 "$work/report.out" >&2; exit 1; }
recipients=$(grep -o '"msisdn":' "$work/report.out" | wc -l)
[ "$recipients" -eq "$rows" ] || { echo "bench: $recipients recipients in the report" >&2; exit 1; }
echo "report: $recipients recipients, all final"
echo "simulator peak: $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$sim_pid/status")"
