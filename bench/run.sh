#!/usr/bin/env bash
# Builds and runs the side-by-side benchmarks in a private network namespace
# (they start their own servers on 127.0.0.2 and relays on 127.0.0.1, port
# 443 on both). Arguments pick groups: http https repeat sim rtt first wine
# batch encode (none: all). Never part of the tests. The wine group needs the
# windows-i686 build's DLL (cmake --build --preset windows-i686).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset i386 >/dev/null
cmake --build --preset i386 -j 4 --target bench_side_by_side delay_relay >/dev/null
dll=build/windows-i686/bin/qlgate32.dll
if [ -f "$dll" ] && command -v i686-w64-mingw32-gcc >/dev/null; then
  mkdir -p build/windows-i686/bench
  i686-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -Isrc/interface bench/wine_per_call.c \
    build/windows-i686/lib/libqlgate32.dll.a -o build/windows-i686/bench/wine_per_call.exe
  cp "$dll" build/windows-i686/bench/
  export QLGATE32_WINE_PER_CALL="$PWD/build/windows-i686/bench/wine_per_call.exe"
  export QLGATE32_WINE_RUN="$PWD/scripts/wine-run.sh"
fi
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs, $(date -u '+%F %H:%M') UTC" >&2
unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' build/i386/bench/bench_side_by_side "$@"
