# Sourced by the whole-process benchmarks: a remembered session of a stand-in account on a
# data folder, made through the test harness, with one workspace so that home paints a card.
#
#   remembered_session NAME BUILD WORK DATA CONFIG EMAIL [HOME_PAGE]
#
# Starts BUILD/zorvane-server on WORK/server and leaves it running (server_pid); sets api,
# identity, control, updates and ctoken from its ready line. Messages start with NAME.
remembered_session() {
  local name=$1 build=$2 work=$3 data=$4 config=$5 email=$6 homepage=${7:-https://example.com/}
  local server_exe="$build/zorvane-server" harness_exe="$build/zorvane-harness" line="" hline=""
  "$server_exe" --data-dir "$work/server" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 1 200); do line=$(head -n 1 "$work/server.out" 2>/dev/null || true); [ -n "$line" ] && break; sleep 0.05; done
  if [[ ! "$line" =~ ^listening\ api=(http://[0-9.:]+)\ identity=(http://[0-9.:]+)\ control=(http://[0-9.:]+)\ storage=http://[0-9.:]+\ updates=(http://[0-9.:]+)\ accounting=http://[0-9.:]+\ token=([0-9a-f]+)$ ]]; then
    echo "$name: the stand-in did not start: $line" >&2; return 1
  fi
  api=${BASH_REMATCH[1]} identity=${BASH_REMATCH[2]} control=${BASH_REMATCH[3]} updates=${BASH_REMATCH[4]} ctoken=${BASH_REMATCH[5]}
  curl -sf -X POST -H "X-Control-Token: $ctoken" -H "Content-Type: application/json" \
    -d "{\"email\":\"$email\",\"password\":\"password1\"}" "$control/control/accounts" >/dev/null
  ZORVANE_API_ORIGIN=$api ZORVANE_IDENTITY_ORIGIN=$identity ZORVANE_BOOKINGS_ORIGIN=$api ZORVANE_UPDATE_ORIGIN=$updates \
    XDG_CONFIG_HOME=$config \
    "$harness_exe" --data-dir "$data" >"$work/harness.out" 2>"$work/harness.err" &
  local harness_pid=$!
  for _ in $(seq 1 400); do hline=$(head -n 1 "$work/harness.out" 2>/dev/null || true); [ -n "$hline" ] && break; sleep 0.05; done
  if [[ ! "$hline" =~ ^listening\ (http://[0-9.:]+)\ token=([0-9a-f]+)$ ]]; then
    echo "$name: the harness did not start: $hline" >&2; kill "$harness_pid" 2>/dev/null; return 1
  fi
  local hurl=${BASH_REMATCH[1]} htoken=${BASH_REMATCH[2]} signed
  signed=$(curl -s -X POST -H "X-Harness-Token: $htoken" -H "Content-Type: application/json" \
    -d "{\"name\":\"sync_sign_in\",\"args\":{\"email\":\"$email\",\"password\":\"password1\",\"remember\":true}}" "$hurl/invoke")
  curl -s -X POST -H "X-Harness-Token: $htoken" -H "Content-Type: application/json" \
    -d '{"name":"create_workspace","args":{"input":{"name":"Bench","homepageUrl":"'"$homepage"'"}}}' "$hurl/invoke" >/dev/null
  curl -s -X POST -H "X-Harness-Token: $htoken" -d '' "$hurl/shutdown" >/dev/null || true
  wait "$harness_pid" 2>/dev/null || true
  case "$signed" in *'"ok":true'*) ;; *) echo "$name: signing in failed: $signed" >&2; return 1 ;; esac
}
