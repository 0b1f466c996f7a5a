#!/usr/bin/env bash
# Sets up, builds and runs every test: an optimised build and an ASan+UBSan build (unit, end-to-end and the
# conformance host against the built plug-in), a ThreadSanitizer build for the concurrency check, and the
# preset parser fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  ./scripts/validate.sh "$dir"
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON

# Host and plug-in both under ThreadSanitizer, for the concurrency test only.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_TSAN=ON -DKELVO_TESTS=OFF
cmake --build build/tsan -j "$jobs" --target kelvo-2 kelvo2-validate
./scripts/validate.sh build/tsan

./scripts/fuzz-presets.sh
echo "all tests passed (release, sanitizer and thread-sanitizer builds, fuzzers)"
