// Background layer dispatch: draws every background layer of one scanline into the main or
// sub screen line by BG mode, with the widescreen fill policy of each layer, and puts the
// line's sprites in among them.
#pragma once

#include <cstdint>

#include "console/ppu/ppu.h"

// Priority words of BG mode 0 (the layer's 32-colour block goes in the low byte).
constexpr uint16_t kMode0Hi[4] = {0xC000, 0xB100, 0x3200, 0x3100};
constexpr uint16_t kMode0Lo[4] = {0x8000, 0x7100, 0x1200, 0x1100};

// All layers of line y into the main line (sub 0) or the sub line (sub 1), which the caller
// has filled with the backdrop 0x0500.
void PpuDrawBackgrounds(Ppu* ppu, int y, int sub);
// One layer through its widescreen fill policy: drawn straight into dst, or drawn over its
// 256 console columns into a scratch line and spread over the extra columns.
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low, bool mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low, bool mosaic);
// BG mode 3's BG1: 8 bits per pixel, the pixel is the CGRAM index.
void PpuDrawBackground_8bpp(Ppu* ppu, uint16_t* dst, int y, int sub, uint16_t prio_high, uint16_t prio_low);
// BG1 as the Mode 7 plane (every pixel 0x5000 + colour, no priority compare).
void PpuDrawBackgroundMode7(Ppu* ppu, uint16_t* dst, int y, int sub);
// First and one-past-last index of the line range a policy fills and merges: whole groups of
// four around the console columns and extraSpace (capped) on each side.
int PpuPolicyRangeBegin(const Ppu* ppu);
int PpuPolicyRangeEnd(const Ppu* ppu);
