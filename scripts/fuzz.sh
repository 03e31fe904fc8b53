#!/usr/bin/env bash
# The libFuzzer targets (fuzz/): builds them with clang -m32 and ASan/UBSan.
#   scripts/fuzz.sh TARGET SECONDS   fuzz one target for a while, starting from
#                                    its checked-in corpus (fuzz/corpus/TARGET);
#                                    new inputs go to build/fuzz/corpus/TARGET,
#                                    crashes to build/fuzz/artifacts/
#   scripts/fuzz.sh --replay         run every target over its checked-in corpus
# Targets: fuzz_reply_lines fuzz_xmlrpc fuzz_balance fuzz_export
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_reply_lines fuzz_xmlrpc fuzz_balance fuzz_export)
build=build/fuzz
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-clang.cmake" \
  -DQLGATE32_WERROR=ON >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" >/dev/null

# Inputs may be up to 16 KiB: the export target reads whole records first.
options=(-max_len=16384 -timeout=20 -rss_limit_mb=2048)
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "${1:-}" = "--replay" ]; then
  mkdir -p "$build/artifacts"
  for t in "${targets[@]}"; do
    echo "== replay $t ($(ls fuzz/corpus/$t | wc -l) inputs)" >&2
    "$build/$t" "${options[@]}" -runs=0 -artifact_prefix="$build/artifacts/$t-" "fuzz/corpus/$t" 2>"$build/$t.replay.log" || {
      cat "$build/$t.replay.log" >&2
      exit 1
    }
  done
  exit 0
fi

target=${1:?usage: scripts/fuzz.sh TARGET SECONDS | --replay}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS | --replay}
[ -x "$build/$target" ] || { echo "fuzz: no target $target (${targets[*]})" >&2; exit 2; }
mkdir -p "$build/corpus/$target" "$build/artifacts"
exec "$build/$target" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/$target-" "$build/corpus/$target" "fuzz/corpus/$target"
