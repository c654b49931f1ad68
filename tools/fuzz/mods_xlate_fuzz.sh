#!/bin/sh
# Builds the translation table and engine fuzz target with clang's libFuzzer (ASan + UBSan) and runs
# it. Usage: tools/fuzz/mods_xlate_fuzz.sh [seconds] [work dir]   (defaults: 180, build/fuzz)
# Inputs that crash belong in tests/mods/xlate/ as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
mkdir -p "$work/mods_xlate_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/mods/xlate/translation_table.cpp" "$root/mods/xlate/text_xlate.cpp" "$root/mods/snes_text_xlate.cpp" \
  "$root/tools/fuzz/mods_xlate_fuzz.cpp" -o "$work/mods_xlate_fuzz"
printf 'default_lang = "en"\nfallback_pt = "es"\nes_fallback = "en"\n[[glyph]]\nchar = "\303\251"\nhex = "80"\n[[rom_patch]]\naddress = 0x10\nsource_hex = "2020"\nen_hex = "4142"\npt = "\303\251!"\n[[ram_patch]]\naddress = 0x7E0010\nsource_hex = "20"\nen = "A"\n[[vram_patch]]\naddress = 0xFFFF\nsource_hex = "00"\nen_hex = "01"\nguard_address = 0x10\nguard_hex = "0000"\n' \
  > "$work/mods_xlate_corpus/seed"
fuzz_built mods_xlate_fuzz
(cd "$work" && fuzz_timed mods_xlate_fuzz "$work/mods_xlate_fuzz" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 \
  -artifact_prefix="$work/mods_xlate_" "$work/mods_xlate_corpus")
