#!/usr/bin/env bash
# Installs what is missing, builds the release server and serves on a local data root
# (./data unless KORVANE_DATA_ROOT says otherwise; an absolute path). The server creates the
# directory itself, closed to group and others, and refuses one that is open to them. Ctrl-C
# stops it. Extra arguments go to the server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${KORVANE_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_TESTS=OFF
cmake --build "$build" -j "$jobs" --target korvane-server

data_root=${KORVANE_DATA_ROOT:-$PWD/data}
exec "$build/server/korvane-server" serve --data-root "$data_root" "$@"
