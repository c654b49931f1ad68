// Pass-through observing wrappers of the audio unit's SPC700 bus write and S-DSP register write.
#include "console/apu/apu.h"
#include "console/apu/dsp.h"

void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) { DorvakCoreApuWrite(apu, adr, val); }

void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { DorvakCoreDspWrite(dsp, adr, val); }
