#!/usr/bin/env bash
# Runs CI's test phases again and again on the processors given, with the sanitized build
# (build/sanitize) and with a Release-built one (build/release-tests), and prints each failure with
# its round, phase, build, file or entry, test name and the seed of a seeded test:
#
#   bash scripts/repeat_tests.sh [ROUNDS=5] [CPUS=0,1] [PHASES="entries browser end-to-end"] [REGEX]
#
# The phases, as CI runs them:
#   entries     every ctest entry (the end-to-end ones with the sanitized server, as in CI's
#               sanitized pass);
#   browser     the console's tests in headless Chromium over the build's server;
#   end-to-end  the end_to_end entries against the release server (build/release), as CI's last
#               pass.
# CPUS is a taskset list ("0,1", "2-5"); each phase runs twice as many entries or files at once as
# it names, as CI does. REGEX narrows the ctest entries (-R) and the browser files (their names).
# KORVANE_REPEAT_BUILDS picks the builds ("sanitize release-tests" by default); each is configured
# when missing and built first. KORVANE_REPEAT_BUSY=1 keeps every other processor of the machine
# busy while the rounds run (one spinning loop on each, bounded by KORVANE_REPEAT_BUSY_SECONDS, 6 h
# by default, and ended with the script). The runs go inside a network namespace when one can be
# made. Exits 1 when any round failed.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
cpus=${2:-0,1}
phases=${3:-entries browser end-to-end}
pattern=${4:-}
builds=${KORVANE_REPEAT_BUILDS:-sanitize release-tests}
jobs=$((2 * $(taskset -c "$cpus" nproc)))

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:handle_sigill=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
set -a
. server/tests/end_to_end/support/binary/loopback_services.env
set +a

. scripts/namespace_setup.sh
define_isolated

# The processors of a taskset list, one a line.
processors_of() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

busy=()
stop_busy() { [[ ${#busy[@]} -eq 0 ]] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
if [[ ${KORVANE_REPEAT_BUSY:-0} == 1 ]]; then
  mine=" $(processors_of "$cpus" | tr '\n' ' ') "
  for cpu in $(processors_of "$(cat /sys/devices/system/cpu/online)"); do
    [[ $mine == *" $cpu "* ]] && continue
    taskset -c "$cpu" timeout "${KORVANE_REPEAT_BUSY_SECONDS:-21600}" sh -c 'while :; do :; done' &
    busy+=($!)
  done
  echo "busy loops on ${#busy[@]} processors besides $cpus"
fi

configure() {
  case $1 in
    sanitize) echo -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_TESTS=ON ;;
    *) echo -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=ON ;;
  esac
}

# The failures of one ctest round's log: each gtest failure with its entry and the last seed the
# entry's output named before it, then every entry ctest reports failed (a crash or a timeout has
# no gtest line).
ctest_failures() {
  awk -v tag="$2" '
    match($0, / Test +#[0-9]+: [^ ]+/) {
      entry = substr($0, RSTART, RLENGTH); sub(/.*: /, "", entry); seed = ""
    }
    /^\[  FAILED  \] [^ ]+ \([0-9]+ ms\)/ {
      print tag ": " entry ": " $4 seed
      seed = ""
      next
    }
    match($0, /seed [0-9]+/) { seed = " (" substr($0, RSTART, RLENGTH) ")" }
    /^The following tests FAILED:/ { listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); print tag ": entry " $0 }
  ' "$1"
}

# The failures of one browser round's TAP log: each test not ok (not the suites holding it), with
# the file its location names.
browser_failures() {
  awk -v tag="$2" '
    /^ *not ok [0-9]+ - / { name = $0; sub(/^ *not ok [0-9]+ - /, "", name); file = ""; next }
    name != "" && /^ *location: / { file = $0; sub(/^ *location: .*\//, "", file); sub(/:[0-9]+:[0-9]+.$/, "", file) }
    name != "" && /^ *failureType: / {
      if ($0 !~ /subtestsFailed/) print tag ": " file ": " name
      name = ""
    }
  ' "$1"
}

browser_tests=server/tests/browser
if [[ " $phases " == *" browser "* && ! -d $browser_tests/node_modules ]]; then
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi

failed=0
for build in $builds; do
  dir=build/$build
  [[ -f $dir/CMakeCache.txt ]] || cmake -S . -B "$dir" -G Ninja $(configure "$build") >/dev/null
  cmake --build "$dir" >/dev/null
  if [[ " $phases " == *" end-to-end "* ]]; then
    [[ -f build/release/CMakeCache.txt ]] ||
      cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF >/dev/null
    ninja -C build/release korvane-server >/dev/null
  fi
  for round in $(seq 1 "$rounds"); do
    for phase in $phases; do
      log=$dir/repeat.$phase.$round.log
      tag="round $round, $phase, $build"
      started=$SECONDS
      case $phase in
        entries)
          isolated taskset -c "$cpus" ctest --test-dir "$dir" ${pattern:+-R "$pattern"} -j "$jobs" \
            --output-on-failure >"$log" 2>&1 ;;
        end-to-end)
          KORVANE_SERVER_BINARY="$PWD/build/release/server/korvane-server" \
            isolated taskset -c "$cpus" ctest --test-dir "$dir" -L end_to_end ${pattern:+-R "$pattern"} -j "$jobs" \
            --output-on-failure >"$log" 2>&1 ;;
        browser)
          files=()
          for file in "$browser_tests"/*.test.js; do
            [[ -z $pattern || $(basename "$file") =~ $pattern ]] && files+=("$file")
          done
          KORVANE_SERVER_BINARY="$PWD/$dir/server/korvane-server" \
          KORVANE_PREPARE_CONSOLE_ROOT="$PWD/$dir/server/korvane_prepare_console_root" \
            isolated taskset -c "$cpus" node --test --test-reporter=tap --test-concurrency="$jobs" "${files[@]}" \
            >"$log" 2>&1 ;;
        *) echo "unknown phase $phase: entries, browser or end-to-end" >&2; exit 2 ;;
      esac && status=0 || status=$?
      if [[ $status == 0 ]]; then
        echo "$tag: passed in $((SECONDS - started)) s"
      else
        echo "$tag: FAILED in $((SECONDS - started)) s (log: $log)"
        if [[ $phase == browser ]]; then browser_failures "$log" "$tag"; else ctest_failures "$log" "$tag"; fi
        failed=1
      fi
    done
  done
done
exit $failed
