#!/usr/bin/env bash
# The probe through a real squid that demands Basic credentials, with the
# challenge proxy's "origin" mode behind it (in a network namespace of its
# own, like run.sh).
#
#   tests/windows/probe/squid.sh SIZE [probe options...]
set -euo pipefail
. "$(dirname "$0")/prelude.sh"
dir="$out/squid"
rm -rf "$dir" && mkdir -p "$dir" && chmod 0777 "$dir"
printf '%s' proxy-secret | htpasswd -c -i -B "$dir/passwd" proxy-user 2>/dev/null
chmod 0644 "$dir/passwd"
cat >"$dir/squid.conf" <<CONF
http_port 127.0.0.1:18480
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log stdio:$dir/access.log
cache_store_log none
coredump_dir $dir
netdb_filename none
visible_hostname probe-squid
pinger_enable off
icp_port 0
htcp_port 0
shutdown_lifetime 0 seconds
logfile_rotate 0
cache deny all
auth_param basic program /usr/lib/squid/basic_ncsa_auth $dir/passwd
auth_param basic children 2 startup=1
auth_param basic realm probe
acl loopback_dst dst 127.0.0.0/8
acl authed proxy_auth REQUIRED
http_access deny !loopback_dst
http_access allow authed
http_access deny all
CONF
run=()
if [ "$(id -u)" = 0 ]; then
  user=proxy; getent passwd proxy >/dev/null || user=nobody
  run=(setpriv --reuid="$(id -u $user)" --regid="$(id -g $user)" --init-groups
       --inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
fi
"${run[@]}" /usr/sbin/squid -N -n "probe$$" -f "$dir/squid.conf" >"$dir/squid.out" 2>&1 &
squid=$!
python3 -u "$here/challenge_proxy.py" 18481 origin >"$out/origin.log" 2>&1 &
origin=$!
trap 'kill $squid $origin 2>/dev/null || true; "$root/scripts/wine-run.sh" --stop' EXIT
for i in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/18480) 2>/dev/null && break; sleep 0.1; done
status=0
timeout "${PROBE_TIMEOUT:-90}" "$root/scripts/wine-run.sh" "$out/stream_post.exe" 18480 "$@" \
  host=127.0.0.1:18481 || status=$?
echo "(probe exit $status)"
sleep 0.5
echo "--- squid access.log:"
cat "$dir/access.log"
echo "--- origin saw:"
cat "$out/origin.log"
