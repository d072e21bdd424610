#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvane Server need.
# As root it installs whatever is missing; otherwise it names the missing packages and fails.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ccache mold
  libboost1.81-dev libboost-json1.81-dev
  libsqlite3-dev libssl-dev libargon2-dev zlib1g-dev libcurl4-openssl-dev
  libicu-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-aiosmtpd
  chromium nodejs
)
# The browser tests' runner: Debian's npm, unless the installed nodejs already brings npm.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi
# A caller that needs more (the benchmarks' reference tools) names them here.
read -r -a extra <<< "${KORVANE_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages (install them as root): ${missing[*]}" >&2
  exit 1
fi

echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
