#!/usr/bin/env bash
# Runs the end-to-end ctest entries again and again on the processors given, with the sanitized
# test program (build/sanitize) and with a Release-built one (build/release-tests), and prints
# each failure with its round, its build, its test name and the seed of a seeded test:
#
#   bash scripts/repeat_end_to_end.sh [ROUNDS=5] [CPUS=0,1] [ENTRY-REGEX]
#
# CPUS is a taskset list ("0,1", "2-5"); the entries run twice as many at once as it names, as in
# CI. KORVANE_REPEAT_BUILDS picks the builds ("sanitize release-tests" by default); each is
# configured when missing and its test program and server built first. The runs go inside a
# network namespace when one can be made. Exits 1 when any round failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
cpus=${2:-0,1}
entries=${3:-}
builds=${KORVANE_REPEAT_BUILDS:-sanitize release-tests}
jobs=$((2 * $(taskset -c "$cpus" nproc)))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_sigill=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set -a
. server/tests/end_to_end/support/binary/loopback_services.env
set +a

. scripts/namespace_setup.sh
define_isolated

configure() {
  case $1 in
    sanitize) echo -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON ;;
    *) echo -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON ;;
  esac
}

# The failures of one round's log: each gtest failure with the last seed its entry's output named
# since the failure before it, if any, then every entry ctest reports failed (a crash or a timeout
# has no gtest line).
failures_of() {
  awk -v tag="$2" '
    /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)/ {
      print tag ": " $4 seed
      seed = ""
      next
    }
    / Test +#[0-9]+: / { seed = "" }
    match($0, /seed [0-9]+/) { seed = " (" substr($0, RSTART, RLENGTH) ")" }
    /^The following tests FAILED:/ { listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); print tag ": entry " $0 }
  ' "$1"
}

failed=0
for build in $builds; do
  dir=build/$build
  [[ -f $dir/CMakeCache.txt ]] || cmake -S . -B "$dir" -G Ninja $(configure "$build") >/dev/null
  cmake --build "$dir" --target korvane_end_to_end_tests korvane-server korvane_prepare_console_root >/dev/null
  for round in $(seq 1 "$rounds"); do
    log=$dir/repeat_end_to_end.$round.log
    started=$SECONDS
    if isolated taskset -c "$cpus" ctest --test-dir "$dir" -L end_to_end ${entries:+-R "$entries"} -j "$jobs" \
        --output-on-failure >"$log" 2>&1; then
      echo "$build round $round: passed in $((SECONDS - started)) s"
    else
      echo "$build round $round: FAILED in $((SECONDS - started)) s (log: $log)"
      failures_of "$log" "$build round $round"
      failed=1
    fi
  done
done
exit $failed
