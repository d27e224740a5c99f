#!/usr/bin/env bash
# Starts the program; on a machine without a display, inside a virtual X server.
#
# Unless ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN are set
# (all three, or none), the local stand-in of the maker's server (build/zorvane-server)
# is started first on a folder beside the program's data folder ("zorvane-server"), the
# three variables point the program at it, and it is stopped when the program exits. Its
# mails (sign-up and reset codes) are printed here and kept in that folder's mail.log.
# It also answers as the four accounting packages, whose tokens its broker hands out:
# ZORVANE_ACCOUNTING_ORIGIN points the program at them.
#
# Likewise, unless ZORVANE_GOOGLE_ORIGIN and ZORVANE_MICROSOFT_ORIGIN are both set (both,
# or neither), the local fakes of the calendar providers (build/zorvane-provider-fakes,
# built with this build's client values) start on a folder beside the data folder
# ("zorvane-provider-fakes"), the two variables point the program at them, and they stop
# when the program exits.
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

provider_set=0
for v in ZORVANE_GOOGLE_ORIGIN ZORVANE_MICROSOFT_ORIGIN; do
  [ -n "${!v+x}" ] && provider_set=$((provider_set + 1))
done
if [ "$provider_set" -eq 1 ]; then
  echo "run-app: set both of ZORVANE_GOOGLE_ORIGIN and ZORVANE_MICROSOFT_ORIGIN, or neither of them" >&2
  exit 2
fi

fakes_pid=""
fakes_ready=""
stop_provider_fakes() {
  if [ -n "$fakes_pid" ] && kill -0 "$fakes_pid" 2>/dev/null; then
    kill -TERM "$fakes_pid" 2>/dev/null || true
    wait "$fakes_pid" 2>/dev/null || true
  fi
  [ -z "$fakes_ready" ] || rm -f "$fakes_ready"
}
trap stop_provider_fakes EXIT

# The program's data folder, as the program resolves it; the stand-in's and the provider
# fakes' folders sit beside it.
if [ -n "${ZORVANE_DATA_DIR:-}" ]; then
  data_dir=$ZORVANE_DATA_DIR
else
  data_dir=${XDG_DATA_HOME:-$HOME/.local/share}/zorvane
fi

start_provider_fakes() {
  if [ "$provider_set" -eq 2 ]; then
    echo "run-app: calendar providers from the environment: google=$ZORVANE_GOOGLE_ORIGIN microsoft=$ZORVANE_MICROSOFT_ORIGIN" >&2
    return 0
  fi
  local fakes_dir fakes_exe fline status
  fakes_dir="${data_dir%/}-provider-fakes"
  fakes_exe="$(dirname "$exe")/zorvane-provider-fakes"
  if [ ! -x "$fakes_exe" ]; then
    echo "run-app: $fakes_exe is missing; build it with 'make build'" >&2
    exit 1
  fi
  fakes_ready=$(mktemp)
  "$fakes_exe" --data-dir "$fakes_dir" >"$fakes_ready" &
  fakes_pid=$!
  fline=""
  for _ in $(seq 1 200); do
    fline=$(head -n 1 "$fakes_ready" 2>/dev/null || true)
    [ -n "$fline" ] && break
    if ! kill -0 "$fakes_pid" 2>/dev/null; then
      status=0
      wait "$fakes_pid" || status=$?
      fakes_pid=""
      if [ "$status" -eq 3 ]; then
        echo "run-app: provider fakes already serve $fakes_dir; starting the program without them" >&2
        return 0
      fi
      echo "run-app: the provider fakes did not start (status $status)" >&2
      exit 1
    fi
    sleep 0.05
  done
  if [[ ! "$fline" =~ ^listening\ google=(http://127\.0\.0\.1:[0-9]+)\ microsoft=(http://127\.0\.0\.1:[0-9]+)\ control=(http://127\.0\.0\.1:[0-9]+)\  ]]; then
    echo "run-app: the provider fakes did not report ready" >&2
    exit 1
  fi
  export ZORVANE_GOOGLE_ORIGIN=${BASH_REMATCH[1]}
  export ZORVANE_MICROSOFT_ORIGIN=${BASH_REMATCH[2]}
  echo "run-app: calendar provider fakes at google=$ZORVANE_GOOGLE_ORIGIN microsoft=$ZORVANE_MICROSOFT_ORIGIN; accounts and a trial sign-in at ${BASH_REMATCH[3]}/ (data in $fakes_dir)" >&2
}

set_count=0
for v in ZORVANE_API_ORIGIN ZORVANE_IDENTITY_ORIGIN ZORVANE_BOOKINGS_ORIGIN; do
  [ -n "${!v+x}" ] && set_count=$((set_count + 1))
done
if [ "$set_count" -eq 3 ]; then
  echo "run-app: servers from the environment: api=$ZORVANE_API_ORIGIN identity=$ZORVANE_IDENTITY_ORIGIN bookings=$ZORVANE_BOOKINGS_ORIGIN" >&2
  start_provider_fakes
  run_program "$@"
  exit $?
fi
if [ "$set_count" -ne 0 ]; then
  echo "run-app: set all three of ZORVANE_API_ORIGIN, ZORVANE_IDENTITY_ORIGIN and ZORVANE_BOOKINGS_ORIGIN, or none of them" >&2
  exit 2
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
trap 'stop_server; stop_provider_fakes' EXIT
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
      start_provider_fakes
      run_program "$@"
      exit $?
    fi
    echo "run-app: the stand-in server did not start (status $status)" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ ! "$line" =~ ^listening\ api=(http://127\.0\.0\.1:[0-9]+)\ identity=(http://127\.0\.0\.1:[0-9]+)\ control=[^\ ]+\ storage=[^\ ]+\ updates=(http://127\.0\.0\.1:[0-9]+)\ accounting=(http://127\.0\.0\.1:[0-9]+)\  ]]; then
  echo "run-app: the stand-in server did not report ready" >&2
  exit 1
fi
export ZORVANE_API_ORIGIN=${BASH_REMATCH[1]}
export ZORVANE_IDENTITY_ORIGIN=${BASH_REMATCH[2]}
export ZORVANE_BOOKINGS_ORIGIN=${BASH_REMATCH[1]}
# The update host too, unless the environment names one (it is outside the rule above).
export ZORVANE_UPDATE_ORIGIN=${ZORVANE_UPDATE_ORIGIN:-${BASH_REMATCH[3]}}
# The accounting packages' fakes answer beside the broker that hands out their tokens.
export ZORVANE_ACCOUNTING_ORIGIN=${BASH_REMATCH[4]}
echo "run-app: local stand-in server at $ZORVANE_API_ORIGIN (identity $ZORVANE_IDENTITY_ORIGIN)" >&2
echo "run-app: its data is in $server_dir; sign-up and reset codes appear here and in $server_dir/mail.log" >&2
start_provider_fakes
status=0
run_program "$@" || status=$?
exit $status
