#!/bin/sh
# Builds the menu's font-file check fuzz target with clang's libFuzzer (ASan + UBSan) and runs it.
# Usage: tools/fuzz/menu_font_fuzz.sh [seconds] [work dir]   (defaults: 300, build/fuzz)
# IMGUI_DIR names Dear ImGui's sources (the font reader); inputs that crash belong in
# tests/menu/menu_look_test.cpp as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-300}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
imgui=${IMGUI_DIR:?set IMGUI_DIR to the Dear ImGui source folder}
mkdir -p "$work/menu_font_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -I"$imgui" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/menu/menu_font_check.cpp" "$root/tools/fuzz/menu_font_fuzz.cpp" -o "$work/menu_font_fuzz"
# Seed: the stored font.
cp "$root/assets/fonts/OpenSans-Regular.ttf" "$work/menu_font_corpus/open_sans"
printf 'kw1="ttcf"\nkw2="\\x00\\x01\\x00\\x00"\nkw3="OTTO"\nkw4="cmap"\nkw5="head"\nkw6="hhea"\nkw7="hmtx"\nkw8="maxp"\nkw9="glyf"\nkw10="loca"\n' \
  > "$work/menu_font.dict"
fuzz_built menu_font_fuzz
(cd "$work" && fuzz_timed menu_font_fuzz "$work/menu_font_fuzz" -max_total_time="$secs" -max_len=300000 -rss_limit_mb=2048 \
  -dict="$work/menu_font.dict" -artifact_prefix="$work/menu_font_" "$work/menu_font_corpus")
