#!/usr/bin/env bash
# qlgate.exe under Wine against qlgate-sim (qlgate-sim.exe under Wine, or the
# Linux program), which this script starts on a loopback address of its own
# and ends: the commands a Windows user runs (credits, send, batch from a CSV
# file, report --wait, inbox, a report after the simulator's restart on its
# state file),
# their exit codes, the bytes of UTF-8 texts, which pass the command line and
# the redirected output unchanged (into qlgate-sim.exe's too), the re-send command as cmd.exe runs it
# (RUN_IN_CMD hands it to cmd.exe as it stands), and the console: prompt,
# Ctrl-C (INTERRUPT_WHEN presses it during a send), UTF-8.
#
#   qlgate_exe.sh WORK_DIR SIMULATOR QLGATE_EXE RUN_IN_CMD INTERRUPT_WHEN WINE_RUN...
set -euo pipefail
usage="usage: qlgate_exe.sh WORK_DIR SIMULATOR QLGATE_EXE RUN_IN_CMD INTERRUPT_WHEN WINE_RUN..."
[ $# -ge 6 ] || { echo "$usage" >&2; exit 2; }
work="$1" sim="$2" exe="$3" run_in_cmd="$4" interrupt_when="$5"
here="$(cd "$(dirname "$0")" && pwd)"
shift 5
wine_run=("$@")

host=127.0.8.20  # apart from the suite's other servers
port=5567
drop_port=5569    # a second simulator, that reads each request and drops its connection
silent_port=5570  # a gateway that reads each request and never answers
closed_proxy_port=5571  # nothing listens here
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# The prefix and the architecture that WINE_RUN names (--prefix, --arch):
# qlgate-sim.exe and the console's programs run in it, with its wineserver.
prefix="" arch=win32
for ((i = 1; i + 1 < ${#wine_run[@]}; i += 2)); do
  case "${wine_run[i]}" in
    --prefix) prefix="${wine_run[i + 1]}" ;;
    --arch) arch="${wine_run[i + 1]}" ;;
  esac
done
[ -n "$prefix" ] || { echo "qlgate_exe.sh: WINE_RUN must give --prefix" >&2; exit 2; }
# shellcheck source=../../scripts/lib/sim.sh
source "$here/../../scripts/lib/sim.sh"
sim_wine_prefix="$prefix"
"${wine_run[@]}" --start

sim_exec "$sim" --listen "$host" --port "$port" --delivery-delay 200 --quiet \
  --inject "27820000555:Grüße € ✓" >sim.out 2>sim.err &
sim_pid=$!
sim_exec "$sim" --listen "$host" --port "$drop_port" --drop --quiet >drop.out 2>drop.err &
drop_pid=$!
python3 "$here/silent_gateway.py" "$host" "$silent_port" request.seen &
silent_pid=$!
state_pid=""
trap 'kill "$sim_pid" "$drop_pid" "$silent_pid" $state_pid 2>/dev/null || true
      wait "$sim_pid" "$drop_pid" "$silent_pid" $state_pid 2>/dev/null || true' EXIT
# wait_ready NAME: NAME.out says "ready" (Wine may take seconds under load).
wait_ready() {
  for _ in $(seq 1 400); do
    grep -q 'qlgate-sim: ready' "$1.out" && return 0
    sleep 0.05
  done
  echo "qlgate-sim did not start ($1)" >&2
  cat "$1.err" >&2
  exit 1
}
wait_ready sim
wait_ready drop
for _ in $(seq 1 100); do
  [ -e request.seen.ready ] && break
  sleep 0.05
done
[ -e request.seen.ready ] || { echo "silent_gateway.py did not start" >&2; exit 1; }

# Wine hands the program its arguments from the UTF-8 of this locale.
export LANG=C.UTF-8
export QLGATE_PASSWORD=demo-pass
failures=0
out="" err="" status=0

# qlgate.exe ARGS...: its standard output in $out, standard error in $err, exit code in
# $status; against the simulator on $qlgate_port, else on $port.
qlgate() {
  status=0
  "${wine_run[@]}" "$exe" --host "$host" --port "${qlgate_port:-$port}" --user demo "$@" \
    >stdout 2>stderr || status=$?
  out="$(cat stdout)"
  err="$(cat stderr)"
}

fail() {
  echo "FAILED: $1" >&2
  echo "  exit code $status; standard output:" >&2
  sed 's/^/    /' stdout >&2
  echo "  standard error:" >&2
  sed 's/^/    /' stderr >&2
  failures=$((failures + 1))
}

# expect CODE PATTERN DESCRIPTION: the last run ended with CODE and its output matches PATTERN.
expect() {
  if [ "$status" != "$1" ] || ! grep -Eq -- "$2" stdout; then
    fail "$3"
  fi
}

qlgate credits
expect 0 '^Balance: 100\.00$' "credits"

qlgate --version
expect 0 '^qlgate [0-9]+\.[0-9]+\.[0-9]+ \(library qlgate32 ' "--version"

# The help says what this platform takes: the certificate store and Internet
# Options, not the variables of the Linux build.
qlgate --help
expect 0 'Windows certificate store' "--help names the certificate store for --https"
grep -q 'Internet Options' stdout || fail "--help names Internet Options for --system-proxy"
grep -Eq 'SSL_CERT_FILE|http_proxy' stdout && fail "--help names the Linux build's variables"

# --system-proxy, with the settings' proxy on a port where nothing listens:
# the failure names that proxy. Wine's WinINet takes http_proxy from the
# environment when the prefix's Internet Options name no proxy.
status=0
http_proxy="http://$host:$closed_proxy_port" "${wine_run[@]}" "$exe" --host "$host" \
  --port "$port" --user demo --json --system-proxy credits >stdout 2>stderr || status=$?
expect 4 "\"error\":\"no answer from the gateway at $host:$port through the proxy [a-z:/]*$host:$closed_proxy_port" \
  "a failure under --system-proxy names the proxy"

# --timeout against a gateway that never answers: Windows reports its time-out
# as 12002, Wine its receive time-out as a connection broken off (12030).
status=0
"${wine_run[@]}" "$exe" --host "$host" --port "$silent_port" --user demo --json --timeout 1 \
  credits >stdout 2>stderr || status=$?
expect 4 '"result_code":(12002|12030),' "--timeout against a gateway that never answers"

# The text's UTF-8 bytes, percent-encoded in the body as the library sends them.
qlgate send --dry-run 27820000001 "Grüße €"
expect 0 'message=Gr%c3%bc%c3%9fe%20%e2%82%ac' "send --dry-run keeps the UTF-8 of the command line"

qlgate --json send 27820000001,27820000002 "Grüße €"
expect 0 '"ok":true' "send to two recipients"
sent_batch="$(grep -Eo '"batch_id":[0-9]+' stdout | cut -d: -f2 || true)"

qlgate --json report --wait 20 --interval 50 "${sent_batch:-0}"
expect 0 '"pending":0' "report --wait of the message"
grep -q '"msisdn":"27820000002"' stdout || fail "the report names both recipients"

# A spreadsheet's CSV: byte-order mark, header, CRLF line ends, quoted fields,
# a recipient that fails.
printf '\xef\xbb\xbfmsisdn,message\r\n27820000003,"Say ""hi"", Ann"\r\n27820000999,Grüße\r\n' >orders.csv
qlgate --json batch orders.csv
expect 0 '"items":2' "batch from a CSV file"
csv_batch="$(grep -Eo '"batch_id":[0-9]+' stdout | cut -d: -f2 || true)"
qlgate report --wait 20 --interval 50 "${csv_batch:-0}"
expect 7 '27820000999' "report --wait of a batch with a failed recipient ends with 7"

qlgate batch missing.csv
[ "$status" = 2 ] && grep -q 'cannot read missing.csv' stderr || fail "a missing batch file ends with 2"

# The inbox's text arrives on redirected output byte for byte; the state file
# is written twice, the second time over the first.
qlgate inbox --state-file inbox.state
expect 0 'from 27820000555' "inbox"
grep -q 'Grüße € ✓' stdout || fail "the inbox's UTF-8 text reaches redirected output unchanged"
grep -q $'\r' stdout && fail "redirected output ends its lines with LF alone, as on Linux"
[ "$(tr -d '\r\n' <inbox.state)" = 1 ] || fail "the state file holds the last message ID"
qlgate --json inbox --state-file inbox.state
expect 0 '"messages":\[\]' "inbox after the state file's ID"
[ "$(tr -d '\r\n' <inbox.state)" = 1 ] || fail "the state file is replaced"

# A simulator on a state file, stopped and started again on it: the
# submission sent before is still there, and its report comes to an end.
state_port=5571
start_state_sim() {
  sim_exec "$sim" --listen "$host" --port "$state_port" --state sim.state --delivery-delay 200 \
    --quiet >state.out 2>state.err &
  state_pid=$!
  wait_ready state
}
start_state_sim
qlgate_port=$state_port qlgate --json send 27820000007 "Kept over a restart"
expect 0 '"ok":true' "send to the simulator on a state file"
kept_batch="$(grep -Eo '"batch_id":[0-9]+' stdout | cut -d: -f2 || true)"
kill "$state_pid"
wait "$state_pid" 2>/dev/null || true
start_state_sim
grep -q 'state from sim.state: 1 account(s), 1 submission(s)' state.err ||
  fail "the restarted simulator reads its state file: $(cat state.err)"
qlgate_port=$state_port qlgate --json report --wait 20 --interval 50 "${kept_batch:-0}"
expect 0 '"msisdn":"27820000007"' "report --wait after the simulator's restart on its state file"

qlgate credits extra
[ "$status" = 2 ] || fail "a bad command line ends with 2"
status=0
"${wine_run[@]}" "$exe" --host "$host" --port 5568 --user demo credits >stdout 2>stderr || status=$?
[ "$status" = 4 ] && grep -q "no answer from the gateway at $host:5568" stderr ||
  fail "nothing listening ends with 4"
status=0
env -u QLGATE_PASSWORD "${wine_run[@]}" "$exe" --host "$host" --port "$port" --user demo credits \
  >stdout 2>stderr || status=$?
[ "$status" = 2 ] && grep -q 'no password' stderr || fail "no password and no console ends with 2"

# A submission whose connection was dropped after the request may be at the
# gateway: the re-send command is written for cmd.exe. Run through cmd.exe
# with --dry-run, it builds the body that the original command line builds.
# cmd.exe finds qlgate.exe in the current folder as "qlgate".
cp "$exe" qlgate.exe
resend_texts=(
  "Hello there, it's 5%"
  'Say "hi" & <go> | (now) ^ 100% off!'
  '%PATH% and %OS% stay as typed'
  'C:\dir\ "quoted\" \\"two\\" ends\'
  'Grüße € ✓'
  '"'
  'one " quote & then <specials> ^ | !'
  '%%OS%% 50%% %'
  '%'
)
for text in "${resend_texts[@]}"; do
  status=0
  "${wine_run[@]}" "$exe" --host "$host" --port "$drop_port" --user demo send --stop-dup-id 91 \
    27820000001 "$text" >stdout 2>stderr || status=$?
  line="$(sed -n 's/^  \(qlgate --stop-dup-id 91 .*\)$/\1/p' stderr)"
  if [ "$status" != 4 ] || [ -z "$line" ]; then
    fail "a dropped submission gives the re-send command ($text)"
    continue
  fi
  "${wine_run[@]}" "$exe" --host "$host" --port "$drop_port" --user demo send --dry-run \
    --stop-dup-id 91 27820000001 "$text" >expected 2>stderr || true
  printf '%s' "qlgate --dry-run ${line#qlgate }" >line.txt
  status=0
  "${wine_run[@]}" "$run_in_cmd" line.txt >stdout 2>stderr || status=$?
  if [ "$status" != 0 ] || ! cmp -s expected stdout || ! grep -q 'stop_dup_id=91' stdout; then
    fail "the re-send command through cmd.exe builds the same body ($text): $line"
  fi
done
status=0
"${wine_run[@]}" "$exe" --host "$host" --port "$drop_port" --user demo --json send \
  --stop-dup-id 92 27820000001 $'two\nlines' >stdout 2>stderr || status=$?
expect 4 '"may_have_been_sent":true,"resend_note":"an argument holds a line break, which no cmd.exe command line can carry; run the same command with --stop-dup-id 92 first"' \
  "a text with a line break gets no cmd.exe line, but says so"

# On a console, which Wine makes of a terminal (console_session.py): the
# password typed at the prompt is not echoed, Ctrl-C there ends the command
# with 130 and its last output, and UTF-8 texts show as their characters.
# Wine runs directly here, in the prefix (and with the server) that
# wine-run.sh set up, as its --prefix and --arch name them, so that the
# program's console is the terminal.
wine=wine
[ "$arch" = win64 ] && wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
on_console() {
  status=0
  env -u QLGATE_PASSWORD WINEPREFIX="$prefix" WINEARCH="$arch" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@" >stdout 2>stderr || status=$?
}
session="$here/console_session.py"

on_console python3 "$session" --wait-for "Password for demo:" --type 'demo-pass\r' -- \
  "$wine" "$exe" --host "$host" --port "$port" --user demo credits
expect 0 'Balance: [0-9]+\.00' "the password typed at the console's prompt"
grep -q 'demo-pass' stdout && fail "the console echoes the password"

on_console python3 "$session" --wait-for "Password for demo:" --type '\x03' -- \
  "$wine" "$exe" --host "$host" --port "$port" --user demo --json credits
expect 130 '"exit_code":130,"error":"interrupted"' "Ctrl-C at the console's prompt"

on_console env QLGATE_PASSWORD=demo-pass python3 "$session" -- \
  "$wine" "$exe" --host "$host" --port "$port" --user demo inbox
expect 0 'Grüße € ✓' "UTF-8 texts on the console"

# Ctrl-C once the gateway has the request: it may hold the submission, so
# the advice to send it again comes with "interrupted".
rm -f request.seen
on_console env QLGATE_PASSWORD=demo-pass python3 "$session" -- "$wine" "$interrupt_when" \
  request.seen qlgate.exe --host "$host" --port "$silent_port" --user demo send \
  --stop-dup-id 93 27820000001 "Hello there, it's 5%"
if [ "$status" != 130 ] || ! grep -qF 'qlgate: send: interrupted' stdout ||
  ! grep -qF "  qlgate --stop-dup-id 93 --host $host --port $silent_port --user demo send 27820000001 \"Hello there, it's 5\"%" stdout; then
  fail "Ctrl-C during a send gives the re-send command"
fi

# qlgate-sim.exe on a console: Ctrl-C, pressed once it listens, reaches its
# console control handler, and it stops with exit code 0. A connection kept
# after an answer is closed by the stop, well within the 2 s it would be kept
# idle (10 s: a hang guard only).
if [[ "$sim" == *.exe ]]; then
  cp "$sim" qlgate-sim.exe
  ctrl_port=5572
  rm -f sim.listening sim.kept
  (for _ in $(seq 1 400); do
    if exec 3<>"/dev/tcp/$host/$ctrl_port"; then
      printf 'GET /sim/faults HTTP/1.1\r\nHost: %s\r\n\r\n' "$host" >&3
      length=0
      while IFS= read -r -t 10 line <&3 && [ "$line" != $'\r' ]; do
        [[ "$line" =~ ^[Cc]ontent-[Ll]ength:\ *([0-9]+) ]] && length=${BASH_REMATCH[1]}
      done
      read -r -N "$length" -t 10 _ <&3
      answered=$(date +%s%N)
      touch sim.listening
      # Nothing more comes: the read ends when the simulator closes the connection.
      read -r -t 10 _ <&3 || true
      echo $((($(date +%s%N) - answered) / 1000000)) >sim.kept
      exit 0
    fi 2>/dev/null
    sleep 0.05
  done) &
  waiter=$!
  on_console python3 "$session" -- "$wine" "$interrupt_when" sim.listening qlgate-sim.exe \
    --listen "$host" --port "$ctrl_port" --quiet
  wait "$waiter" || true
  # Wine's console draws each character the program writes with cursor
  # sequences around it (a space as a cursor move): the text is read without them.
  if [ "$status" != 0 ] ||
    ! sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' stdout | grep -q 'qlgate-sim: *stopping'; then
    fail "Ctrl-C on its console stops qlgate-sim.exe with exit code 0"
  fi
  kept_ms=$(cat sim.kept 2>/dev/null || echo none)
  echo "qlgate-sim.exe closed its kept connection $kept_ms ms after its answer" >&2
  if [ "$kept_ms" = none ] || [ "$kept_ms" -ge 1000 ]; then
    fail "Ctrl-C closes qlgate-sim.exe's kept connection at once (after $kept_ms ms)"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) of qlgate.exe failed" >&2
  exit 1
fi
echo "qlgate.exe: every check passed"
