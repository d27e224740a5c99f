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
"$server_exe" --data-dir "$work/server" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
line=""
for _ in $(seq 1 200); do line=$(head -n 1 "$work/server.out" 2>/dev/null || true); [ -n "$line" ] && break; sleep 0.05; done
if [[ ! "$line" =~ ^listening\ api=(http://[0-9.:]+)\ identity=(http://[0-9.:]+)\ control=(http://[0-9.:]+)\ storage=http://[0-9.:]+\ updates=(http://[0-9.:]+)\ token=([0-9a-f]+)$ ]]; then
  echo "bench-idle: the stand-in did not start: $line" >&2; exit 1
fi
api=${BASH_REMATCH[1]} identity=${BASH_REMATCH[2]} control=${BASH_REMATCH[3]} updates=${BASH_REMATCH[4]} ctoken=${BASH_REMATCH[5]}
export ZORVANE_API_ORIGIN=$api ZORVANE_IDENTITY_ORIGIN=$identity ZORVANE_BOOKINGS_ORIGIN=$api ZORVANE_UPDATE_ORIGIN=$updates
curl -sf -X POST -H "X-Control-Token: $ctoken" -H "Content-Type: application/json" \
  -d '{"email":"bench@idle.test","password":"password1"}' "$control/control/accounts" >/dev/null

# A remembered session, made through the harness on the same folders.
XDG_CONFIG_HOME=$config "$harness_exe" --data-dir "$data" >"$work/harness.out" 2>"$work/harness.err" &
harness_pid=$!
hline=""
for _ in $(seq 1 400); do hline=$(head -n 1 "$work/harness.out" 2>/dev/null || true); [ -n "$hline" ] && break; sleep 0.05; done
if [[ ! "$hline" =~ ^listening\ (http://[0-9.:]+)\ token=([0-9a-f]+)$ ]]; then
  echo "bench-idle: the harness did not start: $hline" >&2; kill "$harness_pid" 2>/dev/null; exit 1
fi
hurl=${BASH_REMATCH[1]} htoken=${BASH_REMATCH[2]}
signed=$(curl -s -X POST -H "X-Harness-Token: $htoken" -H "Content-Type: application/json" \
  -d '{"name":"sync_sign_in","args":{"email":"bench@idle.test","password":"password1","remember":true}}' "$hurl/invoke")
curl -s -X POST -H "X-Harness-Token: $htoken" -H "Content-Type: application/json" \
  -d '{"name":"create_workspace","args":{"input":{"name":"Idle","homepageUrl":"https://example.com/"}}}' "$hurl/invoke" >/dev/null
curl -s -X POST -H "X-Harness-Token: $htoken" -d '' "$hurl/shutdown" >/dev/null || true
wait "$harness_pid" 2>/dev/null || true
case "$signed" in *'"ok":true'*) ;; *) echo "bench-idle: signing in failed: $signed" >&2; exit 1 ;; esac

# Prints "process_ticks sync_ns sync_switches sync_waits_seen" for PID.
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
