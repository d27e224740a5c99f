#!/usr/bin/env bash
# Runs every test: the backend's (ctest, with a virtual X server for the desktop tests),
# the front end's type check and unit tests (Vitest) and its browser tests (Playwright +
# Chromium against the test harness), then prints one summary line.
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
status=0
jobs=$(nproc)
# The desktop tests spend half their time waiting on the engine and the X server, and the
# browser files a sixth on their programs: on two cores one test per core left the backend's
# run 57 % idle and the browser files 16 %. A few more at a time fill the wait. On a larger
# machine the desktop tests already fill it one per core, and more than that left a page's
# fill at load short of its time under nineteen at once on fifteen cores.
ctest_jobs=$((jobs < 4 ? jobs * 2 : jobs))
browser_files=$((jobs + 1))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
strip() { sed -e 's/\x1b\[[0-9;]*m//g' "$1"; }

echo "== backend tests (ctest)"
# Each desktop test process starts an X server of its own (ZV_TEST_OWN_DISPLAY); the shared
# one serves anything else that wants a display.
ZV_TEST_OWN_DISPLAY=1 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  ctest --test-dir "$build" --output-on-failure -j "$ctest_jobs" --timeout 300 2>&1 | tee "$logs/ctest"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

echo "== front-end type check and unit tests (vitest)"
# One test process per core: Vitest's own default leaves one core to itself, which on two
# cores halves the run while its main process sits idle.
vitest=(npx vitest run --reporter=dot --maxWorkers="$jobs")
(cd frontend && npx tsc --noEmit -p . && "${vitest[@]}") 2>&1 | tee "$logs/vitest"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

# Days, months and "today" must come out the same wherever the computer is: the unit tests
# again west of UTC and east of +12, where a date read through UTC lands a day off.
zones=(America/Denver Pacific/Kiritimati)
for zone in "${zones[@]}"; do
  echo "== front-end unit tests in $zone (vitest)"
  (cd frontend && TZ=$zone "${vitest[@]}") 2>&1 | tee "$logs/vitest-${zone//\//-}"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done

echo "== front-end browser tests (playwright)"
# About one file per core at a time: each file starts its own stand-in, harness and browser on
# ports the system picks, over temp folders of its own. The TAP summary comes once, at the end.
(cd frontend && ZV_HARNESS="$here/$build/zorvane-harness" node --test --test-reporter=tap \
  --test-concurrency="$browser_files" e2e/) 2>&1 | tee "$logs/e2e"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1

# Only the browser files whose screens count days, weeks and months run in the other zones.
clocked=()
for name in timesheet projects calendar planner timer rates invoices business typed-fields; do
  [ -f "frontend/e2e/$name.test.mjs" ] && clocked+=("e2e/$name.test.mjs")
done
for zone in "${zones[@]}"; do
  [ "${#clocked[@]}" -gt 0 ] || break
  echo "== front-end browser tests in $zone (playwright)"
  (cd frontend && TZ=$zone ZV_HARNESS="$here/$build/zorvane-harness" node --test --test-reporter=tap \
    --test-concurrency="$browser_files" "${clocked[@]}") 2>&1 | tee "$logs/e2e-${zone//\//-}"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
done

passed=0 failed=0 skipped=0
if line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest" | tail -1); then
  f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  n=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + n - f)) failed=$((failed + f))
fi
for log in "$logs"/vitest*; do
  if line=$(strip "$log" | grep -E '^ *Tests ' | tail -1); then
    p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    s=$(grep -oE '[0-9]+ skipped' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  fi
done
for log in "$logs"/e2e*; do
  p=$(grep -E '^# pass [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo 0)
  f=$(grep -E '^# fail [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo 0)
  s=$(grep -E '^# skipped [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || echo 0)
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
done
# A runner that failed without reporting counts still fails the run.
[ "$status" -ne 0 ] && [ "$failed" -eq 0 ] && failed=1

# Name what failed last, where a log's tail shows it.
if [ "$status" -ne 0 ]; then
  echo
  echo "failed:"
  sed -n '/The following tests FAILED:/,/^$/p' "$logs/ctest" | grep -E '^\s+[0-9]+ - ' || true
  grep -aE -A4 ': Failure$' "$logs/ctest" | head -60 || true
  for log in "$logs"/vitest*; do strip "$log" | grep -E '^ *(FAIL|×) ' | sort -u | sed "s|^|${log##*/}: |" || true; done
  for log in "$logs"/e2e*; do grep -E '^not ok ' "$log" | sed "s|^|${log##*/}: |" || true; done
fi
echo
echo "total: $passed passed, $failed failed, $skipped skipped"
exit $status
