// The stand-in game's registration record: frames run through the test frame scheduler and are
// drawn by the stand-in picture drawing. The program and the tests share it.
#pragma once

#include "runtime/common_rtl.h"

extern const RtlGameInfo kGameInfo;

// STAND-IN picture drawing until the scanline runner lands: every line of the PPU output shows the
// backdrop colour (CGRAM 0) at the current brightness, black in forced blank.
void standin_draw_ppu_frame();
