#!/usr/bin/env bash
# Fuzzes the decoders under AFL++ with AddressSanitizer and UndefinedBehaviorSanitizer: builds one
# instrumented executable per target of fuzz/targets/ (GCC with AFL++'s plugin, since the
# project's C++23 needs GCC), then runs afl-fuzz on each from its seed corpus for a set time.
#
#   bash scripts/fuzz.sh [target ...]     every target when none is named
#
#   KORVANE_FUZZ_SECONDS  time per target (default 60)
#   KORVANE_JOBS          targets fuzzed at once (default: the number of cores)
#
# Findings go to build/fuzz/findings/<target>/; the script lists every crash and fails when
# there is one. A crash replays with build/fuzz/fuzz/korvane_fuzz_<target> <file>. Needs root
# the first time, to install Debian's afl++.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
if ! command -v afl-fuzz > /dev/null || ! command -v afl-g++-fast > /dev/null; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "afl++ is missing (install it as root: apt-get install afl++)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends afl++
fi

jobs=${KORVANE_JOBS:-$(nproc)}
seconds=${KORVANE_FUZZ_SECONDS:-60}
build=build/fuzz
mkdir -p "$build"

# Debian's AFL++ GCC plugin refuses a GCC whose package revision differs from the one it was
# built against, even within one release; fuzz/afl/gcc_plugin_loader.c passes it the configure
# line it expects (see there). Used only when the plugin refuses the installed compiler.
probe="$build/probe.cpp"
echo 'int main() { return 0; }' > "$probe"
if ! AFL_QUIET=1 afl-g++-fast -o "$build/probe" "$probe" > "$build/probe.log" 2>&1; then
  if ! grep -q 'incompatible versions' "$build/probe.log"; then
    cat "$build/probe.log" >&2
    exit 1
  fi
  afl_lib=$(dirname "$(readlink -f /usr/lib/afl/afl-gcc-pass.so)")
  afl_path="$PWD/$build/afl-path"
  rm -rf "$afl_path"
  mkdir -p "$afl_path"
  for file in "$afl_lib"/*; do
    ln -s "$file" "$afl_path/$(basename "$file")"
  done
  rm "$afl_path/afl-gcc-pass.so"
  gcc -shared -fPIC -O2 -o "$afl_path/afl-gcc-pass.so" fuzz/afl/gcc_plugin_loader.c -ldl
  export AFL_PATH="$afl_path"
  export KORVANE_AFL_GCC_PASS="$afl_lib/afl-gcc-pass.so"
  AFL_QUIET=1 afl-g++-fast -o "$build/probe" "$probe"
fi

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
AFL_QUIET=1 CC=afl-gcc-fast CXX=afl-g++-fast cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=OFF -DKORVANE_FUZZ=ON \
  -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitizers"
AFL_QUIET=1 cmake --build "$build" -j "$jobs" --target korvane_fuzz_all

if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz_targets.txt"
fi

export AFL_SKIP_CPUFREQ=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:symbolize=0
findings="$build/findings"
mkdir -p "$findings"

fuzz_one() {
  local target=$1
  rm -rf "$findings/$target"
  afl-fuzz -i "fuzz/corpus/$target" -o "$findings/$target" -V "$seconds" \
    -- "$build/fuzz/korvane_fuzz_$target" > "$findings/$target.log" 2>&1 || {
    echo "afl-fuzz failed on $target; see $findings/$target.log" >&2
    return 1
  }
}

echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
status=0
running=0
for target in "${targets[@]}"; do
  if [[ ! -d "fuzz/corpus/$target" ]]; then
    echo "unknown target: $target" >&2
    exit 1
  fi
  fuzz_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done

crashes=0
for target in "${targets[@]}"; do
  for file in "$findings/$target"/default/crashes/id:*; do
    [[ -e $file ]] || continue
    echo "crash: $target: $file"
    crashes=$((crashes + 1))
  done
done
echo "$crashes crashes"
((crashes == 0 && status == 0))
