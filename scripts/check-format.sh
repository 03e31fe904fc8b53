#!/usr/bin/env bash
# Fails when a C or C++ file is not clang-formatted or uses a banned function.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.h' '*.cpp' '*.hpp')
[ ${#files[@]} -eq 0 ] && exit 0
clang-format --dry-run -Werror "${files[@]}"
if grep -n -E '\b(sprintf|vsprintf|strcpy|strcat|gets)\s*\(' "${files[@]}"; then
  echo "check-format: banned function (use snprintf, memcpy with a length, std::string)" >&2
  exit 1
fi
