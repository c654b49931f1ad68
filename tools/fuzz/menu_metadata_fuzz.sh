#!/bin/sh
# Builds the mod metadata reader's fuzz target with clang's libFuzzer (ASan + UBSan) and runs it.
# Usage: tools/fuzz/menu_metadata_fuzz.sh [seconds] [work dir]   (defaults: 180, build/fuzz)
# Inputs that crash belong in tests/menu/mod_metadata_test.cpp as regression cases.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-180}
work=${2:-$root/build/fuzz}
. "$root/tools/fuzz/common.sh"
mkdir -p "$work/menu_metadata_corpus"
clang++ -std=c++20 -O1 -g -I"$root" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  "$root/menu/mod_metadata.cpp" "$root/host/base/crc32.cpp" "$root/tools/fuzz/menu_metadata_fuzz.cpp" \
  -o "$work/menu_metadata_fuzz"
# Seeds: a stored archive (when python3 is there), an XML and a BML sidecar.
if command -v python3 >/dev/null; then
  python3 -c 'import io,sys,zipfile
b=io.BytesIO()
with zipfile.ZipFile(b,"w",zipfile.ZIP_STORED) as z: z.writestr("manifest.toml","name = \"A\"\nauthor = \"B\"\n")
sys.stdout.buffer.write(b"\0"+b.getvalue())' > "$work/menu_metadata_corpus/zip"
fi
printf '\001<pack><title>T &amp; &#x41;</title><note><![CDATA[ d ]]></note></pack>' > "$work/menu_metadata_corpus/xml"
printf '\002game\n  information\n    title: T\n    description: a\n      b\n\n      c\n' > "$work/menu_metadata_corpus/bml"
printf 'kw1="PK\\x03\\x04"\nkw2="PK\\x01\\x02"\nkw3="PK\\x05\\x06"\nkw4="manifest.toml"\nkw5="name = \\"x\\"\\x0a"\n' \
  > "$work/menu_metadata.dict"
fuzz_built menu_metadata_fuzz
(cd "$work" && fuzz_timed menu_metadata_fuzz "$work/menu_metadata_fuzz" -max_total_time="$secs" -max_len=8192 -rss_limit_mb=2048 \
  -dict="$work/menu_metadata.dict" -artifact_prefix="$work/menu_metadata_" "$work/menu_metadata_corpus")
