#!/bin/sh
# Builds the menu's binding-reader fuzz target ([KeyMap] values and SNES pad-binding values) with
# clang's libFuzzer (ASan + UBSan) against the SDL of tools/setup-deps.sh, and runs it.
# Usage: tools/fuzz/menu_fuzz.sh [seconds] [work dir]   (defaults: 180, build/fuzz)
# Inputs that crash belong in tests/menu/ as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
deps=$(dirname "$(bash "$root/tools/setup-deps.sh")")
srcs=""
for f in menu/menu_hotkeys menu/menu_controls menu/menu_devices menu/menu_host_binding \
    host/base/util host/input/keybinds host/config/kyr_keymap host/config/kyr_config host/config/dorvak_config \
    host/base/dorvak_log host/base/keep_notices host/base/host_clock host/base/platform host/base/crc32 game/default_config; do
  srcs="$srcs $root/$f.cpp"
done
mkdir -p "$work/menu_bindings_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -I"$deps/include" -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined "$root/tools/fuzz/menu_bindings_fuzz.cpp" $srcs "$deps/lib/libSDL3.a" -lm -lpthread \
  -o "$work/menu_bindings_fuzz"
# Seeds: the first byte picks the reader (odd: [KeyMap], even: pad binding).
for s in '\001Ctrl+Shift+F5' '\001Gamepad Axis leftx +' '\001Gamepad south' '\000Joystick Hat 0 1' \
    '\000Axis lefty -' '\000Joystick Button 3' '\000dpup'; do
  printf "$s" > "$work/menu_bindings_corpus/seed_$(printf "$s" | cksum | cut -d' ' -f1)"
done
fuzz_built menu_bindings_fuzz
(cd "$work" && fuzz_timed menu_bindings_fuzz "$work/menu_bindings_fuzz" -max_total_time="$secs" -max_len=256 -rss_limit_mb=2048 \
  -artifact_prefix="$work/menu_bindings_" "$work/menu_bindings_corpus")
