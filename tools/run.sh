#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the program and runs it.
# Arguments are passed to the program (for example the path of your ROM image).
set -euo pipefail
# Paths name files where the player stands; this script moves into the repository, so they are
# made absolute first: a path switch's value and every argument that is no switch (the ROM).
args=()
path_next=0
for arg in "$@"; do
  if ((path_next)) || [[ $arg != -* ]]; then
    [[ -n $arg && $arg != /* ]] && arg="$PWD/$arg"
    path_next=0
  else
    case $arg in --rom | --config | --script | --framedump) path_next=1 ;; esac
  fi
  args+=("$arg")
done
cd "$(dirname "$0")/.."
CACHE=$(bash tools/setup-deps.sh)
BUILD=${DORVAK_BUILD:-build/release}
# Only the program: no tests, no benchmarks.
cmake -S . -B "$BUILD" -G Ninja -C "$CACHE" -DCMAKE_BUILD_TYPE=Release -DDORVAK_BUILD_TESTS=OFF \
  -DDORVAK_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target dorvak
exec "$BUILD/dorvak" ${args[@]+"${args[@]}"}
