/*
 * Swaps game text in the running console by comparing bytes. Init fills one shared State from the
 * table; each frame call then picks the language and, patch by patch, finds a replacement through
 * the fallback chain and glyph map. It is written only where the present bytes are the source or
 * some language's version, or where a VRAM guard matches. Reported VRAM writes merely set a flag
 * that makes the next frame's VRAM pass due. A replacement must be exactly as long as its source,
 * so a patch never spills past its own range.
 */
#include "mods/xlate/text_xlate.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>

#include "console/cart.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "mods/snes_text_xlate.h"

namespace Corvane::Xlate {
namespace {

// Limits fallback lookups and so the names in a chain: the eighth lookup ends the walk before a
// ninth name is added.
constexpr size_t kMaxChain = 8;
constexpr uint64_t kRamSize = 0x20000;
// In bytes, twice the 0x8000 words that vram_byte and set_vram_byte index.
constexpr uint64_t kVramSize = 0x10000;

// Called for single byte writes, so it only marks the pass as due; the patches are scanned once,
// in the next frame call.
void on_vram_write(uint16_t) {
  State& st = state();
  if (st.enabled) st.vram_dirty = true;
}

// The replacement bytes of a patch in a language: the first name of the chain with bytes, or with
// a text that encodes. A text that does not encode leaves its error and the search goes on.
std::optional<Bytes> patch_native_target(State& st, const Patch& patch, const std::string& language) {
  // An empty name must stop here, because language_chain would replace it with the default
  // language.
  if (language.empty() || language == "off") return std::nullopt;
  for (const std::string& name : language_chain(st, language)) {
    // Both forms of one name are tried before the next name, so a French text wins over English
    // bytes when fr falls back to en. The length is not checked here: a result of the wrong length
    // makes the caller skip the patch, not try further down the chain.
    if (auto it = patch.language_bytes.find(name); it != patch.language_bytes.end()) return it->second;
    if (auto it = patch.language_text.find(name); it != patch.language_text.end()) {
      Bytes encoded;
      std::string error;
      if (encode_text(st, it->second, encoded, error)) return encoded;
      st.last_error = error;
    }
  }
  return std::nullopt;
}

bool equal(const Bytes& bytes, const uint8_t* current, size_t size) {
  return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), current, size) == 0);
}

// The target may be overwritten while it holds the source or any language's version of the patch.
bool patch_matches_any_target(const State& st, const Patch& patch, const uint8_t* current, size_t size) {
  if (equal(patch.source, current, size)) return true;
  for (const auto& entry : patch.language_bytes)
    if (equal(entry.second, current, size)) return true;
  // Texts are encoded anew for each comparison. One that fails to encode cannot be what is in
  // memory, so its error is dropped and last_error stays as it was.
  for (const auto& entry : patch.language_text) {
    Bytes encoded;
    std::string error;
    if (encode_text(st, entry.second, encoded, error) && equal(encoded, current, size)) return true;
  }
  return false;
}

std::string pass_language(const State& st) { return st.language.empty() ? st.default_language : st.language; }

void apply_rom(State& st, const std::string& language) {
  for (const Patch& patch : st.rom_patches) {
    if (!g_snes) break;
    Cart* cart = g_snes->cart;
    if (!cart || !cart->rom) continue;
    const size_t size = patch.source.size();
    // The sum is 64-bit so that an address near 2^32 cannot wrap and pass the check.
    if (size == 0 || uint64_t{patch.address} + size > cart->romSize) continue;
    // Without a replacement the source goes back, so "off" undoes the translation.
    const Bytes replacement = patch_native_target(st, patch, language).value_or(patch.source);
    // For example, a text that encodes to 5 bytes is skipped when the source has 4.
    if (replacement.size() != size) continue;
    uint8_t* target = cart->rom + patch.address;
    if (patch_matches_any_target(st, patch, target, size) && !equal(replacement, target, size)) {
      std::memcpy(target, replacement.data(), size);
      ++st.rom_applies;
    }
  }
  st.rom_dirty = false;
}

void apply_ram(State& st, const std::string& language) {
  for (const Patch& patch : st.ram_patches) {
    if (!g_snes) break;
    if (!g_snes->ram) continue;
    const size_t size = patch.source.size();
    if (size == 0) continue;
    // Bus addresses in banks $7E and $7F keep their low 17 bits, so 0x7F1234 becomes offset
    // 0x11234; other addresses are taken as offsets already.
    const uint64_t offset =
        patch.address >= 0x7E0000u && patch.address <= 0x7FFFFFu ? patch.address & 0x1FFFFu : patch.address;
    if (offset + size > kRamSize) continue;
    // Unlike in ROM, no replacement means the bytes are left alone: with "off" a translated text
    // stays until the game writes over it.
    const std::optional<Bytes> replacement = patch_native_target(st, patch, language);
    if (!replacement || replacement->size() != size) continue;
    uint8_t* target = g_snes->ram + offset;
    if (patch_matches_any_target(st, patch, target, size) && !equal(*replacement, target, size)) {
      std::memcpy(target, replacement->data(), size);
      ++st.ram_applies;
    }
  }
}

// VRAM is held as words while patches use byte addresses: even is the low byte, odd the high one,
// so 0x2001 is the high byte of word 0x1000.
uint8_t vram_byte(const Ppu* ppu, uint32_t address) {
  const uint16_t word = ppu->vram[(address >> 1) & 0x7FFF];
  return static_cast<uint8_t>(address & 1 ? word >> 8 : word);
}

void set_vram_byte(Ppu* ppu, uint32_t address, uint8_t value) {
  uint16_t& word = ppu->vram[(address >> 1) & 0x7FFF];
  word = address & 1 ? static_cast<uint16_t>((word & 0x00FF) | value << 8) : static_cast<uint16_t>((word & 0xFF00) | value);
}

void apply_vram(State& st, const std::string& language) {
  for (const Patch& patch : st.vram_patches) {
    if (!g_ppu) break;
    const size_t size = patch.source.size();
    if (size == 0 || uint64_t{patch.address} + size > kVramSize) continue;
    const std::optional<Bytes> replacement = patch_native_target(st, patch, language);
    if (!replacement || replacement->size() != size) continue;
    // Copied out byte by byte because a patch may start or end in the middle of a word.
    Bytes current(size);
    for (size_t i = 0; i < size; ++i) current[i] = vram_byte(g_ppu, static_cast<uint32_t>(patch.address + i));
    bool writable;
    if (patch.guard.empty()) {
      writable = patch_matches_any_target(st, patch, current.data(), size);
    } else {
      // A guard vouches for the place instead of the bytes at the patch's own address.
      writable = uint64_t{patch.guard_address} + patch.guard.size() <= kVramSize;
      for (size_t i = 0; writable && i < patch.guard.size(); ++i)
        writable = vram_byte(g_ppu, static_cast<uint32_t>(patch.guard_address + i)) == patch.guard[i];
    }
    // Text that is already in place is not written again, so vram_applies counts real changes
    // only.
    if (!writable || current == *replacement) continue;
    // This stores into the PPU's array directly and not through the write hook, so the pass does
    // not mark itself as due again.
    for (size_t i = 0; i < size; ++i) set_vram_byte(g_ppu, static_cast<uint32_t>(patch.address + i), (*replacement)[i]);
    ++st.vram_applies;
  }
  st.vram_dirty = false;
}

std::string json_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

State& state() {
  // The hook is installed on the first call, so VRAM writes before that are not forwarded. Init
  // and shutdown assign a fresh State to this same object, which keeps references to it valid.
  static State* s = [] {
    snes_text_xlate_set_vram_write_hook(on_vram_write);
    static State st;
    return &st;
  }();
  return *s;
}

std::vector<std::string> language_chain(const State& st, const std::string& language) {
  std::vector<std::string> chain;
  std::string name = language.empty() ? st.default_language : language;
  size_t lookups = 0;
  // A name already in the chain ends the walk, so fr to en and back to fr gives just fr, en.
  while (!name.empty() && name != "off" && std::find(chain.begin(), chain.end(), name) == chain.end()) {
    chain.push_back(name);
    auto it = st.fallbacks.find(name);
    if (it == st.fallbacks.end() || ++lookups >= kMaxChain) break;
    name = it->second;
  }
  return chain;
}

// Works one UTF-8 character at a time, taking its length from the lead byte. On failure `out` may
// hold the characters encoded so far, so callers must discard it.
bool encode_text(const State& st, const std::string& text, Bytes& out, std::string& error) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if ((lead & 0xE0) == 0xC0) {
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
    }
    // A sequence cut off by the end of the text is taken as a single byte, which keeps the index
    // within the text.
    if (i + length > text.size()) length = 1;
    const std::string character = text.substr(i, length);
    i += length;
    // The first match wins, and a glyph whose text is longer than one character is never matched.
    auto glyph = std::find_if(st.glyphs.begin(), st.glyphs.end(),
                              [&](const TranslationGlyph& g) { return g.text == character; });
    // The glyph map comes before the ASCII case, so a table can remap plain letters; an unmapped
    // "A" goes out as 0x41.
    if (glyph != st.glyphs.end()) {
      out.insert(out.end(), glyph->bytes.begin(), glyph->bytes.end());
    } else if (length == 1 && lead < 0x80) {
      out.push_back(lead);
    } else {
      error = "missing glyph mapping for '" + character + "'";
      return false;
    }
  }
  return true;
}

}  // namespace Corvane::Xlate

using Corvane::Xlate::State;
using Corvane::Xlate::state;

extern "C" {

int snes_text_xlate_init_c(const char* tablePath, const char* language) {
  State& st = state();
  // The old table goes first, so a failed load leaves the engine disabled instead of running on
  // earlier patches.
  st = State{};
  if (!tablePath || !*tablePath) {
    st.last_error = "missing translation table path";
    return 0;
  }
  st.table_path = tablePath;
  st.language = language && *language ? language : "off";
  if (!Corvane::Xlate::parse_table(st.table_path, st, st.last_error)) return 0;
  st.enabled = true;
  // VRAM may have been filled before the table was loaded, so the first pass must look at it
  // without waiting for a write.
  st.vram_dirty = true;
  return 1;
}

void snes_text_xlate_set_language_c(const char* language) {
  State& st = state();
  st.language = language && *language ? language : "off";
  // RAM needs no such flag, since it is checked in every pass.
  st.rom_dirty = true;
  st.vram_dirty = true;
}

void snes_text_xlate_on_frame_c() {
  State& st = state();
  if (!st.enabled) return;
  const std::string language = Corvane::Xlate::pass_language(st);
  if (st.rom_dirty) Corvane::Xlate::apply_rom(st, language);
  Corvane::Xlate::apply_ram(st, language);
  if (st.vram_dirty) Corvane::Xlate::apply_vram(st, language);
}

void snes_text_xlate_shutdown_c() { state() = State{}; }

void snes_text_xlate_identity_c(char* out, int size) {
  if (!out || size <= 0) return;
  const State& st = state();
  const std::string& text = st.enabled && !st.language.empty() ? st.language : std::string("off");
  // One byte is kept for the terminator: size 4 turns "fr-CA" into "fr-".
  const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The pointer leads into the engine's own string and holds only until last_error next changes.
const char* snes_text_xlate_last_error_c() { return state().last_error.c_str(); }

int snes_text_xlate_debug_json_c(const char* command, char* out, int size) {
  if (!out || size <= 0) return 0;
  if (command && std::strcmp(command, "stats") != 0)
    return std::snprintf(out, static_cast<size_t>(size), "{\"ok\":false,\"error\":\"unsupported xlate command\"}");
  const State& st = state();
  const std::vector<std::string> chain = Corvane::Xlate::language_chain(st, st.language);
  // The last name of the chain, not the one a given patch used. The chain is empty for "off",
  // which is then reported as it is.
  const std::string effective =
      !chain.empty() ? chain.back() : (st.language.empty() ? st.default_language : st.language);
  using Corvane::Xlate::json_escape;
  return std::snprintf(out, static_cast<size_t>(size),
                       "{\"ok\":true,\"language\":\"%s\",\"effective_language\":\"%s\",\"table\":\"%s\","
                       "\"rom_patches\":%zu,\"ram_patches\":%zu,\"vram_patches\":%zu,\"glyphs\":%zu,"
                       "\"language_fallbacks\":%zu,\"rom_applies\":%llu,\"ram_applies\":%llu,\"vram_applies\":%llu}",
                       json_escape(st.language).c_str(), json_escape(effective).c_str(),
                       json_escape(st.table_path).c_str(), st.rom_patches.size(), st.ram_patches.size(),
                       st.vram_patches.size(), st.glyphs.size(), st.fallbacks.size(),
                       static_cast<unsigned long long>(st.rom_applies),
                       static_cast<unsigned long long>(st.ram_applies),
                       static_cast<unsigned long long>(st.vram_applies));
}
}
