// Background line drawers: one background layer of one scanline into a 16-bit line (index
// x + 272, screen x from -272 to 527), over the spans where the layer's windows let it
// show, extra columns included. Each opaque pixel becomes priority word + palette offset +
// colour where the entry already there ranks lower.
//
// y is the runner's line number (first visible line 1), sub 0 the main screen and 1 the
// sub screen, layer 0-3 BG1-BG4. The priority words (high for tiles with the priority
// bit) carry the rank in their high byte and a colour base in their low byte.
#pragma once

#include <cstdint>

#include "console/ppu/ppu.h"

// 8x8 tiles, 4 bits per pixel: the full member (windows, anchor band or margin gap,
// shadow-world lookups, line-enhancer gate).
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                            uint16_t prio_low);
// 8x8 tiles, 2 bits per pixel; margin gap only, and the HUD split of BG3.
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                            uint16_t prio_low);
// 8x8 tiles with horizontal and vertical mosaic.
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low);
// 16x16 tiles, 2 or 4 bits per pixel, optional mosaic.
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, int bpp, uint16_t prio_high,
                          uint16_t prio_low, bool mosaic);
// BG mode 2: offset-per-tile from BG3's tilemap, into the screen line of sub.
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t prio_high, uint16_t prio_low);
// BG mode 1: fills the capture rows of the selected layer (and BG1's palette row).
void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer);

// Width of the first mosaic block of a span starting at column x0 (block size s + 1).
int PpuMosaicFirstBlock(const Ppu* ppu, int x0);
