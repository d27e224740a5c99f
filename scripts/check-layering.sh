#!/usr/bin/env bash
# The start-up module sits on top: it registers every module, so no module may include it,
# or a module would depend on the program that starts it. Only the start-up itself and the
# entry point include its headers (tests and benchmarks that start a whole program live in
# tests/ and bench/, or beside the start-up).
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root/src" || exit 2
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]app/' --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' . \
  | grep -vE '^\./app/|^\./main\.cpp:')
if [ -n "$hits" ]; then
  echo "these files include the start-up module from below it:"
  echo "$hits"
  exit 1
fi
# The tab model sits below the tab views and the placement above them: nothing in
# src/tabs may reach up into either.
hits=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](webviews|placement)/' tabs \
  --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc')
if [ -n "$hits" ]; then
  echo "these tab-model files include the tab views or the placement above them:"
  echo "$hits"
  exit 1
fi
echo "layering: no module includes the start-up; the tab model includes neither the tab views nor the placement"
# Every module stands on a floor of its own: no circle of modules through includes, calls
# through a namespace, or functions of another module declared to call them unseen.
exec node "$root/scripts/module-floors.mjs" "$root/src"
