// The framework entry points the game module defines by name, in their stand-in form: observing
// wrappers that only pass through to the core versions, and no PCM music. The dispatch table is the
// game module's (game/dispatch_table.cpp). The debug hooks come with the game module (dorvak_game). The
// game module replaces this file.
#include <cstdint>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/audio_render.h"
#include "console/game_hooks.h"
#include "runtime/cpu_bus.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_hw.h"

void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  DorvakCoreCpuWrite8(state, bank, address, value);
}
void WriteReg(uint16_t address, uint8_t value) { DorvakCoreWriteReg(address, value); }
void WriteRegWord(uint16_t address, uint16_t value) { DorvakCoreWriteRegWord(address, value); }
void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) { DorvakCoreApuWrite(apu, adr, val); }
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { DorvakCoreDspWrite(dsp, adr, val); }

void DorvakMixPcm(int16_t*, int) {}
