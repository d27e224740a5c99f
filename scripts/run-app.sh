#!/usr/bin/env bash
# Starts the program; on a machine without a display, inside a virtual X server.
#
# Unless ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN are set
# (all three, or none), the local stand-in of the maker's server (build/zorvane-server)
# is started first on a folder beside the program's data folder ("zorvane-server"), the
# three variables point the program at it, and it is stopped when the program exits. Its
# mails (sign-up and reset codes) are printed here and kept in that folder's mail.log.
set -euo pipefail
exe=${1:-build/zorvane}
shift || true
# Window placement and idle time speak X11.
export GDK_BACKEND=${GDK_BACKEND:-x11}

run_program() {
  if [ -n "${DISPLAY:-}" ]; then
    "$exe" "$@"
  else
    echo "run-app: no display; starting a virtual X server (Xvfb)" >&2
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$exe" "$@"
  fi
}

set_count=0
for v in ZORVANE_API_ORIGIN ZORVANE_IDENTITY_ORIGIN ZORVANE_BOOKINGS_ORIGIN; do
  [ -n "${!v+x}" ] && set_count=$((set_count + 1))
done
if [ "$set_count" -eq 3 ]; then
  echo "run-app: servers from the environment: api=$ZORVANE_API_ORIGIN identity=$ZORVANE_IDENTITY_ORIGIN bookings=$ZORVANE_BOOKINGS_ORIGIN" >&2
  run_program "$@"
  exit $?
fi
if [ "$set_count" -ne 0 ]; then
  echo "run-app: set all three of ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN, or none of them" >&2
  exit 2
fi

# The program's data folder, as the program resolves it; the stand-in's sits beside it.
if [ -n "${ZORVANE_DATA_DIR:-}" ]; then
  data_dir=$ZORVANE_DATA_DIR
else
  data_dir=${XDG_DATA_HOME:-$HOME/.local/share}/zorvane
fi
server_dir="${data_dir%/}-server"
server_exe="$(dirname "$exe")/zorvane-server"
if [ ! -x "$server_exe" ]; then
  echo "run-app: $server_exe is missing; build it with 'make build'" >&2
  exit 1
fi

ready_file=$(mktemp)
"$server_exe" --data-dir "$server_dir" >"$ready_file" &
server_pid=$!
stop_server() {
  if [ -n "${server_pid:-}" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -f "$ready_file"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

line=""
for _ in $(seq 1 200); do
  line=$(head -n 1 "$ready_file" 2>/dev/null || true)
  [ -n "$line" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    status=0
    wait "$server_pid" || status=$?
    server_pid=""
    if [ "$status" -eq 3 ]; then
      # Another run's stand-in holds the folder: this start only hands over to the
      # program that is already running.
      echo "run-app: a stand-in already serves $server_dir; starting the program without one" >&2
      run_program "$@"
      exit $?
    fi
    echo "run-app: the stand-in server did not start (status $status)" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ ! "$line" =~ ^listening\ api=(http://127\.0\.0\.1:[0-9]+)\ identity=(http://127\.0\.0\.1:[0-9]+)\ control=[^\ ]+\ storage=[^\ ]+\ updates=(http://127\.0\.0\.1:[0-9]+)\  ]]; then
  echo "run-app: the stand-in server did not report ready" >&2
  exit 1
fi
export ZORVANE_API_ORIGIN=${BASH_REMATCH[1]}
export ZORVANE_IDENTITY_ORIGIN=${BASH_REMATCH[2]}
export ZORVANE_BOOKINGS_ORIGIN=${BASH_REMATCH[1]}
# The update host too, unless the environment names one (it is outside the rule above).
export ZORVANE_UPDATE_ORIGIN=${ZORVANE_UPDATE_ORIGIN:-${BASH_REMATCH[3]}}
echo "run-app: local stand-in server at $ZORVANE_API_ORIGIN (identity $ZORVANE_IDENTITY_ORIGIN)" >&2
echo "run-app: its data is in $server_dir; sign-up and reset codes appear here and in $server_dir/mail.log" >&2
status=0
run_program "$@" || status=$?
exit $status
