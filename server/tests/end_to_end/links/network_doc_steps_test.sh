#!/usr/bin/env bash
# docs/network.md followed as it is written: two fresh servers on loopback (the same server name,
# as two fresh servers on one machine have), and on each the API commands of the page's step 3,
# taken from the page and run unchanged with that server's values in the variables the page's
# first block names; then each server's link list must show the link up, the dialer's operation
# log must hold "linked" and the listener's the inbound link. Every wait is bounded.
#
#   network_doc_steps_test.sh <korvane-server> <korvane_prepare_console_root>
#
# KORVANE_SERVER_BINARY, when set, names the server to run instead, as for the other end-to-end
# entries (the release pass of scripts/test.sh).

set -euo pipefail

server_binary=${KORVANE_SERVER_BINARY:-$1}
prepare_root=$2
here=$(cd "$(dirname "$0")" && pwd)
doc="$here/../../../../docs/network.md"
limit_seconds=60

fail() {
  echo "network_doc_steps: $*" >&2
  exit 1
}

# The outside services of a test server are closed loopback ports unless already set.
while IFS= read -r line; do
  [[ $line =~ ^([A-Z0-9_]+)=(.*)$ ]] || continue
  [[ -n ${!BASH_REMATCH[1]:-} ]] || export "${BASH_REMATCH[1]}=${BASH_REMATCH[2]}"
done <"$here/../support/binary/loopback_services.env"

# The fenced sh blocks of the page's step 3, in order, each ending with a NUL.
step3_blocks() {
  awk '
    /^## / { in_step = ($0 ~ /^## 3\./) }
    in_step && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { inside = 0; printf "%c", 0; next }
    inside { print }
  ' "$doc"
}
mapfile -d '' blocks < <(step3_blocks)
((${#blocks[@]} == 2)) || fail "step 3 of $doc holds ${#blocks[@]} sh blocks, not the values and the commands"
values_block=${blocks[0]}
commands_block=${blocks[1]}
mapfile -t names < <(sed -n 's/^\([A-Z_][A-Z0-9_]*\)=.*/\1/p' <<<"$values_block")
expected="ADMIN NAME SHOWN OTHER OTHER_PORT OTHER_ADDRESS PASSWORD OTHER_PASSWORD DIAL"
[[ "${names[*]}" == "$expected" ]] || fail "the page's values are \"${names[*]}\", this test sets \"$expected\""

work=$(mktemp -d)
pids=()
holds=()
alpha_client="" alpha_admin="" beta_client="" beta_admin=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Until the command succeeds, within the limit; a bounded wait for what it tests.
eventually() {
  local deadline=$((SECONDS + limit_seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# A fresh data root, its client and console ports held until the end; then its server.
# Sets <side>_client and <side>_admin.
start_server() {
  local side=$1 root="$work/$1"
  "$server_binary" init --data-dir "$root" >"$work/$side.init" 2>&1 || fail "init $side: $(cat "$work/$side.init")"
  mkfifo "$work/$side.hold" "$work/$side.ports"
  "$prepare_root" "$root" <"$work/$side.hold" >"$work/$side.ports" 2>"$work/$side.prepare" &
  pids+=($!)
  # Held open for as long as the script runs: the ports stay reserved for the server.
  local hold
  exec {hold}>"$work/$side.hold"
  holds+=("$hold")
  local client admin
  read -r -t "$limit_seconds" client admin <"$work/$side.ports" || fail "prepare $side: $(cat "$work/$side.prepare")"
  printf -v "${side}_client" %s "$client"
  printf -v "${side}_admin" %s "$admin"
  "$server_binary" serve --data-root "$root" --admin-bind "127.0.0.1:$admin" 2>"$work/$side.err" >/dev/null &
  pids+=($!)
  eventually curl -sf -o /dev/null "http://127.0.0.1:$admin/api/v1/ready" || fail "$side never answered: $(cat "$work/$side.err")"
}

# The page's commands, as they stand, with one server's values.
run_commands() {
  local side=$1
  shift
  (
    # shellcheck disable=SC2034 # read by the page's commands
    ADMIN=$1 NAME=$2 SHOWN=$3 OTHER=$4 OTHER_PORT=$5 OTHER_ADDRESS=$6 PASSWORD=$7 OTHER_PASSWORD=$8 DIAL=$9
    eval "$commands_block"
  ) >"$work/$side.answers" 2>&1 || fail "the page's commands failed on $side: $(cat "$work/$side.answers")"
}

linked() {
  curl -sf -H "Origin: http://127.0.0.1:$1" "http://127.0.0.1:$1/api/v1/admin/linked-servers" | grep -q "\"state\":\"linked\""
}

# Whether the operation log's stream holds the text in its first two seconds (its snapshot).
logged() {
  { curl -sN --max-time 2 -H "Origin: http://127.0.0.1:$1" "http://127.0.0.1:$1/api/v1/logs/stream" || true; } |
    grep -q "$2"
}

start_server alpha
start_server beta
# As the page says: the side that does not dial first.
run_commands beta "http://127.0.0.1:$beta_admin" beta.example Beta alpha.example "$alpha_client" 127.0.0.1 \
  b-secret a-secret false
run_commands alpha "http://127.0.0.1:$alpha_admin" alpha.example Alpha beta.example "$beta_client" 127.0.0.1 \
  a-secret b-secret true

for side in alpha beta; do
  admin_var="${side}_admin"
  eventually linked "${!admin_var}" || fail "$side never showed the link up: $(cat "$work/$side.answers") $(cat "$work/$side.err")"
done
eventually logged "$alpha_admin" '"kind":"linkOutbound","sourceKind":"server","sourceName":"[^"]*","target":"beta.example"' ||
  fail "alpha's log never said it linked to beta.example"
eventually logged "$beta_admin" '"kind":"linkInbound","sourceKind":"server","sourceName":"[^"]*","target":"alpha.example"' ||
  fail "beta's log never said alpha.example linked"
for side in alpha beta; do
  grep -q '"restartRequired":false' "$work/$side.answers" || fail "$side asked for a restart: $(cat "$work/$side.answers")"
  # The checks of the other end-to-end tests: no outside service's failure that resolved a name
  # or tried an address beyond loopback.
  if grep -E '^KORVANE_(UPDATE_CHECK_DEGRADED|DYNVALE_UNREACHABLE|EXTERNAL_ADDRESS_UNRESOLVED) ' "$work/$side.err" |
    grep -E 'resolve|Resolving|Failed to connect to [^ ]+ port' | grep -vE 'Failed to connect to (127\.[0-9.]+|::1|localhost) port'; then
    fail "$side tried to go beyond loopback"
  fi
done
echo "network_doc_steps: both servers linked by the page's commands"
