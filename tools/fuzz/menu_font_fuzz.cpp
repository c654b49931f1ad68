// libFuzzer target over the menu's font file check: it never reads outside the data, and a file it
// accepts has its whole table directory inside the data and starts the font reader. (The reader
// trusts offsets inside the tables too, e.g. the character map's subtables; the check covers the
// directory only.)
// Built and run by tools/fuzz/menu_font_fuzz.sh (clang).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "menu/menu_look.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include "imstb_truetype.h"

namespace {

uint32_t be32(const unsigned char* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reads past the end are caught.
  std::vector<unsigned char> copy(data, data + size);
  if (!RecompMenuFontDataPlausible(copy.data(), copy.size())) return 0;
  size_t start = std::memcmp(copy.data(), "ttcf", 4) == 0 ? be32(copy.data() + 12) : 0;
  const unsigned tables = unsigned(copy[start + 4]) << 8 | copy[start + 5];
  if (start + 12 + 16ull * tables > size) std::abort();
  for (unsigned i = 0; i < tables; ++i) {
    const unsigned char* r = copy.data() + start + 12 + 16 * i;
    if (uint64_t(be32(r + 8)) + be32(r + 12) > size) std::abort();
  }
  stbtt_fontinfo info;
  const int offset = stbtt_GetFontOffsetForIndex(copy.data(), 0);
  if (offset < 0) std::abort();
  stbtt_InitFont(&info, copy.data(), offset);
  return 0;
}
