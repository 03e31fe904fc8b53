#!/usr/bin/env bash
# The Windows ZIP as a developer receives it: unpacked into an empty folder
# with nothing else of the tree, every file checked against SHA256SUMS first;
# then, under Wine, the C example through each DLL against the ZIP's
# qlgate-sim.exe (examples_against_sim_exe.sh), and callers built against the
# ZIP's include/ and lib/x86 alone and run with the ZIP's DLL beside them
# against its qlgate-sim.exe: clang for i686-pc-windows-msvc and lld-link
# /safeseh through qlgate32.lib (msvc_caller.c), mingw-w64 gcc through
# libqlgate32.dll.a, and gcc -mrtd with the stdcall declarations through
# libqlgate32_stdcall.dll.a (stdcall_caller.c, as the suite links it).
#
#   zip_alone.sh WORK_DIR ZIP_DIR X86_PREFIX GCC CLANG LLD_LINK KERNEL32_LIB [X64_PREFIX]
#
# ZIP_DIR holds the one ZIP; X64_PREFIX, the x64 suite's Wine prefix, when
# the ZIP holds bin/x64.
set -euo pipefail
[ $# -eq 7 ] || [ $# -eq 8 ] || {
  echo "usage: zip_alone.sh WORK_DIR ZIP_DIR X86_PREFIX GCC CLANG LLD_LINK KERNEL32_LIB [X64_PREFIX]" >&2
  exit 2
}
work=$1 zip_dir=$2 x86_prefix=$3 gcc=$4 clang=$5 lld_link=$6 kernel32_lib=$7 x64_prefix=${8:-}
here="$(cd "$(dirname "$0")" && pwd)"
wine_run="$here/../../scripts/wine-run.sh"
rm -rf "$work"
mkdir -p "$work/unpacked" "$work/callers"
zips=("$zip_dir"/qlgate32-*-windows.zip)
if [ ${#zips[@]} -ne 1 ] || [ ! -f "${zips[0]}" ]; then
  echo "FAILED: $zip_dir holds not one qlgate32-VERSION-windows.zip" >&2
  exit 1
fi
(cd "$work/unpacked" && cmake -E tar xf "${zips[0]}")
root=$(echo "$work"/unpacked/qlgate32-*-windows)
[ -d "$root" ] || { echo "FAILED: the ZIP holds no qlgate32-VERSION-windows folder" >&2; exit 1; }

# Every file listed with its sum, and nothing unlisted.
(cd "$root" && tr -d '\r' <SHA256SUMS | sha256sum --check --strict --quiet) || {
  echo "FAILED: the ZIP's files do not match SHA256SUMS" >&2
  exit 1
}
listed=$(tr -d '\r' <"$root/SHA256SUMS" | sed 's/^[0-9a-f]*  //' | sort)
present=$(cd "$root" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || {
  echo "FAILED: SHA256SUMS does not list exactly the ZIP's other files:" >&2
  diff <(echo "$listed") <(echo "$present") >&2 || true
  exit 1
}
echo "the ZIP's files: each one as SHA256SUMS gives it"

# The callers' simulator: one listener on a free port of 127.0.0.1.
# shellcheck source=../../scripts/lib/sim.sh
source "$here/../../scripts/lib/sim.sh"
sim_wine_prefix="$x86_prefix"
trap sim_stop EXIT
sim_start "$root/bin/x86/qlgate-sim.exe" --port 0 --account stdcallcaller:secret:1000 || {
  echo "FAILED: the ZIP's qlgate-sim.exe did not start" >&2
  cat "$work/sim.log" >&2
  exit 1
}
address=$(sim_listening_url | tr -d "\r")  # text-mode output: CR LF
address=${address#http://}
host=${address%:*} port=${address##*:}

# The callers, each in a folder of its own with the ZIP's DLL beside it.
include="$root/include" lib="$root/lib/x86"
# caller NAME DLL COMMAND...: builds $work/callers/NAME/NAME.exe with COMMAND.
caller() {
  local name=$1 dll=$2
  shift 2
  mkdir -p "$work/callers/$name"
  cp "$root/bin/x86/$dll" "$work/callers/$name/"
  "$@" || { echo "FAILED: the $name caller does not build against the ZIP" >&2; exit 1; }
}
msvc_obj="$work/callers/msvc.obj"
caller msvc qlgate32.dll "$clang" --target=i686-pc-windows-msvc -ffreestanding \
  -fno-stack-protector -O1 -Wall -Wextra -Werror "-DQLGATE32_SIM_HOST=\"$host\"" \
  "-DQLGATE32_SIM_PORT=$port" -I "$include" \
  -c "$here/msvc_caller.c" -o "$msvc_obj"
"$lld_link" /entry:caller_main /subsystem:console /safeseh /nodefaultlib "$msvc_obj" \
  "$lib/qlgate32.lib" "$kernel32_lib" "/out:$work/callers/msvc/msvc.exe" || {
  echo "FAILED: the msvc caller does not link against the ZIP's qlgate32.lib" >&2
  exit 1
}
# The tree's callers include "interface/qlgate32.h": the ZIP's header under that name.
mkdir -p "$work/callers/include/interface"
cp "$include/qlgate32.h" "$work/callers/include/interface/"
gcc_flags=(-static -O1 -Wall -Wextra -Werror -DQLGATE32_LINKED -I "$work/callers/include"
  "$here/stdcall_caller.c")
caller gcc qlgate32.dll "$gcc" "${gcc_flags[@]}" "$lib/libqlgate32.dll.a" \
  -o "$work/callers/gcc/gcc.exe"
caller gcc_mrtd qlgate32_stdcall.dll "$gcc" "${gcc_flags[@]}" -DQLGATE32_STDCALL -mrtd \
  -Wl,--disable-stdcall-fixup "$lib/libqlgate32_stdcall.dll.a" \
  -o "$work/callers/gcc_mrtd/gcc_mrtd.exe"
echo "the callers: built against the ZIP's include/ and lib/x86 alone"

# The C example through each DLL: bin/x86 and bin/x64, as the suite runs it from the build.
x64_example=()
if [ -n "$x64_prefix" ]; then
  x64_example=("$root/bin/x64" "$x64_prefix")
fi
bash "$here/examples_against_sim_exe.sh" --zip "$work/examples" "$root/bin/x86/qlgate-sim.exe" \
  "$root/bin/x86" "$x86_prefix" "${x64_example[@]}"

# stdcall_caller.c's requests: the simulator, and a port of its address where nothing listens.
printf 'gateway_host=%s\ngateway_port=%s\ndead_port=9\n' "$host" "$port" >"$work/callers/fixture.txt"
# The three at once: each spends its time on its own requests.
pids=()
for name in msvc gcc gcc_mrtd; do
  QLGATE32_FIXTURE_FILE="$work/callers/fixture.txt" \
    "$wine_run" --prefix "$x86_prefix" "$work/callers/$name/$name.exe" \
    >"$work/callers/$name.out" 2>&1 &
  pids+=($!)
done
failures=0
for name in msvc gcc gcc_mrtd; do
  status=0
  wait "${pids[0]}" || status=$?
  pids=("${pids[@]:1}")
  if [ "$status" != 0 ]; then
    echo "FAILED: the $name caller ended with $status against the ZIP's qlgate-sim.exe:" >&2
    sed 's/^/    /' "$work/callers/$name.out" >&2
    failures=$((failures + 1))
  else
    echo "the $name caller: every answer right through the ZIP's DLL"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "the ZIP alone: every check passed"
