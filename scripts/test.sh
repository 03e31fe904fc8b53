#!/usr/bin/env bash
# The whole test suite on a fresh Debian machine: set-up, the 32-bit and the
# 64-bit build and their tests (memcheck and helgrind among them, and the
# bindings' on x86_64), the 32-bit one with gcc and with clang, the same tests
# built with AddressSanitizer and UBSan, the fuzz targets over their corpus,
# then the Windows DLLs (qlgate64.dll, then qlgate32.dll and
# qlgate32_stdcall.dll), their checks and their suites under wine64 and Wine
# (one Wine prefix per build tree, its wineserver ended when the suite ends),
# then the Debian packages: lintian on them, and a fresh root to try them on,
# the i386 one also running the Python, C# and Pascal bindings' tests in its
# 32-bit runtimes (scripts/check-debs.sh, as root, where the Debian mirror can
# be reached).
# Tests that listen on ports 80 and 443 run through scripts/low-ports.sh: for
# an ordinary user in a user and network namespace of their own, and so do the
# Windows suites as a whole (their loopback servers and Wine must share one).
# JOBS caps the parallel build and test jobs (default: every CPU).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}

scripts/check-format.sh

# x86_64: the same suite with the 64-bit record layout, and the bindings' tests.
for preset in i386 i386-sanitize i386-clang x86_64 x86_64-sanitize; do
  echo "== $preset: build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
done

echo "== fuzz corpus replay" >&2
FUZZ_BUILD_JOBS="$jobs" bash scripts/fuzz.sh --replay

# A Windows suite as a whole through low-ports.sh: its loopback servers and
# Wine must share one namespace.
windows_suite() {
  local status=0
  scripts/low-ports.sh ctest --preset "$1" -j "$jobs" || status=$?
  # 77: the kernel refused the namespaces, and low-ports.sh said so.
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
}

# qlgate64.dll first: the x86 build's ZIP test takes in its install.
echo "== windows-x86_64: build" >&2
cmake --preset windows-x86_64 -DQLGATE32_BUILD_JOBS="$jobs" >/dev/null
cmake --build --preset windows-x86_64 -j "$jobs"
echo "== windows-x86_64: test" >&2
windows_suite windows-x86_64

echo "== windows-i686: build" >&2
cmake --preset windows-i686 -DQLGATE32_BUILD_JOBS="$jobs" \
  -DQLGATE32_WINDOWS_X64_BUILD="$PWD/build/windows-x86_64" \
  -DQLGATE32_LINUX_BUILD="$PWD/build/x86_64" >/dev/null
cmake --build --preset windows-i686 -j "$jobs"
echo "== windows-i686: test" >&2
windows_suite windows-i686

# The released NuGet package, with the four runtimes' libraries built above,
# installed from its folder into a program run under Mono.
echo "== NuGet package: every runtime, installed into a program" >&2
JOBS="$jobs" bash scripts/package-nuget.sh --check >/dev/null

# Needs root and the Debian mirror: a fresh root per architecture, and the
# bindings' 32-bit runs in the i386 one. In a
# private network namespace (as the README runs this script) there is no
# route to the mirror.
# Without them the packages are still built and checked with lintian.
if [ "$(id -u)" != 0 ]; then
  echo "== Debian packages: lintian only (trying them on a fresh root, and the bindings" \
    "at 32 bits in the i386 one, needs root)" >&2
  JOBS="$jobs" bash scripts/check-debs.sh --lint
elif [ -z "$(ip route show default 2>/dev/null)" ]; then
  echo "== Debian packages: lintian only (trying them on a fresh root, and the bindings" \
    "at 32 bits in the i386 one, needs the Debian mirror, and there is no route off this" \
    "machine)" >&2
  JOBS="$jobs" bash scripts/check-debs.sh --lint
else
  echo "== Debian packages" >&2
  # The Python run in the i386 root installs the i386 build's wheel alone.
  i686_wheel=(build/i386/wheels/qlgate32-*-py3-none-linux_i686.whl)
  JOBS="$jobs" bash scripts/check-debs.sh --wheel "${i686_wheel[0]}"
fi
