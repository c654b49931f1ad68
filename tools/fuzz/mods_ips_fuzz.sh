#!/bin/sh
# Builds the IPS applier and table scanner fuzz target with clang's libFuzzer (ASan + UBSan) and runs
# it. Usage: tools/fuzz/mods_ips_fuzz.sh [seconds] [work dir]   (defaults: 180, build/fuzz)
# Inputs that crash belong in tests/mods/dorvak/ as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
mkdir -p "$work/mods_ips_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/mods/dorvak/dorvak_ips.cpp" "$root/mods/stored_zip_writer.cpp" "$root/host/base/crc32.cpp" "$root/tools/fuzz/mods_ips_fuzz.cpp" \
  $(pkg-config --cflags --libs nettle) -o "$work/mods_ips_fuzz"
printf 'PATCH\000\000\020\000\002ab\000\000\040\000\000\000\003\177EOF' > "$work/mods_ips_corpus/seed"
printf '[[rom_patch]]\naddress = 0x1\nsource_hex = "07"\nen_hex = "ff"\n' > "$work/mods_ips_corpus/table"
fuzz_built mods_ips_fuzz
(cd "$work" && fuzz_timed mods_ips_fuzz "$work/mods_ips_fuzz" -max_total_time="$secs" -max_len=8192 -rss_limit_mb=2048 \
  -artifact_prefix="$work/mods_ips_" "$work/mods_ips_corpus")
