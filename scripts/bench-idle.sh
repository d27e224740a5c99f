#!/usr/bin/env bash
# The program at rest on home, signed in to the local stand-in, under Xvfb: what the
# background sync costs while nothing happens.
#
#   bench-idle.sh [EXE]        (IDLE_SECONDS, default 120; QUIET_SECONDS, default 60)
#
# 1. Signed in, IDLE_SECONDS on home: the program process's CPU as a share of one core
#    (its own threads; the engine's web processes are separate), and the sync thread
#    ("zv-sync"): CPU a minute, its waits (one round each) and context switches.
# 2. Signed out, QUIET_SECONDS on the sign-in screen: every wake of the sync thread is a
#    bare wait, so its CPU a minute and its switches per wait are the loop's cost outside
#    rounds.
set -euo pipefail
exe=${1:-build/zorvane}
idle=${IDLE_SECONDS:-120}
quiet=${QUIET_SECONDS:-60}
build=$(dirname "$exe")
server_exe="$build/zorvane-server" harness_exe="$build/zorvane-harness"
for x in "$exe" "$server_exe" "$harness_exe"; do
  [ -x "$x" ] || { echo "bench-idle: $x is missing; build it with 'make build'" >&2; exit 1; }
done
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

data="$work/data" config="$work/config"
mkdir -p "$data" "$config"
# A remembered session on these folders; the stand-in keeps running for the measure.
source "$(dirname "$0")/remembered-session.sh"
remembered_session bench-idle "$build" "$work" "$data" "$config" bench@idle.test || exit 1
export ZORVANE_API_ORIGIN=$api ZORVANE_IDENTITY_ORIGIN=$identity ZORVANE_BOOKINGS_ORIGIN=$api ZORVANE_UPDATE_ORIGIN=$updates

# Prints "process_ticks sync_ns sync_switches" for PID: its CPU ticks, and the sync
# thread's CPU nanoseconds and context switches.
sample() {
  local pid=$1 tid="" t
  for t in /proc/"$pid"/task/*; do
    [ "$(cat "$t/comm" 2>/dev/null)" = zv-sync ] && tid=${t##*/}
  done
  [ -n "$tid" ] || { echo "no-sync-thread"; return; }
  local ticks ns sw
  ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
  ns=$(awk '{ print $1 }' "/proc/$pid/task/$tid/schedstat")
  sw=$(awk '/^voluntary_ctxt_switches/ { v=$2 } /^nonvoluntary_ctxt_switches/ { n=$2 } END { print v + n }' "/proc/$pid/task/$tid/status")
  echo "$ticks $ns $sw"
}

# One run: DATA_DIR SECONDS WAIT_FOR_LOG_TEXT -> "ticks ns switches seconds"
measure() {
  local dir=$1 secs=$2 ready=$3 log="$work/log-$RANDOM"
  ZORVANE_DATA_DIR="$dir" XDG_CONFIG_HOME="$config" GDK_BACKEND=x11 "$exe" 2>"$log" &
  local pid=$!
  for _ in $(seq 1 600); do grep -q "$ready" "$log" 2>/dev/null && break; sleep 0.05; done
  grep -q "$ready" "$log" || { echo "bench-idle: \"$ready\" never logged" >&2; cat "$log" >&2; kill -TERM "$pid"; return 1; }
  # Let the start-up's own work (first round, first paints, the update check) settle.
  sleep 10
  local a b t0 t1
  a=$(sample "$pid"); t0=$(date +%s%N)
  sleep "$secs"
  b=$(sample "$pid"); t1=$(date +%s%N)
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$a $b $(( (t1 - t0) / 1000000 ))"
}

hz=$(getconf CLK_TCK)
out=$(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c "
  work=$work; exe=$exe; config=$config
  $(declare -f sample measure)
  measure '$data' $idle 'UI: home painted'
  mkdir -p '$work/fresh'
  measure '$work/fresh' $quiet 'first paint'")
signed_in=$(echo "$out" | sed -n 1p) signed_out=$(echo "$out" | sed -n 2p)
wait_ms=8000
report() {
  local label=$1 a_t a_ns a_sw b_t b_ns b_sw ms
  read -r a_t a_ns a_sw b_t b_ns b_sw ms <<<"$2"
  awk -v l="$label" -v at="$a_t" -v bt="$b_t" -v an="$a_ns" -v bn="$b_ns" -v as="$a_sw" -v bs="$b_sw" -v ms="$ms" -v hz="$hz" -v w="$wait_ms" 'BEGIN {
    secs = ms / 1000; waits = secs * 1000 / w
    printf "%s, %.0f s: program process %.3f %% of a core; sync thread %.2f ms CPU a minute, %d context switches over ~%.1f waits (%.2f a wait)\n",
      l, secs, (bt - at) / hz / secs * 100, (bn - an) / 1e6 / (secs / 60), bs - as, waits, (bs - as) / waits
  }'
}
report "signed in, on home" "$signed_in"
report "signed out, sign-in screen (bare waits)" "$signed_out"
