#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."

# The console benchmarks compare with Debian's nginx, both driven by wrk, and time the sign-in form
# in Debian's chromium through the browser tests' playwright-core; the UPnP benchmark compares
# with miniupnpc's upnpc.
KORVANE_EXTRA_PACKAGES="wrk nginx-light miniupnpc" bash scripts/setup.sh
(cd server/tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)

jobs=${KORVANE_JOBS:-$(nproc)}
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF -DKORVANE_BENCH=ON
cmake --build "$build" -j "$jobs"
for b in "$build"/bench/korvane_*_bench; do
  "$b" "$@"
done
