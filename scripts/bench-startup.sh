#!/usr/bin/env bash
# Launch to first paint of the main window, and the program's peak memory (the UI process;
# the engine's web processes are separate), over several runs under Xvfb.
#
# Second mode, `bench-startup.sh EXE remembered`: the same data folder holds an account
# whose session was remembered (signed in once through the test harness against the local
# stand-in, which is stopped before the runs, so no request can help); each run measures
# launch to first paint, launch to the home screen painted ("UI: home painted" in the
# debug log: the last picture of home the page starts from, or the live screen when it has
# none), to the live screen, and to home's first frame on screen (bench/screen_probe). Each
# run is followed by one of the bare engine (bench/floor_engine: one WebKitGTK view of the
# same built front end, nothing else) to its load finished and its first frame on screen,
# so that both share the machine's moment; the last line gives the program's median on
# screen over the floor's, the line before it the same for the engine's own reports. With
# VS=OTHER_EXE the runs alternate between EXE and OTHER_EXE
# on the same data folder (A B A B ...), and each gets its own medians: an A/B on a noisy
# machine.
set -euo pipefail
exe=${1:-build/zorvane}
mode=${2:-fresh}
runs=${RUNS:-5}
work=$(mktemp -d)
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

if [ "$mode" = remembered ]; then
  build=$(dirname "$exe")
  server_exe="$build/zorvane-server" harness_exe="$build/zorvane-harness"
  for x in "$server_exe" "$harness_exe"; do
    [ -x "$x" ] || { echo "bench-startup: $x is missing; build it with 'make build'" >&2; exit 1; }
  done
  floor_exe=${FLOOR:-$build/bench/floor_engine} dist=${DIST:-$build/frontend/dist} probe_exe=$build/bench/screen_probe
  for x in "$floor_exe" "$probe_exe"; do
    [ -x "$x" ] || { echo "bench-startup: $x is missing; build it with 'ninja -C $build floor_engine screen_probe'" >&2; exit 1; }
  done
  [ -f "$dist/index.html" ] || { echo "bench-startup: no built front end in $dist" >&2; exit 1; }
  # The program paints on the CPU where there is no GPU; the floor is made to do the same.
  ls /dev/dri/renderD* >/dev/null 2>&1 || export WEBKIT_SKIA_ENABLE_CPU_RENDERING=${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}
  data="$work/data" config="$work/config"
  mkdir -p "$data" "$config"
  source "$(dirname "$0")/remembered-session.sh"
  server_pid=""
  ok=0
  remembered_session bench-startup "$build" "$work" "$data" "$config" bench@startup.test || ok=$?
  # No request can help the runs: the stand-in is gone before them.
  [ -n "$server_pid" ] && { kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  [ "$ok" -eq 0 ] || exit 1

  # Milliseconds from `from` to `to`, both times of day ("HH:MM:SS.mmm", local) as the
  # program's log writes them; a run across midnight counts on.
  ms_between() {
    awk -v from="$1" -v to="$2" 'function ms(t, p) { split(t, p, /[:.]/); return ((p[1] * 60 + p[2]) * 60 + p[3]) * 1000 + p[4] }
      BEGIN { d = ms(to) - ms(from); if (d < 0) d += 86400000; print d }'
  }
  # The time of day of the first line of log `1` that holds `2`.
  logged_at() { grep -m1 -e "$2" "$1" | cut -d' ' -f1; }
  # The engine reports a load finished before its frame is on screen (as much as a tenth of
  # a second before, for a view it composites in software), so each launch is also timed to
  # when its first frame reaches the screen: the front end's light page ground (its --bg)
  # arriving at a point of the window that both first screens leave bare.
  probe_at="1000 600 f4f4f8"
  # Milliseconds from launch time `1` to the moment the probe's output `2` names; fails
  # when the probe saw no frame.
  on_screen_ms() {
    local at
    at=$(grep -m1 "on screen" "$2" | cut -d' ' -f3)
    [ -n "$at" ] && ms_between "$1" "$at"
  }
  # Prints "first-paint home live side picture on-screen" in ms from launch. "home" is the first
  # "UI: home painted" line: the last picture of home when the page started from one
  # (picture=1), else the live screen; "live" is when the live screen painted ("UI: home
  # live" after a picture). A picture serves one launch and the live screen keeps a new
  # one after 1.5 s of quiet, so each run stays HOLD seconds after home, as a user would.
  # The times are those of the log's own lines, not of when the loop below saw them. The
  # loop looks every 20 ms with one search, as the floor's does: on the two cores the runs
  # share, four searches every 5 ms here against one for the floor took some 10 % from
  # the program's launch.
  one_remembered() {
    local log="$work/log-$1" start exe=${2:-$exe} hold=${4:-2.5} text="" seen="$work/seen-$1"
    "$probe_exe" $probe_at 20 >"$seen" &
    local probe=$!
    start=$(date +%H:%M:%S.%3N)
    # The stand-in is gone: its origins point nowhere, so the session comes back from disk.
    ZORVANE_DATA_DIR="$data" XDG_CONFIG_HOME="$config" ZORVANE_API_ORIGIN=http://127.0.0.1:9 \
      ZORVANE_IDENTITY_ORIGIN=http://127.0.0.1:9 ZORVANE_BOOKINGS_ORIGIN=http://127.0.0.1:9 GDK_BACKEND=x11 \
      "$exe" 2>"$log" &
    local pid=$! done=""
    for _ in $(seq 1 500); do
      text=$(grep -E "first paint|UI: home painted|UI: home live" "$log" 2>/dev/null || true)
      if [[ $text == *"first paint"* && $text == *"UI: home painted"* ]] &&
        { [[ $text == *"UI: home live"* ]] || grep -q "UI: home painted$" <<<"$text"; }; then done=1; break; fi
      sleep 0.02
    done
    [ "$hold" = 0 ] || sleep "$hold"
    wait "$probe" 2>/dev/null || true
    pkill -TERM -P "$pid" zorvane 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ -z "$done" ]; then echo "run $1: no first paint or no home painted" >&2; cat "$log" >&2; return 1; fi
    local shown paint home live picture=0
    shown=$(on_screen_ms "$start" "$seen") || { echo "run $1: no frame of home reached the screen" >&2; return 1; }
    paint=$(logged_at "$log" "first paint")
    home=$(logged_at "$log" "UI: home painted")
    live=$(logged_at "$log" "UI: home live")
    [ -n "$live" ] || live=$home
    grep -q "UI: home painted (last picture)" "$log" && picture=1
    echo "$(ms_between "$start" "$paint") $(ms_between "$start" "$home") $(ms_between "$start" "$live") ${3:-A} $picture $shown"
  }
  # Prints "paint F on-screen" in ms from launch: the bare engine's load of the main page
  # finished, at the time of day the floor prints with it, and its first frame on screen.
  one_floor() {
    local out="$work/floor-$1" fifo="$work/floor-$1.in" start text="" seen="$work/floor-seen-$1"
    mkfifo "$fifo"
    "$probe_exe" $probe_at 20 >"$seen" &
    local probe=$!
    start=$(date +%H:%M:%S.%3N)
    "$floor_exe" "$dist" about:blank <"$fifo" >"$out" 2>/dev/null &
    local pid=$!
    exec 8>"$fifo"
    echo main >&8
    for _ in $(seq 1 500); do
      text=$(grep -m1 "painted main" "$out" 2>/dev/null || true)
      [ -n "$text" ] && break
      sleep 0.02
    done
    wait "$probe" 2>/dev/null || true
    exec 8>&-
    wait "$pid" 2>/dev/null || true
    [ -n "$text" ] || { echo "floor run $1: no first paint" >&2; return 1; }
    local shown
    shown=$(on_screen_ms "$start" "$seen") || { echo "floor run $1: no frame reached the screen" >&2; return 1; }
    echo "$(ms_between "$start" "${text##* }") F $shown"
  }
  vs=${VS:-}
  # The figures are read beside the bare engine in one run; the machine's load says how
  # quiet the run was.
  echo "load before: $(cat /proc/loadavg)"
  results=$(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c "
    work=$work; exe=$exe; data=$data; config=$config; floor_exe=$floor_exe; dist=$dist; probe_exe=$probe_exe
    probe_at='$probe_at'
    $(declare -f ms_between logged_at on_screen_ms one_remembered one_floor)
    one_floor warm-up >/dev/null
    # A first launch of each build, not counted: it keeps the picture of home that the
    # build's next launch starts from (a picture drawn by another build is not shown).
    one_remembered warm-up $exe W >/dev/null
    for i in \$(seq 1 $runs); do
      if [ -n '$vs' ]; then
        # Each side starts from its own picture: A, then B's warm-up keeps B's, and so on.
        one_remembered \$i $exe A
        one_floor \$i
        one_remembered vs-warm-\$i '$vs' W >/dev/null
        one_remembered vs-\$i '$vs' B
        one_remembered warm-\$i $exe W >/dev/null
      else
        one_remembered \$i $exe A
        one_floor \$i
      fi
    done")
  echo "load after: $(cat /proc/loadavg)"
  for side in A B; do
    label=$exe; [ "$side" = B ] && label=$vs
    [ -n "$label" ] || continue
    echo "$results" | awk -v side="$side" -v label="$label" '
      $4 == side { c++; p[c]=$1; h[c]=$2; d[c]=$2-$1; l[c]=$3-$1; lh[c]=$3-$2; pic+=$5; o[c]=$6 }
      function median(a,   i, j, t) { for (i=1;i<=c;i++) s[i]=a[i];
        for (i=1;i<=c;i++) for (j=i+1;j<=c;j++) if (s[j]<s[i]) { t=s[i]; s[i]=s[j]; s[j]=t }
        return s[int((c+1)/2)] }
      END {
        printf "%sremembered session: launch to first paint median %d ms, launch to home painted median %d ms, home painted %d ms after first paint (median) over %d runs\n", (side == "B" || ENVIRON["VS"] != "" ? label ": " : ""), median(p), median(h), median(d), c
        printf "  home painted after first paint, each run (ms):"; for (i=1;i<=c;i++) printf " %d", d[i]; printf "\n"
        printf "  live home after first paint (ms): median %d; each run:", median(l); for (i=1;i<=c;i++) printf " %d", l[i]; printf "\n"
        printf "  live home after home painted (ms): median %d; each run:", median(lh); for (i=1;i<=c;i++) printf " %d", lh[i]; printf "\n"
        printf "  runs started from the last picture of home: %d of %d\n", pic, c
        printf "  home on screen: median %d ms from launch; each run:", median(o); for (i=1;i<=c;i++) printf " %d", o[i]; printf "\n"
      }'
  done
  echo "$results" | awk -v label="$exe" '
    function median(a, c,   i, j, t, s) { for (i=1;i<=c;i++) s[i]=a[i];
      for (i=1;i<=c;i++) for (j=i+1;j<=c;j++) if (s[j]<s[i]) { t=s[i]; s[i]=s[j]; s[j]=t }
      return s[int((c+1)/2)] }
    $2 == "F" { nf++; f[nf]=$1; fo[nf]=$3 }
    $4 == "A" { na++; p[na]=$1; h[na]=$2; l[na]=$3-$2; o[na]=$6 }
    END {
      fm = median(f, nf); pm = median(p, na); hm = median(h, na); lm = median(l, na)
      fom = median(fo, nf); om = median(o, na)
      printf "  bare engine (floor_engine), launch to load finished of the same front end: median %d ms over %d runs; each run:", fm, nf
      for (i=1;i<=nf;i++) printf " %d", f[i]; printf "\n"
      printf "  bare engine, launch to its first frame on screen: median %d ms; each run:", fom
      for (i=1;i<=nf;i++) printf " %d", fo[i]; printf "\n"
      printf "  as the engine reports them (load finished; the note of home painted), beside the load finished of the bare engine: first paint %.2fx, home painted %.2fx\n", pm / fm, hm / fm
      printf "beside the bare engine: home on screen %d ms after launch against its first frame on screen %d ms, %.2fx (target <= 1.10x); live home %d ms after home painted (target <= 150 ms)\n", om, fom, om / fom, lm
    }'
  exit 0
fi
one_run() {
  local data="$work/data-$1" log="$work/log-$1" tim="$work/time-$1"
  mkdir -p "$data"
  local start end
  start=$(date +%s%N)
  ZORVANE_DATA_DIR="$data" GDK_BACKEND=x11 /usr/bin/time -v -o "$tim" "$exe" 2>"$log" &
  local pid=$!
  for _ in $(seq 1 600); do
    if grep -q "first paint" "$log" 2>/dev/null; then break; fi
    sleep 0.02
  done
  end=$(date +%s%N)
  pkill -TERM -P "$pid" zorvane 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! grep -q "first paint" "$log"; then echo "run $1: no first paint seen" >&2; cat "$log" >&2; return 1; fi
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tim")
  echo "$(( (end - start) / 1000000 )) $rss"
}
export -f one_run
results=$(xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" bash -c "
  work=$work; exe=$exe
  $(declare -f one_run)
  for i in \$(seq 1 $runs); do one_run \$i; done")
echo "$results" | sort -n | awk -v n="$runs" '
  { ms[NR]=$1; rss[NR]=$2 }
  END {
    printf "startup to first paint: median %d ms (min %d, max %d) over %d runs\n", ms[int((NR+1)/2)], ms[1], ms[NR], NR
    m=0; for (i=1;i<=NR;i++) if (rss[i]>m) m=rss[i]
    printf "peak memory of the program: %.1f MiB\n", m/1024
  }'
