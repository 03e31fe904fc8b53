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
# then installed side by side (Multi-Arch).
#
#   scripts/check-debs.sh [--lint] [ARCH...]   ARCH: i386, amd64 (default: both, as the presets allow)
#
# Needs root (debootstrap, chroot, mounts) and the mirror; with --lint it only
# builds and checks the packages, which needs neither. JOBS caps the build's
# parallel jobs (default 4). The roots live under /var/tmp and are removed.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$(pwd)"
jobs=${JOBS:-4}
lint_only=false
if [ "${1:-}" = --lint ]; then
  lint_only=true
  shift
fi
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
  cleanup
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
