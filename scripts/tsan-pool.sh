#!/usr/bin/env bash
# The connection pool's threaded tests under ThreadSanitizer, then 64 threads
# of mixed exports through the library (tests/valgrind/helgrind_exports.cpp),
# whose calls share the process's pool. Neither gcc's nor clang's TSan runs
# on i386, so these are x86_64 builds (the pool's test program by hand, the
# library and the exports' program by CMake), run in a private network
# namespace, against the amd64 libraries that the x86_64 build installs.
#
#   bash scripts/tsan-pool.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/tsan-pool}
mkdir -p "$out"
export PKG_CONFIG_LIBDIR=/usr/lib/x86_64-linux-gnu/pkgconfig:/usr/share/pkgconfig
# shellcheck disable=SC2046
clang++ -std=c++17 -g -O1 -fsanitize=thread -Wall -Wextra -Werror -Isrc -Itests \
  -DCPPHTTPLIB_OPENSSL_SUPPORT \
  tests/unit/test_connection_pool.cpp src/platform/connection_pool_curl.cpp \
  src/platform/request_body_curl.cpp src/common/secret.cpp \
  tests/support/test_ca.cpp tests/support/keep_alive_server.cpp tests/support/server_util.cpp \
  $(pkg-config --cflags --libs libcurl openssl cpp-httplib gtest_main) -pthread \
  -o "$out/test_connection_pool"
unshare -n bash -c 'ip link set lo up && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" exec "$0" "$@"' \
  "$out/test_connection_pool" '--gtest_filter=*SixtyFour*:*Fork*:*Caps*:*Thread*:*Twice*:*DidNotTake*'

# The library and the exports' program, built with TSan. gcc's, whose
# runtime is a shared library, so the library links with no symbol left open.
cmake -S . -B "$out/exports" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DQLGATE32_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$out/exports" -j 4 --target helgrind_exports
unshare -n bash -c 'ip link set lo up && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" exec "$0"' \
  "$out/exports/tests/helgrind_exports"
