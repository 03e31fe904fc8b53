#!/usr/bin/env bash
# Runs a command where it may listen on loopback's low ports (the gateway's 80
# and 443), for the tests and the Windows suite:
#
#   scripts/low-ports.sh COMMAND [ARGUMENTS...]
#
# Root, or a network namespace in which every port is open to every user,
# runs COMMAND as it is. Anyone else runs it in a user and network namespace
# of its own (unshare -rn) with loopback up and every port open, as the same
# user again (a nested user namespace maps the user back), so a test that
# needs an ordinary user still has one. Where the kernel refuses those
# namespaces, it prints one line of why and exits with 77, which the tests'
# CTest properties read as a skip.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,13s/^# \{0,1\}//p' "$0" >&2; exit 2; }

first_open_port=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$(id -u)" = 0 ] || [ "$first_open_port" -le 80 ]; then
  exec "$@"
fi
if ! refused=$(unshare -rn true 2>&1); then
  echo "SKIP: ports 80 and 443 need root or a user namespace, and the kernel refused one" \
    "(unshare -rn: ${refused:-no reason given})"
  exit 77
fi
# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare -rn sh -c 'ip link set lo up &&
  echo 0 >/proc/sys/net/ipv4/ip_unprivileged_port_start &&
  user=$1 group=$2 && shift 2 &&
  exec unshare --map-user="$user" --map-group="$group" -- "$@"' sh "$(id -u)" "$(id -g)" "$@"
