#!/usr/bin/env bash
# The program at rest, signed in to the local stand-in, under Xvfb, beside the bare engine
# (bench/floor_engine: one WebKitGTK view of the same built front end) in the same run.
#
#   bench-idle.sh [EXE]   (IDLE_SECONDS, default 60; SETTLE_SECONDS, default 12;
#                          QUIET_SECONDS, default 60, 0 skips the signed-out run)
#
# Each figure is CPU time over IDLE_SECONDS as a share of one core, of the whole process
# tree (the program and every engine process under it), after SETTLE_SECONDS of rest:
# 1. the floor on the main page, then the floor with a second window of a toolbar view and a
#    static page view beside it;
# 2. the program signed in with home on screen; then with a workspace window open on a
#    static page (served on 127.0.0.1); then with the main window minimised as well. Entering
#    a workspace starts its timer, which writes and announces the time every 15 s while it
#    records: both window phases run again with the timer paused from the toolbar (rest as
#    "no timer running" means it), the main window shown and then minimised;
# 3. signed out on the sign-in screen: the sync thread's bare waits (CPU a minute and
#    context switches a wait), the loop's cost outside rounds.
# Each process and each thread above 0.05 % of a core is listed under its figure. The last
# lines give the figures of rest with the timer running and with none against their targets.
set -euo pipefail
exe=${1:-build/zorvane}
idle=${IDLE_SECONDS:-60}
settle=${SETTLE_SECONDS:-12}
quiet=${QUIET_SECONDS:-60}
build=$(dirname "$exe")
server_exe="$build/zorvane-server" harness_exe="$build/zorvane-harness" floor_exe=${FLOOR:-$build/bench/floor_engine}
dist=${DIST:-$build/frontend/dist}
for x in "$exe" "$server_exe" "$harness_exe" "$floor_exe"; do
  [ -x "$x" ] || { echo "bench-idle: $x is missing; build it with 'ninja -C $build zorvane zorvane-server zorvane-harness floor_engine'" >&2; exit 1; }
done
[ -f "$dist/index.html" ] || { echo "bench-idle: no built front end in $dist" >&2; exit 1; }
command -v xdotool >/dev/null || { echo "bench-idle: xdotool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
server_pid="" static_pid=""
cleanup() {
  # A stopped server's exit status is no failure of the bench: the folder goes either way.
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$static_pid" ]; then kill -TERM "$static_pid" 2>/dev/null; wait "$static_pid" 2>/dev/null || true; fi
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The static page both workspace windows show: nothing on it moves or asks for anything.
mkdir -p "$work/static"
printf '<!doctype html><html><head><meta charset="utf-8"><title>Static</title></head><body><h1>A static page</h1><p>Nothing here moves.</p></body></html>\n' >"$work/static/index.html"
python3 -m http.server --bind 127.0.0.1 --directory "$work/static" 0 >"$work/static.out" 2>&1 &
static_pid=$!
static_url=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/static.out" | head -1)
  [ -n "$port" ] && { static_url="http://127.0.0.1:$port/"; break; }
  sleep 0.05
done
[ -n "$static_url" ] || { echo "bench-idle: the static page server did not start" >&2; cat "$work/static.out" >&2; exit 1; }

data="$work/data" config="$work/config"
mkdir -p "$data" "$config"
# A remembered session on these folders, its workspace's home page the static page; the
# stand-in keeps running for the measure.
source "$(dirname "$0")/remembered-session.sh"
remembered_session bench-idle "$build" "$work" "$data" "$config" bench@idle.test "$static_url" || exit 1
export ZORVANE_API_ORIGIN=$api ZORVANE_IDENTITY_ORIGIN=$identity ZORVANE_BOOKINGS_ORIGIN=$api ZORVANE_UPDATE_ORIGIN=$updates
# The program paints on the CPU where there is no GPU; the floor is made to do the same.
ls /dev/dri/renderD* >/dev/null 2>&1 || export WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}

# The measuring half, run inside the X server: prints lines "phase NAME MS" followed by the
# two samples' lines ("a|b PID TID PROCESS THREAD NS") for each phase.
inside() {
  # Every thread of PID and of every process below it: "PID TID PROCESS THREAD CPU_NS".
  tree_sample() {
    local root=$1 pids p t
    # A process that ends while the table is read is left out, not an error.
    pids=$( { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v root="$root" '
      { pid = $1; sub(/.*\) /, ""); split($0, f, " "); pp[pid] = f[2] }
      END {
        keep[root] = 1
        do { grew = 0; for (p in pp) if (!(p in keep) && (pp[p] in keep)) { keep[p] = 1; grew = 1 } } while (grew)
        for (p in keep) print p
      }')
    for p in $pids; do
      local pname
      pname=$( { tr ' ' '_' <"/proc/$p/comm"; } 2>/dev/null) || continue
      for t in /proc/"$p"/task/*; do
        local tname ns
        tname=$( { tr ' ' '_' <"$t/comm"; } 2>/dev/null) || continue
        ns=$( { awk '{ print $1 }' "$t/schedstat"; } 2>/dev/null) || continue
        echo "$p ${t##*/} $pname $tname $ns"
      done
    done
  }
  # A phase: SECONDS of rest on PID's tree after the settling time.
  phase() {
    local name=$1 pid=$2 t0 t1 a b
    sleep "$settle"
    a=$(tree_sample "$pid"); t0=$(date +%s%N)
    sleep "$idle"
    b=$(tree_sample "$pid"); t1=$(date +%s%N)
    echo "phase $name $(( (t1 - t0) / 1000000 ))"
    echo "$a" | sed 's/^/a /'
    echo "$b" | sed 's/^/b /'
  }
  wait_log() {
    local log=$1 text=$2
    for _ in $(seq 1 1200); do grep -q "$text" "$log" 2>/dev/null && return 0; sleep 0.05; done
    echo "bench-idle: \"$text\" never came" >&2; cat "$log" >&2; return 1
  }

  # The floor: its main page, then a second window with a toolbar view and the static page.
  local fifo="$work/floor.in"
  mkfifo "$fifo"
  "$floor_exe" "$dist" "$static_url" <"$fifo" >"$work/floor.out" 2>"$work/floor.err" &
  local floor=$!
  exec 7>"$fifo"
  echo main >&7
  wait_log "$work/floor.out" "painted main"
  phase "floor, main page" "$floor"
  echo open >&7
  wait_log "$work/floor.out" "painted 1"
  phase "floor, main page and a window with a toolbar and a static page" "$floor"
  exec 7>&-
  wait "$floor" 2>/dev/null || true

  # The program, signed in: home, then a workspace window, then the main window minimised.
  local log="$work/program.log"
  ZORVANE_DATA_DIR="$data" XDG_CONFIG_HOME="$config" GDK_BACKEND=x11 "$exe" 2>"$log" &
  local pid=$!
  wait_log "$log" "UI: home painted"
  phase "signed in, home on screen" "$pid"
  local main
  main=$(xdotool search --onlyvisible --pid "$pid" --name '^Zorvane$' | head -1)
  # The one workspace's card, where home draws it in a window of the default size.
  xdotool mousemove --window "$main" 320 260 click 1
  local windows=1
  for _ in $(seq 1 400); do
    windows=$(xdotool search --onlyvisible --pid "$pid" --name '.' 2>/dev/null | wc -l)
    [ "$windows" -gt 1 ] && break
    sleep 0.05
  done
  [ "$windows" -gt 1 ] || { echo "bench-idle: the workspace window did not open" >&2; cat "$log" >&2; return 1; }
  phase "signed in, home and a workspace window on a static page" "$pid"
  # With no window manager under Xvfb, a window taken off the screen by someone else is
  # what the toolkit sees when a window is minimised.
  xdotool windowunmap "$main"
  phase "signed in, main window minimised, the workspace window on a static page" "$pid"
  # The toolbar's pause button, where the toolbar draws it in a window of the default size
  # (between the time recorded today and the task picker).
  xdotool windowmap "$main"
  local ws
  ws=$(xdotool search --onlyvisible --pid "$pid" --name '.' | grep -vx "$main" | head -1)
  # Above the main window again, as it opened, so that the click lands in its toolbar.
  xdotool windowraise "$ws"
  xdotool mousemove --window "$ws" 1008 62 click 1
  phase "signed in, timer paused, home and the workspace window" "$pid"
  xdotool windowunmap "$main"
  phase "signed in, timer paused, main window minimised, the workspace window" "$pid"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  # Signed out: the sync thread's bare waits.
  if [ "$quiet" -gt 0 ]; then
    mkdir -p "$work/fresh"
    local log2="$work/fresh.log"
    ZORVANE_DATA_DIR="$work/fresh" XDG_CONFIG_HOME="$config" GDK_BACKEND=x11 "$exe" 2>"$log2" &
    local pid2=$!
    wait_log "$log2" "first paint"
    idle=$quiet phase "signed out, sign-in screen" "$pid2"
    kill -TERM "$pid2" 2>/dev/null || true
    wait "$pid2" 2>/dev/null || true
  fi
}

# The figures are read beside the bare engine in one run; the machine's load says how quiet
# the run was.
echo "load before: $(cat /proc/loadavg)"
out=$(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c "
  set -euo pipefail
  work='$work' exe='$exe' data='$data' config='$config' floor_exe='$floor_exe' dist='$dist'
  static_url='$static_url' idle=$idle settle=$settle quiet=$quiet
  $(declare -f inside)
  inside")
echo "$out" >"$work/samples"
echo "load after: $(cat /proc/loadavg)"

# Per phase: the tree's share of a core, each process's, each thread above 0.05 %; the sync
# thread's waits where there is one (a round or a bare wait every 8 s).
echo "$out" | awk -v wait_ms=8000 '
  function flush(   k, tree, secs, n, np, d, proc, p, sync_ns, sync_n) {
    if (phase == "") return
    secs = ms / 1000
    tree = 0
    n = 0; np = 0
    for (k in b) { d = b[k] - (k in a ? a[k] : 0); if (d < 0) d = 0; delta[k] = d; tree += d; if (!(pidof[k] in proc)) np++; proc[pidof[k]] += d; n++ }
    printf "%s, %.0f s: whole tree %.3f %% of a core (%d processes, %d threads)\n", phase, secs, tree / 1e9 / secs * 100, np, n
    for (p in proc) if (proc[p] / 1e9 / secs * 100 >= 0.05) printf "  process %s (%s): %.3f %%\n", pname[p], p, proc[p] / 1e9 / secs * 100
    for (k in delta) if (delta[k] / 1e9 / secs * 100 >= 0.05) printf "    thread %s of %s: %.3f %%\n", tname[k], pname[pidof[k]], delta[k] / 1e9 / secs * 100
    for (k in delta) if (tname[k] == "zv-sync") { sync_ns = delta[k]; sync_n = 1 }
    if (sync_n) printf "  sync thread: %.2f ms CPU a minute over ~%.1f waits\n", sync_ns / 1e6 / (secs / 60), secs * 1000 / wait_ms
    figure[phase] = tree / 1e9 / secs * 100
    split("", a); split("", b); split("", delta); split("", proc)
  }
  $1 == "phase" { flush(); ms = $NF; phase = $2; for (i = 3; i < NF; i++) phase = phase " " $i; next }
  $1 == "a" || $1 == "b" {
    k = $2 "/" $3; pidof[k] = $2; pname[$2] = $4; tname[k] = $5
    if ($1 == "a") a[k] = $6; else b[k] = $6
  }
  END {
    flush()
    home = figure["signed in, home on screen"]; floor = figure["floor, main page"]
    floor2 = figure["floor, main page and a window with a toolbar and a static page"]
    shown = figure["signed in, timer paused, home and the workspace window"]
    hidden = figure["signed in, timer paused, main window minimised, the workspace window"]
    running = figure["signed in, home and a workspace window on a static page"]
    running_hidden = figure["signed in, main window minimised, the workspace window on a static page"]
    printf "at rest, signed in, the timer running: with a workspace window %.3f %%, main window minimised %.3f %% of a core (the bare engine with its second window %.3f %%); target <= 0.30 %%\n", running, running_hidden, floor2
    printf "at rest, signed in, no timer running: home %.3f %%, with a workspace window %.3f %%, main window minimised %.3f %% of a core (the bare engine %.3f %%, with its second window %.3f %%); target <= 0.25 %% with a workspace window\n", home, shown, hidden, floor, floor2
  }'
