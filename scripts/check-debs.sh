#!/usr/bin/env bash
# Builds the Debian packages of each Linux preset (i386, and x86_64 as amd64),
# checks them with lintian (no error or warning; the overrides, each with its
# reason, are in cmake/debian/lintian-overrides) and tries them on a fresh
# Debian root of their architecture, made by
# debootstrap from this machine's Debian mirror: apt-get installs them from
# their files (their dependencies from the mirror), qlgate --version runs, a C
# caller built with pkg-config sends through qlgate-sim, the CMake package and
# the man pages are where they belong, and apt-get purge leaves none of their
# files behind. On the amd64 root the i386 and amd64 library packages are
# then installed side by side (Multi-Arch). The i386 root then runs the
# Python, C# and Pascal bindings' tests at 32 bits, in its own python3, mono
# and fpc, against the i386 build's library and qlgate-sim (bind-mounted
# read-only at the same path): Python from the package source, or from
# --wheel FILE (a linux_i686 wheel, installed alone into a fresh venv).
#
#   scripts/check-debs.sh [--lint] [--wheel FILE] [ARCH...]
#     ARCH: i386, amd64 (default: both, as the presets allow)
#
# Needs root (debootstrap, chroot, mounts) and the mirror; with --lint it only
# builds and checks the packages, which needs neither. JOBS caps the build's
# parallel jobs (default 4). The roots live under /var/tmp and are removed.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
jobs=${JOBS:-4}
lint_only=false
wheel=""
while [ $# -gt 0 ]; do
  case "$1" in
    --lint) lint_only=true ;;
    --wheel) wheel="$(realpath "${2:?--wheel needs a file}")"; shift ;;
    *) break ;;
  esac
  shift
done
[ -z "$wheel" ] || [ -f "$wheel" ] || { echo "check-debs: no wheel $wheel" >&2; exit 2; }
command -v lintian >/dev/null || { echo "check-debs: lintian missing (scripts/setup.sh)" >&2; exit 2; }
if ! $lint_only; then
  [ "$(id -u)" = 0 ] || { echo "check-debs: needs root (debootstrap, chroot)" >&2; exit 2; }

  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
  [ -n "$mirror" ] || { echo "check-debs: no Debian mirror in the apt sources" >&2; exit 2; }
  command -v debootstrap >/dev/null || { echo "check-debs: debootstrap missing (scripts/setup.sh)" >&2; exit 2; }
fi

preset_of() { case "$1" in i386) echo i386 ;; amd64) echo x86_64 ;; esac; }
triplet_of() { case "$1" in i386) echo i386-linux-gnu ;; amd64) echo x86_64-linux-gnu ;; esac; }
has_preset() { grep -q "\"name\": \"$1\"" CMakePresets.json; }

arches=("$@")
if [ ${#arches[@]} -eq 0 ]; then
  arches=(i386)
  has_preset x86_64 && arches+=(amd64)
fi

root=""
cleanup() {
  [ -n "$root" ] || return 0
  umount -l "$root/proc" 2>/dev/null || true
  # The tree is mounted in the root (read-only): never removed with it.
  if [ -d "$root$top" ]; then
    # Lazily: a test's process that is still ending must not keep it there.
    umount -l "$root$top" 2>/dev/null || true
    mountpoint -q "$root$top" && { echo "check-debs: $root$top is still mounted: $root left" >&2; return 1; }
  fi
  rm -rf --one-file-system "$root"
  rm -f "$root.apt.log"
  root=""
}
trap cleanup EXIT

# apt_in_root ARGS...: apt-get in the root, its messages shown only when it fails.
apt_in_root() {
  in_root apt-get -y -qq "$@" >"$root.apt.log" 2>&1 || { cat "$root.apt.log" >&2; return 1; }
}

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}

fail() {
  echo "check-debs: $*" >&2
  exit 1
}

# build_packages ARCH: the packages of ARCH's preset, in build/deb/ARCH/package.
build_packages() {
  local arch="$1" preset build
  preset="$(preset_of "$arch")"
  [ -n "$preset" ] && has_preset "$preset" || fail "no preset builds $arch"
  build="build/deb/$arch"
  echo "== $arch: packages from the $preset preset" >&2
  cmake --preset "$preset" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DQLGATE32_BUILD_TESTS=OFF \
    -DQLGATE32_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  rm -rf "$build/package"
  (cd "$build" && cpack -G DEB >/dev/null)
  for deb in "$build"/package/*.deb; do
    echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Multi-Arch), depends on $(dpkg-deb -f "$deb" Depends)" >&2
  done
}

debs_of() { ls "$top/build/deb/$1/package/"*.deb; }

# lint_packages ARCH: lintian on ARCH's packages, which must give no error and
# no warning (as root it says it would rather not be; that line is dropped).
lint_packages() {
  local status=0
  echo "== $1: lintian" >&2
  lintian --fail-on error,warning $(debs_of "$1") 2> >(grep -v '^running with root privileges' >&2) ||
    status=$?
  [ "$status" = 0 ] || fail "$1: lintian finds errors or warnings in the packages"
}

# fresh_root ARCH: a new minimal Debian root of ARCH in $root.
fresh_root() {
  root="$(mktemp -d /var/tmp/qlgate-debs.XXXX)"
  chmod 755 "$root"  # apt's download user reads it
  debootstrap --variant=minbase --arch="$1" bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
    { tail -20 "$root.log" >&2; fail "debootstrap of $1 failed"; }
  rm -f "$root.log"
  mount -t proc proc "$root/proc"
  mkdir -p "$root/tmp/debs"
  apt_in_root update
}

# try_packages ARCH: installs, uses and purges ARCH's packages in a fresh root.
try_packages() {
  local arch="$1" deb files status
  echo "== $arch: a fresh root" >&2
  fresh_root "$arch"
  cp $(debs_of "$arch") "$root/tmp/debs/"
  apt_in_root install $(cd "$root" && ls ./tmp/debs/*.deb) ||
    fail "$arch: apt-get install of the packages failed"

  in_root qlgate --version | grep -Eq '^qlgate [0-9.]+ \(library qlgate32 ' ||
    fail "$arch: qlgate --version"
  in_root qlgate-sim --version >/dev/null || fail "$arch: qlgate-sim --version"
  for page in qlgate qlgate-sim; do
    [ -s "$root/usr/share/man/man1/$page.1.gz" ] || fail "$arch: no man page of $page"
  done
  [ -f "$root/usr/lib/$(triplet_of "$arch")/cmake/qlgate32/qlgate32Config.cmake" ] ||
    fail "$arch: no CMake package"

  # A caller as a user builds it, against the installed header and library.
  apt_in_root install --no-install-recommends gcc libc6-dev pkg-config ||
    fail "$arch: apt-get install of gcc and pkg-config failed"
  cp "$top/examples/send_and_report.c" "$root/tmp/"
  in_root sh -c 'gcc -o /tmp/caller /tmp/send_and_report.c $(pkg-config --cflags --libs qlgate32)' ||
    fail "$arch: the caller does not build with pkg-config"
  # The library is in a directory the linker searches: no run-time path.
  ! in_root readelf -d /tmp/caller | grep -E 'R(UN)?PATH' || fail "$arch: pkg-config gives a run-time path"
  # Loopback only, in a network of its own.
  status=0
  unshare -n bash -c "ip link set lo up && chroot '$root' /usr/bin/env -i PATH=/usr/bin:/bin \
    QLGATE_PASSWORD=demo-pass sh -c '
      qlgate-sim --delivery-delay 100 --quiet >/tmp/sim.out 2>&1 &
      sim=\$!
      for i in \$(seq 1 100); do grep -q \"qlgate-sim: ready\" /tmp/sim.out && break; sleep 0.05; done
      qlgate --host 127.0.0.1 --user demo credits | grep -q \"^Balance: 100.00\$\" &&
        /tmp/caller 127.0.0.1 -1 demo 27820000001 Hello >/tmp/caller.out
      status=\$?
      kill \$sim
      exit \$status'" || status=$?
  [ "$status" = 0 ] || { cat "$root/tmp/caller.out" "$root/tmp/sim.out" >&2 || true; fail "$arch: the caller and qlgate against qlgate-sim"; }

  files=()
  for deb in $(debs_of "$arch"); do
    while read -r path; do files+=("$path"); done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')
  done
  apt_in_root purge libqlgate32-dev qlgate-tools libqlgate32-1 ||
    fail "$arch: apt-get purge failed"
  in_root dpkg-query -W -f '${Package} ${db:Status-Status}\n' 'libqlgate32*' 'qlgate*' 2>/dev/null |
    grep -v ' not-installed$' && fail "$arch: packages left after the purge"
  for path in "${files[@]}"; do
    [ ! -e "$root$path" ] && [ ! -L "$root$path" ] || fail "$arch: $path left after the purge"
  done
  in_root ldconfig -p | grep -q libqlgate32 && fail "$arch: the linker cache still names libqlgate32"
  # The library alone, its dependencies still installed: only its own ldconfig
  # trigger puts it into the linker cache (and takes it out again, as above).
  in_root sh -c 'dpkg -i /tmp/debs/libqlgate32-1_*.deb' >"$root.apt.log" 2>&1 ||
    { cat "$root.apt.log" >&2; fail "$arch: dpkg -i of the library failed"; }
  in_root ldconfig -p | grep -q 'libqlgate32\.so\.1 ' ||
    fail "$arch: the library is installed, and the linker cache does not name it"
  apt_in_root purge libqlgate32-1 || fail "$arch: apt-get purge of the library failed"
  in_root ldconfig -p | grep -q libqlgate32 && fail "$arch: the linker cache still names libqlgate32"

  if [ "$arch" = amd64 ] && [ -d "$top/build/deb/i386/package" ]; then
    echo "== amd64: the i386 and amd64 libraries side by side" >&2
    in_root dpkg --add-architecture i386
    apt_in_root update
    cp "$top"/build/deb/i386/package/libqlgate32-*.deb "$root/tmp/debs/"
    apt_in_root install $(cd "$root" && ls ./tmp/debs/libqlgate32-*_amd64.deb ./tmp/debs/libqlgate32-*_i386.deb) ||
      fail "the i386 and amd64 library packages do not install together"
    apt_in_root purge libqlgate32-dev:amd64 libqlgate32-dev:i386 libqlgate32-1:amd64 \
      libqlgate32-1:i386 || fail "the side-by-side packages do not purge"
  fi
  # The 32-bit records in the runtimes of every 32-bit program.
  [ "$arch" != i386 ] || bindings_in_root "$arch"
  cleanup
}

# bindings_in_root ARCH: the Python, C# and Pascal bindings' tests in the
# root's own runtimes (of ARCH's bitness), against the library, qlgate-sim,
# qlgate and qlgate-layout of ARCH's build, on loopback only.
bindings_in_root() {
  local arch="$1" build="$top/build/deb/$1" deps step status
  echo "== $arch: the bindings' tests in the root's python3, mono and fpc" >&2
  step=$SECONDS
  # The build's own programs need what its packages depend on.
  deps=$(for deb in $(debs_of "$arch"); do dpkg-deb -f "$deb" Depends; done | tr ',' '\n' |
    sed 's/|.*//; s/(.*)//; s/ //g' | grep -v -e '^$' -e '^libqlgate32' -e '^qlgate' | sort -u)
  apt_in_root install --no-install-recommends $deps python3 python3-pytest mono-runtime \
    libmono-system4.0-cil libmono-system-core4.0-cil fp-compiler fp-units-fcl \
    $([ -z "$wheel" ] || echo python3-venv) || fail "$arch: the bindings' runtimes do not install"
  echo "  runtimes installed ($((SECONDS - step)) s)" >&2
  mkdir -p "$root$top" "$root/tmp/bindings"
  mount --bind "$top" "$root$top"
  mount -o remount,bind,ro "$root$top"
  # C# compiled here: AnyCPU, so the root's mono runs it at its bitness.
  mcs -warn:4 -warnaserror -out:"$root/tmp/bindings/Qlgate32Tests.exe" \
    bindings/dotnet/Qlgate32Tests.cs bindings/dotnet/TestSupport.cs bindings/dotnet/Qlgate32.cs >/dev/null ||
    fail "$arch: the C# tests do not build"
  [ -z "$wheel" ] || cp "$wheel" "$root/tmp/bindings/"
  cat >"$root/tmp/bindings/run.sh" <<'EOF'
set -u
b="$BUILD" s="$TOP/bindings"
export QLGATE_SIM="$b/tools/qlgate-sim" QLGATE_CLI="$b/tools/qlgate" \
  QLGATE_LAYOUT="$b/bindings/qlgate-layout" PYTHONDONTWRITEBYTECODE=1
sim="python3 $s/testing/simulator.py $QLGATE_SIM --account poor:poor-pass:0 --"
failed=""
# step NAME COMMAND...: one runtime's tests, with the seconds they took.
step() {
  local name="$1" started=$(date +%s) status=0
  shift
  "$@" || status=$?
  echo "  $name: $([ $status = 0 ] && echo passed || echo FAILED) ($(($(date +%s) - started)) s)" >&2
  [ $status = 0 ] || failed="$failed $name"
}
# Building and installing the package is tried at 64 bits; here its calls.
tests="$s/python/tests --ignore=$s/python/tests/test_package.py"
python_source() {
  QLGATE32_LIBRARY="$b/src/libqlgate32.so.1" PYTHONPATH="$s/python" \
    python3 -m pytest -q -p no:cacheprovider $tests
}
# The wheel alone: neither the source nor the build's library beside it.
python_wheel() {
  python3 -m venv --system-site-packages /tmp/venv &&
    /tmp/venv/bin/python -m pip install -q --no-index --no-deps "$WHEEL" &&
    (cd /tmp && /tmp/venv/bin/python -m pytest -q -p no:cacheprovider $tests)
}
csharp() {
  mono --version | grep -q 'Architecture: *x86$' || { echo "mono is not x86" >&2; return 1; }
  LD_LIBRARY_PATH="$b/src" $sim mono /tmp/bindings/Qlgate32Tests.exe
}
pascal() {
  mkdir -p /tmp/pascal/units
  for program in qlgate32_layout_test qlgate32client_test; do
    fpc -v0 -Sew -FU/tmp/pascal/units -Fu"$s/pascal" -Fl"$b/src" -o/tmp/pascal/$program \
      "$s/pascal/$program.pas" | grep -v -e '^Free Pascal Compiler' -e '^Copyright' || true
    [ -x /tmp/pascal/$program ] || return 1
  done
  LD_LIBRARY_PATH="$b/src" /tmp/pascal/qlgate32_layout_test &&
    LD_LIBRARY_PATH="$b/src" $sim /tmp/pascal/qlgate32client_test {sim_host} {sim_port}
}
if [ -n "$WHEEL" ]; then
  step "Python (the wheel $(basename "$WHEEL"))" python_wheel
else
  step "Python (the package source)" python_source
fi
step "C# (mono)" csharp
step "Pascal (fpc)" pascal
[ -z "$failed" ] || { echo "  failed:$failed" >&2; exit 1; }
EOF
  status=0
  unshare -n bash -c "ip link set lo up && chroot '$root' /usr/bin/env -i \
    PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=/tmp TOP='$top' BUILD='$build' \
    WHEEL='${wheel:+/tmp/bindings/$(basename "$wheel")}' bash /tmp/bindings/run.sh" || status=$?
  umount -l "$root$top"
  [ "$status" = 0 ] || fail "$arch: the bindings' tests fail in the root"
}

started=$SECONDS
for arch in "${arches[@]}"; do
  build_packages "$arch"
  lint_packages "$arch"
done
if $lint_only; then
  echo "check-debs: ${arches[*]}: lintian finds no error or warning ($((SECONDS - started)) s)" >&2
  exit 0
fi
for arch in "${arches[@]}"; do
  try_packages "$arch"
done
echo "check-debs: ${arches[*]}: packages pass lintian, install, work and purge" \
  "($((SECONDS - started)) s)" >&2
