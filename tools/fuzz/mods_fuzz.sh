#!/bin/sh
# Builds the mod manifest, selections-file and package-installer fuzz targets with clang's libFuzzer (ASan + UBSan) and
# runs each. Usage: tools/fuzz/mods_fuzz.sh [seconds per target] [work dir]   (defaults: 180, build/fuzz)
# Inputs that crash belong in tests/mods/ as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
libsrcs="$root/mods/mod_text.cpp $root/mods/mod_package.cpp $root/mods/mod_state.cpp $root/mods/mod_catalogue.cpp
  $root/mods/mod_selections.cpp"
for t in manifest state install; do
  mkdir -p "$work/mods_${t}_corpus"
  srcs=$libsrcs
  if [ "$t" = install ]; then
    srcs="$libsrcs"
    for f in accessors runtime validate start commit zip install; do srcs="$srcs $root/mods/mod_$f.cpp"; done
    srcs="$srcs $root/host/base/sha256.cpp $root/host/base/crc32.cpp -lz"
  fi
  clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$root/tools/fuzz/mods_${t}_fuzz.cpp" $srcs -o "$work/mods_${t}_fuzz"
done
# Seeds: the manifests and state files the tests use are small; a hand-made pair starts the search.
printf 'format_version = 1\nid = "a"\nversion = "1"\nname = "A"\n[[target]]\ngame_id = "g"\nrom_sha256 = "%s"\n[[feature]]\nid = "f"\nname = "F"\n[[option]]\nfeature = "f"\nid = "o"\nlabel = "O"\ntype = "integer"\nmin = 0\nmax = 10\nstep = 5\ndefault = 5\n[[plugin]]\nfeature = "f"\nid = "p"\n[[resource]]\nfeature = "f"\nid = "r"\nlabel = "R"\nformat = "n64"\n' \
  0000000000000000000000000000000000000000000000000000000000000000 > "$work/mods_manifest_corpus/seed"
printf 'format_version = 1\n\n[[package]]\nid = "pk"\nversion = "1.0"\n\n[[feature]]\npackage_id = "pk"\nid = "f"\nenabled = true\n\n[feature.values]\nlevel = "a\\tb"\n\n[[resource]]\npackage_id = "pk"\nid = "r"\npath = "/x"\n' \
  > "$work/mods_state_corpus/seed"
# The installer starts from archives of the zip tool when it is there (stored, deflated, a folder).
if command -v zip >/dev/null; then
  seed=$(mktemp -d)
  mkdir -p "$seed/sub"
  printf 'format_version = 1\nid = "a"\nversion = "1"\nname = "A"\n[[target]]\ngame_id = "dorvak"\nrom_sha256 = "%s"\n[[feature]]\nid = "f"\nname = "F"\n' \
    0000000000000000000000000000000000000000000000000000000000000000 > "$seed/manifest.toml"
  printf 'text text text text text text\n' > "$seed/sub/file.txt"
  (cd "$seed" && zip -q -r "$work/mods_install_corpus/deflated.zip" . && zip -q -0 -r "$work/mods_install_corpus/stored.zip" .)
  rm -rf "$seed"
fi
fuzz_built "mods_manifest_fuzz mods_state_fuzz mods_install_fuzz"
for t in manifest state install; do
  (cd "$work" && fuzz_timed "mods_${t}_fuzz" "$work/mods_${t}_fuzz" -max_total_time="$secs" -max_len=4096 -rss_limit_mb=2048 \
    -artifact_prefix="$work/mods_${t}_" "$work/mods_${t}_corpus")
done
