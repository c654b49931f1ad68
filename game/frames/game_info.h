// The stand-in game's registration record: frames run through the test frame scheduler and are
// drawn by the test picture drawing (the PPU scanline runner over the raster record). The program and the tests share it.
#pragma once

#include "runtime/common_rtl.h"

extern const RtlGameInfo kGameInfo;

