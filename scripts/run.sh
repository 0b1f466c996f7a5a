#!/usr/bin/env bash
# Sets up, builds the plug-in, installs it into ~/.clap and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target kelvo-2

mkdir -p "$HOME/.clap"
install -m 0755 build/release/kelvo-2.clap "$HOME/.clap/kelvo-2.clap"
echo "installed $HOME/.clap/kelvo-2.clap"
