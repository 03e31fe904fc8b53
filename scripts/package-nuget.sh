#!/usr/bin/env bash
# The NuGet package of the .NET binding with all four native libraries:
# builds the library in build/x86_64 (with the package's assembly),
# build/i386, build/windows-x86_64 and build/windows-i686, and packs
#   lib/net45/, lib/netstandard2.0/   Qlgate32.dll (AnyCPU) and Qlgate32.xml
#   runtimes/win-x86/native/qlgate32.dll, runtimes/win-x64/native/qlgate64.dll
#   runtimes/linux-x86/native/, runtimes/linux-x64/native/   libqlgate32.so.1
#   README.md (bindings/dotnet's), LICENSE.txt, Qlgate32.nuspec
# into build/nuget/Qlgate32.<version>.nupkg, and prints its path. The Linux
# libraries go in without their debugging information (the Windows DLLs are
# built without it). The same sources give the same bytes: the entries' time
# is SOURCE_DATE_EPOCH, else the last commit's.
#   scripts/package-nuget.sh [--check]
# --check: then installs the package with nuget into a program run under Mono
# against qlgate-sim (loopback only), as the x86_64 build's test does with its
# one-runtime package, and checks that every runtime's library is in it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
jobs=${JOBS:-$(nproc)}
for preset in x86_64 i386 windows-x86_64 windows-i686; do
  cmake --preset "$preset" >/dev/null
  targets=(qlgate32)
  [ "$preset" = x86_64 ] && targets+=(qlgate32_dotnet)
  cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}" >/dev/null
done

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/x86_64/CMakeCache.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || true)}
staging=build/nuget/staging
rm -rf "$staging"
mkdir -p "$staging/linux-x64" "$staging/linux-x86"
for arch in x64:x86_64 x86:i386; do
  objcopy --strip-debug "build/${arch#*:}/src/libqlgate32.so.1" "$staging/linux-${arch%%:*}/libqlgate32.so.1"
done
python3 bindings/dotnet/package/pack_nuget.py --version "$version" \
  --assembly build/x86_64/bindings/nuget/Qlgate32.dll --doc build/x86_64/bindings/nuget/Qlgate32.xml \
  --readme bindings/dotnet/README.md --license LICENSE \
  --native win-x86=build/windows-i686/bin/qlgate32.dll \
  --native win-x64=build/windows-x86_64/bin/qlgate64.dll \
  --native linux-x86="$staging/linux-x86/libqlgate32.so.1" \
  --native linux-x64="$staging/linux-x64/libqlgate32.so.1" build/nuget

if [ "${1:-}" = --check ]; then
  cmake -DNUGET="$(command -v nuget)" -DMCS="$(command -v mcs)" -DMONO="$(command -v mono)" \
    -DPYTHON=/usr/bin/python3 -DSIMULATOR="$PWD/bindings/testing/simulator.py" \
    -DQLGATE_SIM="$PWD/build/x86_64/tools/qlgate-sim" -DFEED="$PWD/build/nuget" -DVERSION="$version" \
    -DRID=linux-x64 "-DSOURCES=$PWD/bindings/dotnet/package/PackageTest.cs;$PWD/bindings/dotnet/TestSupport.cs" \
    -DWORK_DIR="$PWD/build/nuget/install-test" -DALL_RUNTIMES=ON \
    -P bindings/dotnet/package/check_package.cmake
fi
