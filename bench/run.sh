#!/usr/bin/env bash
# Builds and runs the side-by-side benchmarks in a private network namespace
# (they start their own servers on 127.0.0.2 and relays on 127.0.0.1, port
# 443 on both). Arguments pick groups: http https repeat rtt first batch
# encode (none: all). Never part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset i386 >/dev/null
cmake --build --preset i386 -j 4 --target bench_side_by_side delay_relay >/dev/null
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs, $(date -u '+%F %H:%M') UTC" >&2
unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' build/i386/bench/bench_side_by_side "$@"
