#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: set-up, the 32-bit build and
# its tests (memcheck and helgrind among them), the same tests built with
# AddressSanitizer and UBSan, the fuzz targets over their corpus, then the
# Windows DLL, its checks and its suite under Wine (one Wine prefix for that
# build tree, its wineserver ended when the suite ends), then the Debian
# packages on a fresh root (scripts/check-debs.sh, as root). JOBS caps the
# parallel build and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}

scripts/check-format.sh

for preset in i386 i386-sanitize; do
  echo "== $preset: build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
done

# The 64-bit build: the same suite with the 64-bit record layout, and the
# bindings' tests in their own runtimes.
for preset in x86_64 x86_64-sanitize; do
  echo "== $preset: build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz corpus replay" >&2
FUZZ_BUILD_JOBS="$jobs" bash scripts/fuzz.sh --replay

echo "== windows-i686: build" >&2
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686 -j "$jobs"
echo "== windows-i686: test" >&2
ctest --preset windows-i686 -j "$jobs"

# Needs root and the Debian mirror: a fresh root per architecture.
if [ "$(id -u)" = 0 ]; then
  echo "== Debian packages" >&2
  JOBS="$jobs" bash scripts/check-debs.sh
else
  echo "== Debian packages: skipped (scripts/check-debs.sh needs root)" >&2
fi
