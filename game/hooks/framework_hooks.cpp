// The framework entry points the game module defines by name, in their stand-in form: no PCM
// music. The dispatch table is the game module's (game/recompiled/); the write observers and the
// debug hooks come with the game module (dorvak_game); the benchmarks take pass-through writes from
// write_passthrough.cpp. The game module replaces this file.
#include <cstdint>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/audio_render.h"
#include "console/game_hooks.h"
#include "runtime/cpu_bus.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_hw.h"

void DorvakMixPcm(int16_t*, int) {}
