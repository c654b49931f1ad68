// The translation engine: applies the loaded translation table to the running console once per
// frame, writing replacement bytes into the ROM image, work RAM and VRAM wherever the untranslated
// (or another language's) bytes are still there. Emulation thread only.
#pragma once

#include "mods/xlate/translation_table.h"

extern "C" {
// Resets the engine, reads the table and sets the language (null or empty: "off"). 1 when loaded.
int snes_text_xlate_init_c(const char* tablePath, const char* language);
// Null or empty: "off". The next pass reapplies the ROM and VRAM patches.
void snes_text_xlate_set_language_c(const char* language);
// One application pass: ROM (when due), work RAM, VRAM (when due), in that order.
void snes_text_xlate_on_frame_c();
// Back to the disabled, empty engine; bytes already written stay.
void snes_text_xlate_shutdown_c();
// The active language, or "off" while disabled; cut to size - 1 bytes.
void snes_text_xlate_identity_c(char* out, int size);
// Never null; empty when no error.
const char* snes_text_xlate_last_error_c();
// A JSON status object for the command "stats" (null means "stats"); the untruncated length.
int snes_text_xlate_debug_json_c(const char* command, char* out, int size);
}

namespace Corvane::Xlate {
// The process's engine record, built on first use.
State& state();
// The language chain of `language` through the table's fallbacks (at most 8 names).
std::vector<std::string> language_chain(const State& st, const std::string& language);
// Text to the game's bytes through the glyph map; false with "missing glyph mapping for '...'".
bool encode_text(const State& st, const std::string& text, Bytes& out, std::string& error);
}  // namespace Corvane::Xlate
