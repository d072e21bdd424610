#!/usr/bin/env bash
# Bursts of commands that a client sends in one write just before it closes, against the release
# server: BURSTS bursts of each kind (a share then messages, shares then a message, a share, a
# message and a MsgServ write in turn, writes only) from logged-in clients, AT_ONCE senders at a
# time; and bursts that fresh clients send behind their login in the same write (a message, a
# MsgServ write, a share then messages), 10 and 100 senders at a time, at least BURSTS of each;
# each closed at once and half-closed, on a quiet server and with four busy loops on its two
# processors. Prints one line per kind, close, load and senders at a time with what was lost,
# and exits 1 when anything was:
#
#   bash scripts/close_bursts.sh [BURSTS=100] [AT_ONCE=10]
#
# The server is build/release's korvane-server (built when missing); the clients are the
# end-to-end test of build/sanitize (CommandsBeforeCloseEndToEnd), which CI runs with a small
# table. The run goes inside a network namespace when one can be made.
set -euo pipefail
cd "$(dirname "$0")/.."

bursts=${1:-100}
at_once=${2:-10}

[[ -f build/release/CMakeCache.txt ]] ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
cmake --build build/release -j 2 --target korvane-server >/dev/null
[[ -f build/sanitize/CMakeCache.txt ]] ||
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON >/dev/null
cmake --build build/sanitize -j 2 --target korvane_end_to_end_tests >/dev/null

set -a
. server/tests/end_to_end/support/binary/loopback_services.env
set +a
. scripts/namespace_setup.sh
define_isolated

log=build/sanitize/close_bursts.log
status=0
KORVANE_SERVER_BINARY=$PWD/build/release/server/korvane-server KORVANE_CLOSE_BURSTS=$bursts \
  KORVANE_CLOSE_BURSTS_AT_ONCE=$at_once isolated build/sanitize/server/korvane_end_to_end_tests \
  --gtest_filter='CommandsBeforeCloseEndToEnd.*' >"$log" 2>&1 || status=1
grep '^KORVANE_CLOSE_BURSTS ' "$log" | sed 's/^KORVANE_CLOSE_BURSTS //' || true
if [[ $status -ne 0 ]]; then
  echo "losses or failures (log: $log)"
fi
exit $status
