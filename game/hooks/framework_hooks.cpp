// The framework entry points the game module defines by name, in their stand-in form: no
// translated routines (every call runs in the interpreter) and no PCM music. The write observers
// and the debug hooks come with the game module (dorvak_game); the benchmarks take pass-through
// writes from write_passthrough.cpp. The game module replaces this file.
#include <cstdint>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/audio_render.h"
#include "console/game_hooks.h"
#include "runtime/cpu_bus.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_hw.h"

void DorvakMixPcm(int16_t*, int) {}

const RecompDispatchEntry g_dispatch_table[1] = {{0xFFFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0}};
const size_t g_dispatch_table_count = 0;
const RecompRamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFF, 0, 0}};
const size_t g_ram_routine_guard_count = 1;
