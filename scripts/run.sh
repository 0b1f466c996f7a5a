#!/usr/bin/env bash
# Sets up, builds the plug-in and the offline host, installs kelvo-2.clap into ~/.clap and renders a demo
# phrase through the installed plug-in with a few factory presets.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target kelvo-2 kelvo2-render

mkdir -p "$HOME/.clap"
install -m 0755 build/release/kelvo-2.clap "$HOME/.clap/kelvo-2.clap"
echo "installed $HOME/.clap/kelvo-2.clap"

out=build/demo
mkdir -p "$out"
for preset in "Dual Layer Pad" "Sync Lead" "Ladder Bass" "PWM Strings"; do
  file="$out/$(echo "$preset" | tr 'A-Z ' 'a-z-').wav"
  build/release/kelvo2-render "$HOME/.clap/kelvo-2.clap" --notes scripts/demo/phrase.txt --preset "$preset" \
    --out "$file" --tail 2
  echo "rendered the demo phrase with \"$preset\" to $(realpath "$file")"
done
