#!/bin/bash
# Builds the snapshot-loader fuzz program with clang (libFuzzer, ASan, UBSan) in build/fuzz and runs
# it. Usage: tools/fuzz/run.sh [seconds] [extra libFuzzer flags...]. Seeds are written to
# build/fuzz/seeds; 0 seconds only builds it; crashes and hangs land in build/fuzz/findings (turn each into a regression
# file under tools/fuzz/regressions/, which every run replays first).
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-300}
shift || true
. tools/fuzz/common.sh
CACHE=$(bash tools/setup-deps.sh)
cmake -S . -B build/fuzz -G Ninja -C "$CACHE" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDORVAK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DDORVAK_BUILD_TESTS=OFF \
  -DDORVAK_BUILD_BENCHMARKS=OFF -DDORVAK_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "${JOBS:-$(nproc)}" --target snapshot_fuzz
fuzz_built snapshot_fuzz
mkdir -p build/fuzz/seeds build/fuzz/corpus build/fuzz/findings
fuzz=build/fuzz/tools/snapshot_fuzz
if compgen -G "tools/fuzz/regressions/*" >/dev/null; then
  "$fuzz" tools/fuzz/regressions/*
fi
DORVAK_FUZZ_WRITE_SEEDS=build/fuzz/seeds "$fuzz" -runs=0 build/fuzz/seeds >/dev/null 2>&1 || true
fuzz_timed snapshot_fuzz "$fuzz" build/fuzz/corpus build/fuzz/seeds -max_len=400000 -timeout=10 -rss_limit_mb=4096 \
  -max_total_time="$secs" -artifact_prefix=build/fuzz/findings/ -print_final_stats=1 "$@"
