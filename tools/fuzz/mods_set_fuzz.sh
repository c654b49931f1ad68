#!/bin/sh
# Builds the mod-set fuzz target (peer set texts and allowlists through check and adoption) with
# clang's libFuzzer (ASan + UBSan) and runs it. Usage: tools/fuzz/mods_set_fuzz.sh [seconds] [work dir]
# (defaults: 180, build/fuzz). Inputs that crash belong in tests/mods/ as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
mkdir -p "$work/mods_set_corpus"
srcs="$root/host/base/sha256.cpp $root/host/base/crc32.cpp $root/host/base/dorvak_log.cpp $root/mods/stored_zip_writer.cpp"
for f in text package state catalogue selections accessors runtime validate start commit zip install pack sets; do
  srcs="$srcs $root/mods/mod_$f.cpp"
done
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/tools/fuzz/mods_set_fuzz.cpp" $srcs -lz -o "$work/mods_set_fuzz"
printf 'c@1\001a@1/main n=3\na@1/x b=true c=q\n' > "$work/mods_set_corpus/seed"
printf 'c@1#0000\001(none)\n' > "$work/mods_set_corpus/none"
fuzz_built mods_set_fuzz
(cd "$work" && fuzz_timed mods_set_fuzz "$work/mods_set_fuzz" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$work/mods_set_" "$work/mods_set_corpus")
