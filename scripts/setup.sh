#!/usr/bin/env bash
# Installs what building and testing qlgate32 needs on a Debian machine (the
# i386 multiarch packages included), only when something is missing, and
# fetches the sources qlgate-sim.exe is built from into build/_sources.
set -euo pipefail

packages=(
  build-essential gcc-multilib g++-multilib cmake ninja-build pkg-config clang-format
  ca-certificates openssl binutils file tzdata time
  libcurl4-openssl-dev:i386 libssl-dev:i386 libcpp-httplib-dev:i386
  libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 librapidxml-dev
  # The simulator's state file.
  libsqlite3-dev:i386
  # The x86_64 build (the 64-bit record layout): the same libraries for amd64,
  # installed beside the i386 ones (each is Multi-Arch: same).
  libcurl4-openssl-dev libssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev
  libbenchmark-dev libsqlite3-dev
  # Checks of the Linux build: valgrind (the amd64 package carries the tools
  # for i386 programs too; they need the i386 C library's symbols, which only
  # valgrind:i386 would pull in), and clang with its i386 libFuzzer runtime (squid
  # and htpasswd are listed with the Windows suite's below).
  valgrind:amd64 libc6-dbg:i386 clang-14 libclang-rt-14-dev
  # The Windows DLLs: mingw-w64's cross compilers (win32 and posix thread
  # models) and binutils for x86 and x64, and Wine with its 32-bit and 64-bit
  # halves to run what they build.
  g++-mingw-w64-i686-win32 g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 util-linux
  # The shipped Windows images with their PDBs (clang-14 above, lld for the
  # mingw-w64 targets), the short-format import libraries (llvm-dlltool), the
  # MSVC-style callers linked against them (clang for *-windows-msvc,
  # lld-link), and the PDB check (llvm-readobj, llvm-pdbutil).
  llvm-14 lld-14
  # The Windows release ZIP, packed without owners and file times beyond one.
  zip
  # qlgate-sim.exe: Tcl runs the generators of SQLite's amalgamation, made
  # from Debian's source package (scripts/windows-sim-sources.sh); the notices
  # of cpp-httplib and SQLite come from libcpp-httplib-dev and libsqlite3-dev.
  tcl xz-utils
  # The bindings' own runtimes: Debian's Python with pytest, venv, pip and
  # setuptools' wheel builder (also as a wheel, for a fresh venv), mypy for
  # the package's own type check; Mono's C# compiler and runtime; Free Pascal. Python also runs the pseudo-terminal
  # that Wine makes a console of for the tests of qlgate.exe on a console.
  python3 python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
  python3-wheel-whl mypy mono-mcs mono-runtime fp-compiler fp-units-rtl fp-units-fcl
  # NuGet, to install the .NET package from a folder as a project does.
  nuget
  # `ip link set lo up` in the private network namespace the tests and
  # benchmarks run in.
  iproute2
  # The Windows suite: googletest's sources for the posix-model compiler, and
  # squid with htpasswd as a real authenticating proxy.
  googletest squid apache2-utils
  # The simulator's status page, driven in headless Chromium through chromedriver.
  chromium chromium-driver
  # The Debian packages (scripts/check-debs.sh): dpkg-shlibdeps for their
  # dependencies, lintian to check them, debootstrap for the fresh root they
  # are tried on.
  dpkg-dev lintian debootstrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# qlgate-sim.exe's sources from Debian, once, into the cache in build/_sources
# that every build folder reads (builds may run where the mirror is out of
# reach); nothing is fetched when it is complete. Only the Windows builds
# need them: without the mirror the Linux ones still go on, and a Windows
# configure stops with the same advice.
if ! bash "$(dirname "$0")/windows-sim-sources.sh"; then
  echo "setup: without those sources only the Windows builds stop; the Linux ones go on" >&2
fi
