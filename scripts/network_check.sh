#!/usr/bin/env bash
# The network checker over many seeds: three real release servers under a seeded random
# schedule of client actions (logins, messages, channel lines, registrations, share changes) and
# faults (any server killed and restarted, a link disabled and enabled), every invariant checked
# after each step (see server/tests/end_to_end/support/linked/network_checker.hpp). The servers
# form a chain of server links (`chain`, the default), a triangle of guild peers (`triangle`),
# or a guild peer of a second peer that dials a third server by a server link (`peer-link`).
# The chain's runs check the network's totals at their end too. In race mode (`race`) half the
# steps are actions fired in the same instant, every raced message must be answered exactly once
# and every server must end with the same outcome of each race; the actions are listed in
# network_race_checker.hpp beside the checker, each a file under races/.
# Among them a split healed after changes on both sides; which kinds of state its heal check
# holds the servers to is the table in races/heal_checks.hpp, or KORVANE_HEAL_CHECKS for one run
# (`all`, `none`, or kinds such as `topic,mode,ban,level,join,ban-unban`).
# `bash scripts/network_check.sh [count] [first] [topology] [mode]` runs seeds first ..
# first+count-1 (50 from 1 by default) in mode `plain` (the default) or `race`; a
# failing seed is replayed alone with `bash scripts/network_check.sh 1 <seed> [topology] [mode]`.
# Mode `rounds` runs instead the chain's tests of one change made on two servers at once (the
# `Pairs/LinkedChain*RaceTest` tests: next to each other and two hops apart), `count` rounds
# each on one chain (KORVANE_RACE_ROUNDS); `first` and the topology are not read.
# The test program is the sanitized build's; the servers are the release build's.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-50}
first=${2:-1}
case "${3:-chain}" in
  chain) suite=NetworkChecker ;;
  triangle) suite=GuildTriangleChecker ;;
  peer-link) suite=GuildLinkedChecker ;;
  *) echo "unknown topology ${3}: chain, triangle or peer-link" >&2; exit 2 ;;
esac
case "${4:-plain}" in
  plain) filter="Seeds/${suite}Test.*" ;;
  race) filter="Seeds/${suite/%Checker/RaceChecker}Test.*" ;;
  rounds) filter="Pairs/LinkedChain*RaceTest.*"; export KORVANE_RACE_ROUNDS="$count" ;;
  *) echo "unknown mode ${4}: plain, race or rounds" >&2; exit 2 ;;
esac
bash scripts/setup.sh
jobs=${KORVANE_JOBS:-$(nproc)}

build=build/sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON
cmake --build "$build" -j "$jobs" --target korvane_end_to_end_tests
release=build/release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
cmake --build "$release" -j "$jobs" --target korvane-server

seeds=$(seq -s, "$first" "$((first + count - 1))")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:handle_sigill=1}
KORVANE_NETWORK_SEEDS="$seeds" KORVANE_SERVER_BINARY="$PWD/$release/server/korvane-server" \
  "$build/server/korvane_end_to_end_tests" --gtest_filter="$filter"
