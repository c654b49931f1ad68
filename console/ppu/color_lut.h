// Colour look-up table: every 15-bit console colour mapped to a 24-bit display colour that
// imitates a kind of television screen (tube gamma and gain, phosphor chromaticities, a
// raised black level, converted to sRGB). Built once per choice, applied to whole frames.
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds: 0 raw (no table), 1 CRT, 2 composite, 3 Trinitron.
constexpr int kColorLutKinds = 4;

// Reads CORVANE_SCREEN: "crt", "composite" or "trinitron" build that kind (1 on success);
// unset, empty, "raw" or anything else returns 0 and changes nothing.
int snes_color_lut_setup();
// Kind 0: 0; kinds 1-3: 1 when built; other kinds or a failed build: -1. Clears the active
// flag first in every case.
int snes_color_lut_setup_kind(int kind);
// 1 and the kind for "raw", "crt", "composite" or "trinitron"; 0 otherwise.
int snes_color_lut_kind_from_name(const char* name, int* kind);
// "Raw", "CRT", "Composite", "Trinitron"; "Raw" for unknown kinds.
const char* snes_color_lut_kind_name(int kind);
int snes_color_lut_active();
// Maps 0xAARRGGBB pixels through the active table (alpha kept); without one, copies (src may
// equal dst).
void snes_color_lut_map(const uint32_t* src, uint32_t* dst, size_t count);
