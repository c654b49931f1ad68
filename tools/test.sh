#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, then builds and runs the whole test suite
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
CACHE=$(bash tools/setup-deps.sh)
BUILD=${DORVAK_TEST_BUILD:-build/test}
JOBS=${JOBS:-$(nproc)}
# Line tables only: sanitizer reports keep file and line, and the ~630 test programs, each linked with the
# whole game, take about half the disk that full debug information needs.
DEBUG_FLAGS="-O2 -g1 -DNDEBUG"
cmake -S . -B "$BUILD" -G Ninja -C "$CACHE" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORVAK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$DEBUG_FLAGS" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$DEBUG_FLAGS" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
# Headless: no display or sound device is needed.
export SDL_VIDEO_DRIVER=offscreen SDL_AUDIO_DRIVER=dummy SDL_RENDER_DRIVER=software
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600 || status=$?
# Conformance runners print their totals (they skip with a message when ../shared is absent).
for runner in "$BUILD"/tools/conformance_*; do
  [[ -x $runner ]] || continue
  "$runner" || status=1
done
# The fuzz programs are built (never run) so that none of them falls behind the code.
JOBS=$JOBS bash tools/fuzz/build.sh || status=1
exit $status
