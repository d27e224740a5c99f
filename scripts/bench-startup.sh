#!/usr/bin/env bash
# Launch to first paint of the main window, and the program's peak memory (the UI process;
# the engine's web processes are separate), over several runs under Xvfb.
set -euo pipefail
exe=${1:-build/zorvane}
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
