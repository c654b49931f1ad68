// The font file check before a file reaches the font reader, which follows the table directory's
// offsets without comparing them to the data's size.
#include <cstdint>
#include <cstring>

#include "menu/menu_look.h"

namespace {

uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool sfnt_tag(const unsigned char* p) {
  return std::memcmp(p, "\0\1\0\0", 4) == 0 || std::memcmp(p, "1\0\0\0", 4) == 0 || std::memcmp(p, "true", 4) == 0 ||
         std::memcmp(p, "typ1", 4) == 0 || std::memcmp(p, "OTTO", 4) == 0;
}

// The reader insists on these (and reads glyph outlines through loca/glyf or CFF).
constexpr const char* kRequired[] = {"cmap", "head", "hhea", "hmtx", "maxp"};

// The minimum size the reader reads from each table without checking.
uint32_t least_length(const unsigned char* tag) {
  if (std::memcmp(tag, "head", 4) == 0) return 54;
  if (std::memcmp(tag, "hhea", 4) == 0) return 36;
  if (std::memcmp(tag, "maxp", 4) == 0) return 6;
  if (std::memcmp(tag, "cmap", 4) == 0) return 4;
  if (std::memcmp(tag, "glyf", 4) == 0) return 10;
  return 0;
}

}  // namespace

namespace {

struct Table {
  uint32_t offset = 0, length = 0;
  bool found = false;
};

// The character map's encoding records and the headers of the subtables they point to, which the
// reader walks when it starts.
bool cmap_plausible(const unsigned char* data, const Table& cmap) {
  const unsigned char* c = data + cmap.offset;
  const uint32_t records = be16(c + 2);
  if ((cmap.length - 4) / 8 < records) return false;
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t sub = be32(c + 4 + 8 * i + 4);
    if (sub > cmap.length || cmap.length - sub < 8) return false;
    const uint16_t format = be16(c + sub);
    const uint32_t length = format < 8 ? be16(c + sub + 2) : be32(c + sub + 4);
    if (length > cmap.length - sub) return false;
  }
  return true;
}

}  // namespace

bool RecompMenuFontDataPlausible(const unsigned char* data, size_t size) {
  if (!data || size < 12 || size > 0xFFFFFFFFu) return false;
  size_t start = 0;
  // A collection: the reader takes the first font.
  if (std::memcmp(data, "ttcf", 4) == 0) {
    const uint32_t version = be32(data + 4);
    if (version != 0x00010000 && version != 0x00020000) return false;
    if (size < 16 || be32(data + 8) == 0) return false;
    start = be32(data + 12);
    if (start > size || size - start < 12) return false;
  }
  const unsigned char* head = data + start;
  if (!sfnt_tag(head)) return false;
  const uint32_t tables = be16(head + 4);
  if (tables == 0 || (size - start - 12) / 16 < tables) return false;
  Table found[sizeof kRequired / sizeof *kRequired];
  Table loca, glyf;
  for (uint32_t i = 0; i < tables; ++i) {
    const unsigned char* record = head + 12 + 16 * i;
    const uint32_t offset = be32(record + 8);
    const uint32_t length = be32(record + 12);
    if (offset > size || length > size - offset) return false;
    if (length < least_length(record)) return false;
    for (size_t k = 0; k < sizeof kRequired / sizeof *kRequired; ++k)
      if (std::memcmp(record, kRequired[k], 4) == 0) found[k] = {offset, length, true};
    if (std::memcmp(record, "loca", 4) == 0) loca = {offset, length, true};
    if (std::memcmp(record, "glyf", 4) == 0) glyf = {offset, length, true};
  }
  for (const Table& t : found)
    if (!t.found) return false;
  // Only TrueType outlines: the reader's compact-font parser follows many more offsets.
  if (!loca.found || !glyf.found) return false;
  if (!cmap_plausible(data, found[0])) return false;
  const uint32_t glyphs = be16(data + found[4].offset + 4);
  const uint32_t long_metrics = be16(data + found[2].offset + 34);
  const bool long_loca = be16(data + found[1].offset + 50) != 0;
  if (loca.length / (long_loca ? 4 : 2) < glyphs + 1) return false;
  if (long_metrics == 0 || long_metrics > glyphs + 1) return false;
  if (found[3].length < 4 * long_metrics + 2 * (glyphs > long_metrics ? glyphs - long_metrics : 0)) return false;
  return true;
}
