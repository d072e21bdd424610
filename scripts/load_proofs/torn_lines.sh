#!/usr/bin/env bash
# The torn-lines proof of scripts/load_proofs.sh, run by it inside a network namespace of its own:
# KORVANE_TORN_LINES_STARTS starts of KORVANE_SERVER_BINARY, each on a fresh copy of one data root
# that admits unregistered users on 127.0.0.1:8888, with standard error a pipe read into a file.
# The server and eight busy loops share processors 0-3; the clients run on 4-7.
set -euo pipefail
cd "$(dirname "$0")/../.."
set -a
. server/tests/end_to_end/support/binary/loopback_services.env
set +a
server=$KORVANE_SERVER_BINARY
starts=$KORVANE_TORN_LINES_STARTS
port=8888
clients=24
# After the banner the clients go on this long before the SIGTERM, and on through the stop.
hold_s=2
# The longest a start, or a stop, may take before the proof gives up on it.
bound_s=60

work=$(mktemp -d)
busy=()
finish() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# Waits until the file holds the text, the process ends, or the bound passes; true for the text.
wait_for_text() {
  local file=$1 text=$2 pid=$3 deadline=$((SECONDS + bound_s))
  while ((SECONDS < deadline)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Waits for the process to end within the bound; its exit status, or 124 past the bound (then it is
# killed).
wait_for_exit() {
  local pid=$1 deadline=$((SECONDS + bound_s))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      return "$status"
    fi
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 124
}

banner=$("$server" --version)

# The data root every start copies: made by a first start, stopped once it has written its banner,
# then its settings changed while no server holds it.
template=$work/template
"$server" serve --data-root "$template" --admin-bind 127.0.0.1:0 >/dev/null 2>"$work/template.err" &
pid=$!
wait_for_text "$work/template.err" "$banner" "$pid" || { cat "$work/template.err" >&2; exit 1; }
kill -TERM "$pid"
wait_for_exit "$pid" || { echo "the first start did not stop cleanly" >&2; exit 1; }
sqlite3 "$template/main.sqlite" "
  UPDATE app_settings SET revision = revision + 1, json_value = json_set(json_value,
    '$.allowUnregistered', json('true'), '$.reconnectCooldownEnabled', json('false'),
    '$.maxConnectionsPerIp', 0, '$.maxNewLoginsPerMinute', 0, '$.maxSessions', 65535)
    WHERE section = 'open_nap_runtime';
  UPDATE app_settings SET revision = revision + 1,
    json_value = '{\"endpoints\":[{\"address\":\"127.0.0.1\",\"port\":$port}]}'
    WHERE section = 'open_nap_listeners';"

for ((n = 0; n < 8; n++)); do
  taskset -c 0-3 bash -c 'while :; do :; done' &
  busy+=($!)
done

total_lines=0 total_torn=0 total_logins=0 total_searches=0 unclean=0
for ((start = 1; start <= starts; start++)); do
  run=$work/run
  rm -rf "$run"
  mkdir "$run"
  cp -a "$template" "$run/root"
  mkfifo "$run/err.pipe"
  cat "$run/err.pipe" >"$run/err" &
  reader=$!
  taskset -c 4-7 python3 scripts/load_proofs/login_search_clients.py "$port" "$run/stop" "$clients" load \
    >"$run/clients" &
  load=$!
  taskset -c 0-3 "$server" serve --data-root "$run/root" --admin-bind 127.0.0.1:0 >/dev/null 2>"$run/err.pipe" &
  pid=$!
  status=0
  if wait_for_text "$run/err" "$banner" "$pid"; then
    hold_until=$((SECONDS + hold_s))
    while ((SECONDS < hold_until)); do sleep 0.1; done
    kill -TERM "$pid" 2>/dev/null || true
  fi
  wait_for_exit "$pid" || status=$?
  touch "$run/stop"
  wait "$load" || true
  wait "$reader" || true
  if ((status != 0)); then
    echo "start $start: the server ended with status $status" >&2
    unclean=$((unclean + 1))
  fi
  read -r lines torn < <(awk -v banner="$banner" -v start="$start" '
    {
      lines++
      whole = (index($0, "KORVANE_") == 1 && index(substr($0, 9), "KORVANE_") == 0) || $0 == banner
      if (!whole) { torn++; printf "start %d, torn line: %s\n", start, substr($0, 1, 400) > "/dev/stderr" }
    }
    END { print lines + 0, torn + 0 }' "$run/err")
  if [[ -s $run/err && $(tail -c 1 "$run/err" | wc -l) -eq 0 ]]; then
    echo "start $start: the last line is unfinished" >&2
    torn=$((torn + 1))
  fi
  read -r logins searches < <(sed -E 's/logins=([0-9]+) searches=([0-9]+)/\1 \2/' "$run/clients")
  total_lines=$((total_lines + lines))
  total_torn=$((total_torn + torn))
  total_logins=$((total_logins + logins))
  total_searches=$((total_searches + searches))
done

echo "starts=$starts lines=$total_lines torn_lines=$total_torn unclean_stops=$unclean logins=$total_logins searches=$total_searches"
((total_torn == 0 && unclean == 0))
