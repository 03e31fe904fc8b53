#!/usr/bin/env bash
# The Windows release ZIP with both bitnesses: builds qlgate64.dll
# (build/windows-x86_64), then qlgate32.dll and qlgate32_stdcall.dll
# (build/windows-i686) told where the x64 tree is, and packs the two
# installs into one ZIP (CPack installs both trees into one staging folder).
# Prints the ZIP's path. The same sources give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
cmake --preset windows-x86_64 >/dev/null
cmake --build --preset windows-x86_64 -j "$jobs" >/dev/null
cmake --preset windows-i686 -DQLGATE32_WINDOWS_X64_BUILD="$PWD/build/windows-x86_64" >/dev/null
cmake --build --preset windows-i686 -j "$jobs" >/dev/null
(cd build/windows-i686 && cpack >/dev/null)
ls build/windows-i686/package/qlgate32-*-windows.zip
