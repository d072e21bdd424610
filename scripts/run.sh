#!/usr/bin/env bash
# Installs what is missing, builds the release server and runs it on a local data root
# (./data unless KORVANE_DATA_ROOT says otherwise). Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${KORVANE_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
cmake --build "$build" -j "$jobs" --target korvane-server

data_root=${KORVANE_DATA_ROOT:-$PWD/data}
mkdir -p "$data_root"
exec "$build/server/korvane-server" serve --data-root "$data_root" "$@"
