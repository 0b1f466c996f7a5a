#!/usr/bin/env bash
# Builds the preset and library parser fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a
# bounded time (FUZZ_SECONDS, default 20). Any crash, hang, leak or sanitizer report fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
out=build/fuzz-presets
mkdir -p "$out/obj"
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++20 -O1 -g -Isrc -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer)
sources=(src/patch/param_spec.cpp src/patch/params.cpp src/presets/text.cpp src/presets/preset.cpp
         src/presets/preset_store.cpp src/presets/memory_store.cpp src/presets/library.cpp)

objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(basename "${src%.cpp}").o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src/presets src/patch -name '*.h' -newer "$obj" -print -quit)" ]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done

run() {
  local target=$1; shift
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "fuzz/${target}_fuzz.cpp" "${objects[@]}" -o "$out/$target"
  mkdir -p "$out/corpus-$target"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$out/corpus-$target" "$@"
}

run preset_parse src/presets/factory
run library_parse fuzz/seeds
echo "preset fuzzers found nothing in ${seconds} s each"
