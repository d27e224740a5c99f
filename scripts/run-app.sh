#!/usr/bin/env bash
# Starts the program; on a machine without a display, inside a virtual X server.
set -euo pipefail
exe=${1:-build/zorvane}
shift || true
# Window placement and idle time speak X11.
export GDK_BACKEND=${GDK_BACKEND:-x11}
if [ -n "${DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi
echo "run-app: no display; starting a virtual X server (Xvfb)" >&2
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$exe" "$@"
