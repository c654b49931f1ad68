// Pass-through S-DSP register write (the game module observes it in the program).
#include "console/apu/dsp.h"

void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value) { DorvakCoreDspWrite(dsp, reg, value); }
