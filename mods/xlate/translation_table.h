// The translation engine's record and the reader of a package's "translation.toml": byte patches of
// the ROM image, work RAM and VRAM with replacements per language, a glyph map and language fallbacks.
// The format looks like TOML but is read line by line with rules of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Corvane::Xlate {

using Bytes = std::vector<uint8_t>;

struct TranslationGlyph {
  std::string text;  // one UTF-8 character; anything longer never matches
  Bytes bytes;       // the game's code for it
};

struct Patch {
  std::string kind;  // the section it came from
  uint32_t address = 0;
  Bytes source;  // the untranslated bytes; empty: never applied
  std::map<std::string, Bytes> language_bytes;
  std::map<std::string, std::string> language_text;
  uint32_t guard_address = 0;  // VRAM patches only
  Bytes guard;
};

struct State {
  std::string table_path;
  std::string default_language = "en";
  std::string language = "off";
  std::map<std::string, std::string> fallbacks;
  std::string last_error;
  std::vector<TranslationGlyph> glyphs;
  std::vector<Patch> rom_patches;
  std::vector<Patch> ram_patches;
  std::vector<Patch> vram_patches;
  bool enabled = false;
  bool rom_dirty = true;
  bool vram_dirty = true;
  uint64_t ram_applies = 0;
  uint64_t rom_applies = 0;
  uint64_t vram_applies = 0;
};

// Appends the table at `path` to `into` (nothing is cleared first). False with one message in
// `error`; what was read before the failing line stays.
bool parse_table(const std::string& path, State& into, std::string& error);

// The value forms, shared with the tests.
std::string trim(const std::string& text);
// Decimal, or hexadecimal after "0x"/"0X"; the whole text, below 2^32.
bool parse_u32(const std::string& text, uint32_t& out);
// A double-quoted text with the escapes \" \\ \n \r \t.
bool parse_string(const std::string& text, std::string& out);
// A quoted string of hex digit pairs; blanks, '-', ':' and '_' anywhere are ignored.
bool parse_hex(const std::string& text, Bytes& out);

}  // namespace Corvane::Xlate
