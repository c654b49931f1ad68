// The per-pixel line renderer the scanline runner hands a line to when the line renderer
// is off (renderFlags bit 0 clear).
#pragma once

#include "console/ppu.h"

// Renders line y (1..224) into row y - 1 of the bound output.
void ppu_draw_whole_line_legacy(Ppu* ppu, int y);
