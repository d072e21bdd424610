#!/usr/bin/env bash
# docs/network.md followed as it is written: three fresh servers on loopback (one server name for
# all, as fresh servers on one machine have), each with its own data root and console as step 1
# says, and on each the API blocks of the page, taken from it and run unchanged with that
# server's values in the variables its value blocks name: alpha and beta named and linked by step
# 3, gamma named by step 3 and joined with alpha as guild peers by step 5 (alpha is then in a link
# and a guild at once: the layout of step 5, B linked to A while A and C are guild peers). Then
# both link lists must show the link up, the dialer's operation log its "linked" notice and the
# listener's the inbound link, both guild lists the peer connected, and, as the page says of that
# layout, a user of gamma is known on alpha by its plain name and on beta, alpha's linked server,
# only by its alias with gamma's display name. Every wait is bounded.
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

# The fenced sh blocks of one step of the page, in order, each ending with a NUL.
step_blocks() {
  awk -v step="$1" '
    /^## / { in_step = (index($0, "## " step ".") == 1) }
    in_step && /^```sh$/ { inside = 1; next }
    inside && /^```$/ { inside = 0; printf "%c", 0; next }
    inside { print }
  ' "$doc"
}

# The names a values block sets, in its order.
names_of() { sed -n 's/^\([A-Z_][A-Z0-9_]*\)=.*/\1/p' <<<"$1" | paste -sd ' '; }

mapfile -d '' link_blocks < <(step_blocks 3)
((${#link_blocks[@]} == 3)) || fail "step 3 of $doc holds ${#link_blocks[@]} sh blocks, not the values, step 1 and step 2"
mapfile -d '' guild_blocks < <(step_blocks 5)
((${#guild_blocks[@]} == 2)) || fail "step 5 of $doc holds ${#guild_blocks[@]} sh blocks, not the values and the commands"
declare -A block=([name]=${link_blocks[1]} [link]=${link_blocks[2]} [guild]=${guild_blocks[1]})
link_names="ADMIN NAME SHOWN OTHER OTHER_PORT OTHER_ADDRESS PASSWORD OTHER_PASSWORD DIAL"
guild_names="OTHER OTHER_PORT OTHER_ADDRESS KEY"
[[ $(names_of "${link_blocks[0]}") == "$link_names" ]] ||
  fail "step 3's values are \"$(names_of "${link_blocks[0]}")\", this test sets \"$link_names\""
[[ $(names_of "${guild_blocks[0]}") == "$guild_names" ]] ||
  fail "step 5's values are \"$(names_of "${guild_blocks[0]}")\", this test sets \"$guild_names\""

work=$(mktemp -d)
pids=()
holds=()
alpha_client="" alpha_admin="" beta_client="" beta_admin="" gamma_client="" gamma_admin=""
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

# The page's blocks (name, link, guild), as they stand, run in one shell on one server with the
# values given as NAME=value arguments after the blocks' names.
run_blocks() {
  local side=$1 names=$2
  shift 2
  # Started apart and waited for, so that the first command that fails ends the shell (errexit
  # does not hold in a shell whose status a condition reads).
  (
    for assignment in "$@"; do export "${assignment?}"; done
    for name in $names; do eval "${block[$name]}"; done
  ) >>"$work/$side.answers" 2>&1 &
  wait "$!" || fail "the page's commands failed on $side: $(cat "$work/$side.answers")"
}

# A Napster client on loopback: `hold PORT NICK` logs in and stays until it is ended;
# `whois PORT NICK WHO` logs in and prints the type of the answer to a whois of WHO (604 online)
# and its text.
napster() {
  python3 - "$@" <<'PY'
import socket, struct, sys, time

def send(s, kind, text):
    body = text.encode("latin1")
    s.sendall(struct.pack("<HH", len(body), kind) + body)

def exactly(s, count):
    data = b""
    while len(data) < count:
        piece = s.recv(count - len(data))
        if not piece:
            raise SystemExit("the server closed the connection")
        data += piece
    return data

def frames(s):
    while True:
        size, kind = struct.unpack("<HH", exactly(s, 4))
        yield kind, exactly(s, size).decode("latin1")

mode, port, nick = sys.argv[1], int(sys.argv[2]), sys.argv[3]
s = socket.create_connection(("127.0.0.1", port), timeout=30)
send(s, 2, f'{nick} secret 0 "korvane-doc-steps 1.0" 3')
incoming = frames(s)
for kind, text in incoming:
    if kind == 3:
        break
    if kind == 0:
        raise SystemExit(f"login of {nick} refused: {text}")
if mode == "hold":
    print("logged-in", flush=True)
    s.settimeout(None)
    try:
        for _ in incoming:
            pass
    except SystemExit:
        pass  # ended with the servers
else:
    send(s, 603, sys.argv[4])
    for kind, text in incoming:
        if kind in (404, 604, 605):
            print(kind, text)
            break
PY
}

# Whether the whois of WHO on the server of PORT answers 604 naming it.
known_as() { napster whois "$1" "doc-watch-$RANDOM" "$2" | grep -q "^604 $2 "; }

linked() {
  curl -sf -H "Origin: http://127.0.0.1:$1" "http://127.0.0.1:$1/api/v1/admin/linked-servers" | grep -q "\"state\":\"linked\""
}

guild_connected() {
  curl -sf -H "Origin: http://127.0.0.1:$1" "http://127.0.0.1:$1/api/v1/admin/guild-peers" | grep -q "\"state\":\"connected\""
}

# Whether the operation log's stream holds the text in its first two seconds (its snapshot).
logged() {
  { curl -sN --max-time 2 -H "Origin: http://127.0.0.1:$1" "http://127.0.0.1:$1/api/v1/logs/stream" || true; } |
    grep -q "$2"
}

start_server alpha
start_server beta
start_server gamma
url() { local var="${1}_admin"; echo "http://127.0.0.1:${!var}"; }

# Step 3, as the page says the side that does not dial first.
run_blocks beta "name link" ADMIN="$(url beta)" NAME=beta.example SHOWN=Beta \
  OTHER=alpha.example OTHER_PORT="$alpha_client" OTHER_ADDRESS=127.0.0.1 PASSWORD=b-secret OTHER_PASSWORD=a-secret DIAL=false
run_blocks alpha "name link" ADMIN="$(url alpha)" NAME=alpha.example SHOWN=Alpha \
  OTHER=beta.example OTHER_PORT="$beta_client" OTHER_ADDRESS=127.0.0.1 PASSWORD=a-secret OTHER_PASSWORD=b-secret DIAL=true
# Step 5 between alpha, already linked, and a third server named by step 3's step 1.
key=$(openssl rand -hex 32)
run_blocks gamma "name guild" ADMIN="$(url gamma)" NAME=gamma.example SHOWN=Gamma \
  OTHER=alpha.example OTHER_PORT="$alpha_client" OTHER_ADDRESS=127.0.0.1 KEY="$key"
# alpha's shell defines step 3's api again with its own name, as a new shell on its machine would.
run_blocks alpha "name guild" ADMIN="$(url alpha)" NAME=alpha.example SHOWN=Alpha \
  OTHER=gamma.example OTHER_PORT="$gamma_client" OTHER_ADDRESS=127.0.0.1 KEY="$key"

for side in alpha beta; do
  admin_var="${side}_admin"
  eventually linked "${!admin_var}" || fail "$side never showed the link up: $(cat "$work/$side.answers") $(cat "$work/$side.err")"
done
for side in alpha gamma; do
  admin_var="${side}_admin"
  eventually guild_connected "${!admin_var}" ||
    fail "$side never showed its guild peer connected: $(cat "$work/$side.answers") $(cat "$work/$side.err")"
done
eventually logged "$alpha_admin" '"kind":"linkOutbound","sourceKind":"server","sourceName":"[^"]*","target":"beta.example"' ||
  fail "alpha's log never said it linked to beta.example"
eventually logged "$beta_admin" '"kind":"linkInbound","sourceKind":"server","sourceName":"[^"]*","target":"alpha.example"' ||
  fail "beta's log never said alpha.example linked"
# Step 5's layout read from the users' side, with the alias the page gives for it: a user of gamma
# is alpha's guild user under the plain name (free there), and beta, linked to alpha, knows the
# user only by that alias.
alias=$(awk '/^## 5\./ { in_step = 1 } /^## 6\./ { in_step = 0 } in_step' "$doc" | tr '\n' ' ' |
  sed -n 's/.*only by their aliases (`\([^`]*\)`).*/\1/p')
[[ $alias =~ ^([a-z]+)\((.+)\)$ ]] || fail "step 5 of $doc does not give the alias its linked servers know a guild user by"
[[ ${BASH_REMATCH[2]} == Gamma ]] || fail "step 5 gives the alias $alias, not one with gamma's display name"
plain=${BASH_REMATCH[1]}
coproc carol { napster hold "$gamma_client" "$plain"; }
pids+=("$carol_PID")
read -r -t "$limit_seconds" carol_said <&"${carol[0]}" || fail "$plain never logged in on gamma"
[[ $carol_said == logged-in ]] || fail "$plain's login on gamma: $carol_said"
eventually known_as "$alpha_client" "$plain" || fail "alpha never knew gamma's $plain by the plain name"
eventually known_as "$beta_client" "$alias" || fail "beta never knew gamma's $plain as $alias"
if known_as "$beta_client" "$plain"; then fail "beta knows gamma's $plain by the plain name"; fi

for side in alpha beta gamma; do
  grep -q '"restartRequired":false' "$work/$side.answers" || fail "$side asked for a restart: $(cat "$work/$side.answers")"
  # The checks of the other end-to-end tests: no outside service's failure that resolved a name
  # or tried an address beyond loopback.
  if grep -E '^KORVANE_(UPDATE_CHECK_DEGRADED|DYNVALE_UNREACHABLE|EXTERNAL_ADDRESS_UNRESOLVED) ' "$work/$side.err" |
    grep -E 'resolve|Resolving|Failed to connect to [^ ]+ port' | grep -vE 'Failed to connect to (127\.[0-9.]+|::1|localhost) port'; then
    fail "$side tried to go beyond loopback"
  fi
done
echo "network_doc_steps: the page's commands linked two servers and joined one of them with a third in a guild, whose user the linked server knows by the alias"
