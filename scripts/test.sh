#!/usr/bin/env bash
# Sets up, builds and runs every test: an optimised build and an ASan+UBSan build (unit, end-to-end and the
# conformance host against the built plug-in), a ThreadSanitizer build for the concurrency check, and the
# preset parser fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)

# The editor's window tests and the conformance host's GUI tests need an X server: a private Xvfb on a free
# display (it reports the number itself), kept alive across client disconnects, stopped when this script ends.
xvfb_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 2200x1400x24 -nolisten tcp -noreset 3>"$xvfb_dir/display" 2>"$xvfb_dir/log" &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; rm -rf "$xvfb_dir"' EXIT
for _ in $(seq 100); do
  [ -s "$xvfb_dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$xvfb_dir/log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$xvfb_dir/display" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$xvfb_dir/display")"
echo "test.sh: X server on $DISPLAY"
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
