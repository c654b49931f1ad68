#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the program and runs it.
# Arguments are passed to the program (for example the path of your ROM image).
set -euo pipefail
cd "$(dirname "$0")/.."
CACHE=$(bash tools/setup-deps.sh)
BUILD=${DORVAK_BUILD:-build/release}
cmake -S . -B "$BUILD" -G Ninja -C "$CACHE" -DCMAKE_BUILD_TYPE=Release -DDORVAK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}"
if [[ -x "$BUILD/dorvak" ]]; then
  exec "$BUILD/dorvak" "$@"
fi
echo "Dorvak: the desktop program is not built yet. Built so far:"
find "$BUILD" -maxdepth 3 \( -name 'libdorvak_*.a' -o -name 'bench_*' -o -name 'conformance_*' \) -type f -printf '  %P\n' | sort
