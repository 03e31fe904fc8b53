# Sourced by run.sh and squid.sh (with $0 the script): builds the probe, then
# runs the script again in a network namespace of its own, where Wine uses a
# prefix of its own under build/probe.
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
out="$root/build/probe"
mkdir -p "$out"
if [ -z "${PROBE_IN_NAMESPACE:-}" ]; then
  i686-w64-mingw32-g++-win32 -std=c++17 -O2 -Wall -Wextra -static -D_WIN32_WINNT=0x0501 \
    -o "$out/stream_post.exe" "$here/stream_post.cpp" -lwininet
  exec unshare -n env PROBE_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
export WINEPREFIX="$out/wineprefix"
