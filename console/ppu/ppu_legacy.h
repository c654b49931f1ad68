// Per-pixel line renderer: for every column it walks the BG mode's priority list front to
// back until an opaque pixel is found (main screen, and the sub screen where colour math
// reads it), then applies the colour window, colour math and master brightness and writes
// the output pixel. Covers all eight BG modes: high resolution (5, 6), offset-per-tile
// (2, 4, 6), Mode 7 with EXTBG, and direct colour. The scanline runner uses it when the
// line renderer is switched off (renderFlags bit 0 clear).
#pragma once

#include <cstdint>

#include "console/ppu/ppu.h"

// Layers ppu_resolve_pixel reports.
constexpr int kLegacySpriteHigh = 4;  // sprite of palette 4-7 (colour math applies)
constexpr int kLegacyBackdrop = 5;
constexpr int kLegacySpriteLow = 6;  // sprite of palette 0-3 (never mathed)

// Renders line y (1..224) into output row y - 1.
void ppu_draw_whole_line_legacy(Ppu* ppu, int y);
// The front-most pixel of column x on the main (sub 0) or sub (sub 1) screen: its layer
// (0-3 backgrounds, or the codes above) and its 5-bit red, green and blue.
int ppu_resolve_pixel(const Ppu* ppu, int x, int y, int sub, int* red, int* green, int* blue);
// Whether column x is inside the window of layer 0-3 (backgrounds), 4 (sprites) or 5 (colour).
bool ppu_window_contains(const Ppu* ppu, int layer, int x);
// The BG3 tilemap word read as offset-per-tile entry for a tile column and row (0 H, 1 V).
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row);
