#!/bin/sh
# Builds the mesh loader fuzz target with clang's libFuzzer (ASan + UBSan) and runs it.
# Usage: tools/fuzz/host_mesh_fuzz.sh [seconds] [work dir]   (defaults: 180, build/fuzz)
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
mkdir -p "$work/host_mesh_corpus"
srcs="$root/host/gl/host_mesh.cpp $root/host/gl/host_mesh_builder.cpp $root/tools/fuzz/host_mesh_fuzz.cpp"
clang++ -std=c++20 -O1 -g -I"$root" -DHOST_MESH_FUZZ_SEEDS $srcs -o "$work/host_mesh_seeds"
"$work/host_mesh_seeds" "$work/host_mesh_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  $srcs -o "$work/host_mesh_fuzz"
fuzz_built host_mesh_fuzz
fuzz_timed host_mesh_fuzz "$work/host_mesh_fuzz" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 "$work/host_mesh_corpus"
