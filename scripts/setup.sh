#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the tools need. Safe to run again.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev
  clang libclang-rt-14-dev
  libcairo2-dev libfreetype-dev libharfbuzz-dev libpng-dev
  libxcb1-dev libxcb-shm0-dev libxcb-cursor-dev libxcb-xtest0-dev libxkbcommon-dev libxkbcommon-x11-dev
  libx11-dev libxtst-dev xvfb xauth
  qtractor jackd2 xdotool x11-utils pigz
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi
echo "installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
