/*
 * Reads a line-based table of [[name]] headings and key = value pairs into the engine's State.
 * parse_table strips comments, follows the current section and hands each pair to that section's
 * handler, which fills in the newest glyph or patch. The handlers convert values with
 * parse_string, parse_hex and parse_u32. Only a file that cannot be opened or a line without '='
 * fails the load; a value in the wrong form does not.
 */
#include "mods/xlate/translation_table.h"

#include <cctype>
#include <fstream>

namespace Corvane::Xlate {
namespace {

// The cast matters: UTF-8 bytes can be negative as char, and std::isspace is undefined for those.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Everything before the first '#' outside double quotes; inside quotes a backslash shields the next
// character, so an escaped quote does not end the quoted part.
std::string strip_comment(const std::string& line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted && c == '\\') {
      ++i;
    } else if (!quoted && c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// kIgnored swallows the keys under an unknown heading, which would otherwise land in the section
// before it.
enum class Section { kTop, kIgnored, kGlyph, kPatch };

void top_level_key(State& st, const std::string& key, const std::string& value) {
  std::string text;
  if (!parse_string(value, text)) return;
  if (key == "default_lang") {
    st.default_language = text;
  } else if (starts_with(key, "fallback_")) {
    // Both spellings have a nine-character affix: fallback_fr = "en" and fr_fallback = "en" each
    // map fr to en.
    st.fallbacks[key.substr(9)] = text;
  } else if (key.size() > 9 && ends_with(key, "_fallback")) {
    st.fallbacks[key.substr(0, key.size() - 9)] = text;
  }
}

void glyph_key(TranslationGlyph& glyph, const std::string& key, const std::string& value) {
  if (key == "char" || key == "utf8") {
    std::string text;
    if (parse_string(value, text)) glyph.text = text;
  } else if (key == "hex" || key == "bytes_hex") {
    Bytes bytes;
    if (parse_hex(value, bytes)) glyph.bytes = bytes;
  }
}

// The rules are tried in order; a key whose value fails one rule's form falls through to the next.
void patch_key(Patch& patch, const std::string& key, const std::string& value) {
  uint32_t number = 0;
  Bytes bytes;
  if ((key == "address" || key == "addr") && parse_u32(value, number)) {
    patch.address = number;
    return;
  }
  if ((key == "source_hex" || key == "src_hex") && parse_hex(value, bytes)) {
    patch.source = bytes;
    return;
  }
  if (key == "guard_address" && parse_u32(value, number)) {
    patch.guard_address = number;
    return;
  }
  if (key == "guard_hex" && parse_hex(value, bytes)) {
    patch.guard = bytes;
    return;
  }
  // fr_hex gives the bytes for fr. The length test keeps a bare "_hex" from naming an empty
  // language.
  if (key.size() > 4 && ends_with(key, "_hex") && parse_hex(value, bytes)) {
    patch.language_bytes[key.substr(0, key.size() - 4)] = bytes;
    return;
  }
  // What is left is taken as a language name, so fr = "Oui" stores a text for fr; a misspelt field
  // name with a quoted value ends up here too.
  std::string text;
  if (parse_string(value, text)) patch.language_text[key] = text;
}

}  // namespace

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The C library's unsigned conversion with a 32-bit result: a sign is allowed before decimal
// digits (a minus wraps, as it does there), and 2^32 or more is refused whatever `long` is.
bool parse_u32(const std::string& text, uint32_t& out) {
  const std::string value = trim(text);
  size_t i = 0;
  uint64_t base = 10;
  bool negative = false;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    // A sign rules out the hex form: in "-0x10" the x is then not a digit and the value is
    // refused.
    i = 2;
  } else if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    i = 1;
  }
  // Refuses an empty value, a lone sign and a bare "0x".
  if (i == value.size()) return false;
  uint64_t number = 0;
  for (; i < value.size(); ++i) {
    int d = digit_value(value[i]);
    if (d < 0 || static_cast<uint64_t>(d) >= base) return false;
    number = number * base + static_cast<uint64_t>(d);
    // Checked after each digit, so the 64-bit number cannot overflow however long the input is.
    if (number > 0xFFFFFFFFull) return false;
  }
  // "-1" gives 0xFFFFFFFF.
  out = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(number)) : static_cast<uint32_t>(number);
  return true;
}

// Only the outer quotes delimit the value; a bare quote between them is kept as a character. `out`
// is written only on success.
bool parse_string(const std::string& text, std::string& out) {
  const std::string value = trim(text);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  std::string result;
  const size_t close = value.size() - 1;
  for (size_t i = 1; i < close; ++i) {
    char c = value[i];
    if (c != '\\') {
      result += c;
      continue;
    }
    if (i + 1 >= close) return false;  // a backslash right before the closing quote
    switch (value[++i]) {
      case '"': result += '"'; break;
      case '\\': result += '\\'; break;
      case 'n': result += '\n'; break;
      case 'r': result += '\r'; break;
      case 't': result += '\t'; break;
      default: return false;
    }
  }
  out = result;
  return true;
}

// Separators are dropped before pairing, so "82-A0 b1" gives 82 A0 B1 and an odd number of digits
// is refused. Unlike parse_string, it empties `out` even when it fails.
bool parse_hex(const std::string& text, Bytes& out) {
  out.clear();
  std::string quoted;
  if (!parse_string(text, quoted)) return false;
  std::string digits;
  for (char c : quoted)
    if (!is_space(c) && c != '-' && c != ':' && c != '_') digits += c;
  if (digits.size() % 2 != 0) return false;
  Bytes bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    int high = digit_value(digits[i]);
    int low = digit_value(digits[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  out = bytes;
  return true;
}

bool parse_table(const std::string& path, State& into, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open translation table: " + path;
    return false;
  }
  Section section = Section::kTop;
  // Points to the list, not to a patch, so it stays good when the list grows. It is set whenever
  // the section is kPatch, which the back() call below relies on.
  std::vector<Patch>* patches = nullptr;
  std::string raw;
  unsigned long long line_number = 0;
  while (std::getline(file, raw)) {
    ++line_number;
    // Trimming comes after the comment is cut, to drop the spaces before it, and also removes the
    // CR that binary mode leaves on lines ending in CR LF.
    const std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;
    if (line.size() >= 4 && starts_with(line, "[[") && ends_with(line, "]]")) {
      const std::string name = trim(line.substr(2, line.size() - 4));
      patches = nullptr;
      // An empty heading leads back to the top-level keys.
      if (name.empty()) {
        section = Section::kTop;
      } else if (name == "glyph") {
        section = Section::kGlyph;
        into.glyphs.emplace_back();
      } else {
        if (name == "rom_patch") {
          patches = &into.rom_patches;
        } else if (name == "ram_patch" || name == "entry" || name == "glyph_label") {
          patches = &into.ram_patches;
        } else if (name == "vram_patch") {
          patches = &into.vram_patches;
        }
        section = patches ? Section::kPatch : Section::kIgnored;
        if (patches) {
          patches->emplace_back();
          // Three headings share ram_patches, so the heading is kept to tell them apart.
          patches->back().kind = name;
        }
      }
      continue;
    }
    // The first '=' splits the line, so a value may contain more of them.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      error = "invalid translation line " + std::to_string(line_number);
      return false;
    }
    const std::string key = trim(line.substr(0, equals));
    const std::string value = trim(line.substr(equals + 1));
    switch (section) {
      case Section::kTop: top_level_key(into, key, value); break;
      case Section::kGlyph: glyph_key(into.glyphs.back(), key, value); break;
      case Section::kPatch: patch_key(patches->back(), key, value); break;
      case Section::kIgnored: break;
    }
  }
  // This has to wait for the end, since a glyph's two fields come on separate lines. A glyph left
  // without bytes would make encode_text drop its character silently.
  std::erase_if(into.glyphs, [](const TranslationGlyph& g) { return g.text.empty() || g.bytes.empty(); });
  return true;
}

}  // namespace Corvane::Xlate
