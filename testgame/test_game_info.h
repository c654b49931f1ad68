// The test game's registration record: frames run through the test frame scheduler and are
// drawn by the test picture drawing (the PPU scanline runner over the raster record). Framework
// tests that run the desktop host share it; the program registers the game's kGameInfo.
#pragma once

#include "runtime/common_rtl.h"

extern const RtlGameInfo g_testgame_info;

