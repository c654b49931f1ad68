// The framework's five write entry points in pass-through form, for the benchmark programs, which
// do not link the game module; the program takes the game module's observing versions.
#include <cstdint>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_hw.h"

void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  DorvakCoreCpuWrite8(state, bank, address, value);
}
void WriteReg(uint16_t address, uint8_t value) { DorvakCoreWriteReg(address, value); }
void WriteRegWord(uint16_t address, uint16_t value) { DorvakCoreWriteRegWord(address, value); }
void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) { DorvakCoreApuWrite(apu, adr, val); }
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { DorvakCoreDspWrite(dsp, adr, val); }
