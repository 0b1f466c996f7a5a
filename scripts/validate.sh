#!/usr/bin/env bash
# Runs the conformance test host against BUILD_DIR/kelvo-2.clap: every test with extra seeds, then a
# bounded fuzz with fixed seeds. The build's flavour (optimised, ASan+UBSan, TSan) picks what runs:
#   optimised: all tests, 3 extra seeds, 4 fuzz chunks at a quarter of the validator's chunk size
#   ASan+UBSan: all tests except those that cannot run under ASan (they report SKIP), 1 extra seed
#   TSan (-DKELVO_TSAN=ON): the concurrency test and one fuzz chunk, any race report fails
set -euo pipefail
build=${1:?usage: scripts/validate.sh BUILD_DIR}
tool=$build/kelvo2-validate
plugin=$build/kelvo-2.clap
jobs=$(nproc)
cache=$build/CMakeCache.txt

flavour=release
if grep -q '^KELVO_SANITIZE:BOOL=ON' "$cache"; then flavour=asan; fi
if grep -q '^KELVO_TSAN:BOOL=ON' "$cache"; then flavour=tsan; fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

echo "validate.sh: $flavour build, $plugin"
case $flavour in
release)
  "$tool" validate "$plugin" --strict --extra-seeds 3 --jobs "$jobs" --quiet
  "$tool" fuzz "$plugin" --seeds 0x5eed0001,0x5eed0002,0x5eed0003,0x5eed0004 --scale 0.25 --jobs "$jobs"
  ;;
asan)
  # A sanitizer build loads many times slower than a release build, so its scan time says nothing.
  "$tool" validate "$plugin" --strict --exclude '^scan-time$' --extra-seeds 1 --jobs "$jobs" --quiet
  "$tool" fuzz "$plugin" --seeds 0x5eed0001,0x5eed0002 --scale 0.1 --jobs "$jobs"
  ;;
tsan)
  "$tool" validate "$plugin" --strict --include '^(x-concurrency|x-reentry)$' --extra-seeds 1 --jobs "$jobs"
  "$tool" fuzz "$plugin" --seeds 0x5eed0001 --scale 0.1 --jobs "$jobs"
  ;;
esac
