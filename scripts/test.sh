#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test through ctest, then the admin console's tests in a
# real headless Chromium (server/tests/browser, `node --test`; they say so when Chromium is
# missing), then the end-to-end tests again against a release build of the server, built while
# the tests before it run. Lines starting "==" give each phase's start.
#
# The test runs go inside a network namespace of their own with no route off the machine, so that
# no test can send a packet beyond it; the builds and npm ci stay outside. Every test server is
# pointed at closed loopback ports for the outside services its test does not fake
# (server/tests/end_to_end/support/binary/loopback_services.env, exported to the test runs too).
#
# KORVANE_TSAN=1 instead builds the runtime layer's tests, the channel list's, the session
# registry's and the client session's with ThreadSanitizer (in build/tsan) and runs the runtime's
# tests, the channel registration race (10,000 rounds), the user egress tests and the outbound
# path's, two senders against one reading session among them (100 rounds). CI does not: it keeps
# the AddressSanitizer run above.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# A namespace per test run (needs root, as CI has); where one cannot be made, the runs go as they
# are, and the summary at the end says which.
. scripts/namespace_setup.sh
isolation_refusal=$(unshare --net -- sh -c "$namespace_setup" 2>&1) && isolation_refusal=""
isolation_refusal=${isolation_refusal%%$'\n'*}
if [[ -z $isolation_refusal ]]; then
  isolated() { unshare --net -- sh -c "$namespace_setup"' && exec "$@"' isolated "$@"; }
else
  echo "no network namespace for the tests (unshare --net: ${isolation_refusal:-refused}); they run on the machine's network"
  isolated() { "$@"; }
fi
network_summary() {
  if [[ -z $isolation_refusal ]]; then
    echo "network: the tests ran in network namespaces of their own, with nothing beyond this machine"
  else
    echo "network: NOT isolated, the tests ran on the machine's network (unshare --net: ${isolation_refusal:-refused})"
  fi
}
# The release build, started in the background below, ends with the script.
finish() {
  local running
  running=$(jobs -p)
  [[ -z $running ]] || kill $running 2>/dev/null || true
  network_summary
}
trap finish EXIT

# Each phase's start and the minutes since the run began, for the timings in docs/ci.md.
phase() { echo "== $(date -u +%H:%M:%S) +$((SECONDS / 60)) min: $*"; }
# Waits for a background job; when it failed, shows its output and fails the run.
wait_for() {
  local pid=$1 log=$2 what=$3
  if ! wait "$pid"; then
    cat "$log"
    echo "$what failed" >&2
    exit 1
  fi
  cat "$log"
  rm -f "$log"
}

# The outside services of every test server and in-process start on closed loopback ports; a
# variable already set keeps its value.
while IFS= read -r service; do
  [[ -z $service || $service == \#* ]] && continue
  [[ -v ${service%%=*} ]] || export "$service"
done < server/tests/end_to_end/support/binary/loopback_services.env

jobs=${KORVANE_JOBS:-$(nproc)}

if [[ ${KORVANE_TSAN:-0} == 1 ]]; then
  build=build/tsan
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_TSAN=ON -DKORVANE_TESTS=ON
  cmake --build "$build" -j "$jobs" --target korvane_rt_tests korvane_channel_list_tests korvane_session_registry_tests \
    korvane_client_session_tests
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  isolated ctest --test-dir "$build" --output-on-failure -L '^rt$'
  KORVANE_RACE_ROUNDS=${KORVANE_RACE_ROUNDS:-10000} \
    isolated "$build/server/src/state/channels/list/korvane_channel_list_tests" --gtest_filter='RegistrationRace.*'
  isolated "$build/server/src/state/session_registry/korvane_session_registry_tests" --gtest_filter='UserEgress*:EgressWait*:Delivery*'
  KORVANE_RACE_ROUNDS=${KORVANE_EGRESS_ROUNDS:-100} \
    isolated "$build/server/src/network/client_session/korvane_client_session_tests" --gtest_filter='Outbound*'
  exit 0
fi

memory_gib=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)

# g++ spends less time collecting its heap when it may grow to 2 GiB first, but the largest
# batches then take up to about 4 GiB each: only where every job has 3 GiB of memory.
compiler_heap_mib=0
if (( jobs * 3 <= memory_gib )); then
  compiler_heap_mib=2048
fi

phase "sanitized build"
build=build/sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON \
  -DKORVANE_COMPILER_HEAP_MIB="$compiler_heap_mib"
cmake --build "$build" -j "$jobs"

# handle_sigill: an undefined operation stops the sanitized programs at a trap, which is then
# reported with its stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_sigill=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The release server, the binary users run, builds while the sanitized tests and the browser tests
# run, at the lowest priority: it takes only the processor time that those tests leave while they
# wait on their servers. scripts/run.sh builds the same.
release=build/release
release_log=$(mktemp)
(cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF &&
  exec nice -n 19 ninja -C "$release" -j "$jobs" korvane-server) > "$release_log" 2>&1 &
release_pid=$!

# Most of this pass is the end-to-end entries, which spend much of their time waiting on their
# servers and on the servers' own timers (two entries at once kept two cores about half busy), so
# twice as many entries as there are cores run at once. Each end-to-end entry may run up to three
# sanitized servers at once (about 0.6 GiB each), so no more than there are 2 GiB of memory.
phase "sanitized tests"
test_jobs=$(( memory_gib / 2 < 2 * jobs ? memory_gib / 2 : 2 * jobs ))
(( test_jobs >= 1 )) || test_jobs=1
isolated ctest --test-dir "$build" --output-on-failure -j "$test_jobs"

# The console in a real browser over this build's binary. playwright-core comes from the npm
# registry at the version the package-lock pins and drives Debian's chromium; it never downloads
# a browser of its own. The test files wait on the browser and the server most of the time (one
# at a time kept two cores a fifth busy), so twice as many files as there are cores run at once.
phase "browser tests"
browser_tests=server/tests/browser
(cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
KORVANE_SERVER_BINARY="$PWD/$build/server/korvane-server" \
KORVANE_PREPARE_CONSOLE_ROOT="$PWD/$build/server/korvane_prepare_console_root" \
  isolated node --test --test-concurrency="$((2 * jobs))" "$browser_tests/"

# The end-to-end tests once more against the release server: timing differs enough from the
# sanitized build's that races show in one and not the other. The same sanitized test program
# starts the server that KORVANE_SERVER_BINARY names.
phase "release server (the rest of its build)"
wait_for "$release_pid" "$release_log" "the release build"
# These entries spend most of their time waiting on their servers, so twice as many as there are
# cores run at once (on two cores the pass took less than half the time it took at one per core).
phase "end-to-end tests against the release server"
KORVANE_SERVER_BINARY="$PWD/$release/server/korvane-server" \
  isolated ctest --test-dir "$build" --output-on-failure -j "$((2 * jobs))" -L end_to_end
phase "done"
