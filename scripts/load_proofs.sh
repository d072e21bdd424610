#!/usr/bin/env bash
# The operation log and the console held under load for a minute, on the release server: 100
# clients searching and browsing at once for 60 s leave one search.completed line per answered
# search and the log's health route answers with nothing dropped; 256 console streams opened at
# once, 256 log streams left open, and 50 new console streams a second, each for 40 s, leave every
# console request answered within a second. The end-to-end tests that check these hold their load
# a few seconds; this runs them for the full time (KORVANE_SOAK_SECONDS) against the benchmark
# build's server and prints their figures, inside a network namespace with no route off the
# machine, as scripts/test.sh runs the tests.
#
#   bash scripts/load_proofs.sh [build with the tests, build/sanitize by default]
#
# KORVANE_SERVER_BINARY names another server (build/bench/server/korvane-server by default).
#
# Standard error whole under load: the release server started on a fresh data root the given
# number of times (100 by default), each while busy loops hold its processors (0-3) and clients
# log in and search from the first moment it listens until after SIGTERM has stopped it. Every
# line it wrote must be whole: the start-up banner or one line that begins with a KORVANE_ key,
# no second key inside it, and no unfinished line at the end. Prints the starts, the lines and
# the torn lines (each torn line too, with its start), and fails when any line is torn.
#
#   bash scripts/load_proofs.sh torn-lines [starts]
#
# KORVANE_SERVER_BINARY names another server (build/release/server/korvane-server by default).
set -euo pipefail
cd "$(dirname "$0")/.."

# A command, inside a network namespace of its own whose only addresses are the loopback and one
# on a link that leads nowhere.
. scripts/namespace_setup.sh
isolated() { unshare --net -- sh -c "$namespace_setup"' && exec "$@"' isolated "$@"; }

if [[ ${1:-} == torn-lines ]]; then
  starts=${2:-100}
  [[ $starts =~ ^[1-9][0-9]*$ ]] || { echo "starts: a positive count, not '$starts'" >&2; exit 1; }
  server=${KORVANE_SERVER_BINARY:-build/release/server/korvane-server}
  [[ -x $server ]] || { echo "missing $server: build it first (scripts/run.sh builds it)" >&2; exit 1; }
  server=$(realpath "$server")
  for tool in sqlite3 python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool: install Debian's $tool" >&2; exit 1; }
  done
  isolated env KORVANE_TORN_LINES_STARTS="$starts" KORVANE_SERVER_BINARY="$server" \
    bash scripts/load_proofs/torn_lines.sh
  exit
fi

tests=${1:-build/sanitize}/server/korvane_end_to_end_tests
server=${KORVANE_SERVER_BINARY:-build/bench/server/korvane-server}
for needed in "$tests" "$server"; do
  [[ -x $needed ]] || { echo "missing $needed: build it first (scripts/test.sh, scripts/bench.sh)" >&2; exit 1; }
done
set -a
. server/tests/end_to_end/support/binary/loopback_services.env
set +a
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_sigill=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KORVANE_SERVER_BINARY=$server

# seconds, then the tests
soak() {
  local seconds=$1 filter=$2
  echo "== $filter for $seconds s"
  KORVANE_SOAK_SECONDS=$seconds isolated "$tests" --gtest_filter="$filter"
}

soak 60 'SearchLogLoadEndToEnd.*'
soak 40 'AdminFloodEndToEnd.QuietStreamsOpenedAtOnceLeaveRequestsAnswered:AdminFloodEndToEnd.LiveStreamsLeftOpenLeaveRequestsAnswered:AdminFloodEndToEnd.NewQuietStreamsFiftyASecondLeaveRequestsAnswered'
