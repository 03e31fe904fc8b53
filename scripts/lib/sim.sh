# shellcheck shell=bash
# Starting and stopping qlgate-sim in the background from a script: sourced,
# with $work naming the script's scratch directory. The simulator's standard
# output goes to $work/sim.out, its request log to $work/sim.log.
# qlgate-sim.exe runs under Wine in the prefix $sim_wine_prefix (whose
# wineserver the caller has started with scripts/wine-run.sh --start).

sim_pid=""
sim_wine_prefix=""

# sim_exec PROGRAM [OPTION...]: becomes the simulator, qlgate-sim.exe under
# Wine, so that a kill of the background job's pid ends it. It execs: run it
# as a background job (sim_exec ... &).
sim_exec() {
  case "$1" in
    *.exe)
      # Wine takes an absolute prefix only.
      exec env WINEPREFIX="$(cd "$sim_wine_prefix" && pwd)" WINEARCH=win32 WINEDEBUG=-all \
        WINEDLLOVERRIDES="mscoree,mshtml=" wine "$@" </dev/null
      ;;
    *) exec "$@" ;;
  esac
}

sim_stop() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

# sim_start PROGRAM [OPTION...]: true once it says it is ready; else it is
# stopped (within about 30 seconds) and false.
sim_start() {
  local program=$1
  shift
  # shellcheck disable=SC2154 # $work is the sourcing script's
  sim_exec "$program" "$@" >"$work/sim.out" 2>"$work/sim.log" &
  sim_pid=$!
  # Wine may take some seconds to start a program on a loaded machine.
  for _ in $(seq 1 300); do
    grep -q "ready" "$work/sim.out" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  sim_stop
  return 1
}

# The first address it listens on: http://HOST:PORT.
sim_listening_url() {
  sed -n 's/^qlgate-sim: listening on //p' "$work/sim.out" | head -n 1
}
