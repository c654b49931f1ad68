#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the program and runs it.
# Arguments are passed to the program (for example the path of your ROM image).
set -euo pipefail
cd "$(dirname "$0")/.."
CACHE=$(bash tools/setup-deps.sh)
BUILD=${DORVAK_BUILD:-build/release}
# Only the program: no tests, no benchmarks.
cmake -S . -B "$BUILD" -G Ninja -C "$CACHE" -DCMAKE_BUILD_TYPE=Release -DDORVAK_BUILD_TESTS=OFF \
  -DDORVAK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target dorvak
exec "$BUILD/dorvak" "$@"
