#!/usr/bin/env bash
# Runs every test: the backend's (ctest, with a virtual X server for the desktop tests),
# the front end's unit tests (Vitest) and its browser tests (Playwright + Chromium).
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
status=0
jobs=$(nproc)

echo "== backend tests (ctest)"
if ! xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
     ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300; then
  status=1
fi

echo "== front-end unit tests (vitest)"
(cd frontend && npx tsc --noEmit -p . && npx vitest run --reporter=dot) || status=1

echo "== front-end browser tests (playwright)"
(cd frontend && ZV_HARNESS="$here/$build/zorvane-harness" npm run --silent e2e) || status=1

exit $status
