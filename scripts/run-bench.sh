#!/usr/bin/env bash
# The benchmarks: Google Benchmark programs, then whole-process measures of the program
# (launch to the main window's first paint, and peak memory) under a virtual X server.
set -euo pipefail
build=${1:-build}
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
bash "$(dirname "$0")/bench-startup.sh" "$build/zorvane"
echo "== launch with a remembered session to home painted"
RUNS=${RUNS:-10} bash "$(dirname "$0")/bench-startup.sh" "$build/zorvane" remembered
echo "== click \"Sign in\" to home painted (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/signin_click.mjs"
# The tab strip in Chromium, on the built front end.
node "$(dirname "$0")/../bench/chrome_strip.bench.mjs" || true
echo "== at rest on home, signed in (the background sync's cost)"
bash "$(dirname "$0")/bench-idle.sh" "$build/zorvane"
echo "== teams: 500-member team screen, quiet reload, invitation round trips (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/teams.bench.mjs"
echo "== chat: screen of 500 conversations, a keystroke beside 2,000 messages (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/chat.bench.mjs"
echo "== calendar: the month view over 5,000 entries painted (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/calendar.bench.mjs"
echo "== projects: 100-project view, 500-card board paint, card drag frames (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/projects.bench.mjs"
echo "== contacts: 10,000-contact page, search keystroke, 500-deal board (harness + Chromium)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/contacts.bench.mjs"
echo "== timesheet: a year of entries painted from the reply (harness + Chromium); the year's workbook, client PDF and heap (Node)"
ZV_HARNESS="$build/zorvane-harness" ZV_SERVER="$build/zorvane-server" node "$(dirname "$0")/../bench/timesheet.bench.mjs"
(cd "$(dirname "$0")/../frontend" && NODE_OPTIONS=--expose-gc npx vitest bench --run src/screens/timetrack/timesheet.bench.ts)
echo "== invoicing: an invoice of 200 lines in jsPDF, 26,000 entries valued (Node)"
node "$(dirname "$0")/../bench/invoicing.bench.mjs"
