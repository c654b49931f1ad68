// Scanline runner: turns one line of PPU state into a row of 32-bit output pixels (red in
// bits 16-23, green 8-15, blue 0-7), with the colour window, colour math and master
// brightness applied. Line 0 only prepares the frame; line n (1..224) writes row n - 1.
#pragma once

#include "console/ppu/ppu.h"

void ppu_runLine(Ppu* ppu, int line);
// Rebuilds the brightness tables for brightness 0-15 (done by the runner when it changes).
void PpuBuildBrightnessTables(Ppu* ppu, uint8_t brightness);
