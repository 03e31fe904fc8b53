#!/usr/bin/env bash
# The connection pool's threaded tests under ThreadSanitizer. Neither gcc's
# nor clang's TSan runs on i386, so this is an x86_64 build of that one test
# program (the pool, its test and the test CA), run in a private network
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
  tests/unit/test_connection_pool.cpp src/platform/connection_pool_curl.cpp src/common/secret.cpp \
  tests/support/test_ca.cpp \
  $(pkg-config --cflags --libs libcurl openssl cpp-httplib gtest_main) -pthread \
  -o "$out/test_connection_pool"
unshare -n bash -c 'ip link set lo up && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" exec "$0" "$@"' \
  "$out/test_connection_pool" '--gtest_filter=*SixtyFour*:*Fork*:*Caps*'
