// 8x8 bitmap font: glyph g is 8 bytes at 8*g, one byte per row from the top, bit 0 the leftmost
// pixel. FONT8X8 covers characters 32..126; FONT8, the overlay's font, is its first 59 glyphs
// (32..90, space to 'Z').
#pragma once

#include <cstdint>

constexpr int kFont8x8Glyphs = 95;
constexpr int kFont8Glyphs = 59;

extern const uint8_t FONT8X8[kFont8x8Glyphs * 8];
extern const uint8_t* const FONT8;
