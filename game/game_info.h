// The game's registration record for the runtime: the frame scheduler, the picture drawing and the
// snapshot extension.
#pragma once

#include "runtime/common_rtl.h"

extern const RtlGameInfo kGameInfo;
