#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: set-up, the 32-bit build and
# its tests (memcheck and helgrind among them) with gcc and with clang, the
# same tests built with AddressSanitizer and UBSan, the fuzz targets over
# their corpus, then the Windows DLL, its checks and its suite under Wine (one
# Wine prefix for that build tree, its wineserver ended when the suite ends).
# Tests that listen on ports 80 and 443 run through scripts/low-ports.sh: for
# an ordinary user in a user and network namespace of their own, and so does
# the Windows suite as a whole (its loopback servers and Wine must share one).
# JOBS caps the parallel build and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}

scripts/check-format.sh

for preset in i386 i386-sanitize i386-clang; do
  echo "== $preset: build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz corpus replay" >&2
FUZZ_BUILD_JOBS="$jobs" bash scripts/fuzz.sh --replay

echo "== windows-i686: build" >&2
cmake --preset windows-i686 -DQLGATE32_BUILD_JOBS="$jobs" >/dev/null
cmake --build --preset windows-i686 -j "$jobs"
echo "== windows-i686: test" >&2
status=0
scripts/low-ports.sh ctest --preset windows-i686 -j "$jobs" || status=$?
# 77: the kernel refused the namespaces, and low-ports.sh said so.
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
