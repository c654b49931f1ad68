// The audio unit as the rest of the console sees it: the unit itself, the CPU-side port calls
// and the audio trace hooks the bus and DMA report to.
#pragma once

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/apu_sync.h"
