// Placeholder DSP-1 model: keeps the cartridge's fan-out working until the chip is modelled.
// Every entry point accepts a null block.
#include "coprocessors/dsp1.h"

#include <cstdlib>

struct Dsp1 {
  uint8_t unused;
};

Dsp1* dsp1_create() { return static_cast<Dsp1*>(std::calloc(1, sizeof(Dsp1))); }
void dsp1_destroy(Dsp1* dsp) { std::free(dsp); }
void dsp1_reset(Dsp1*) {}
void dsp1_saveload(Dsp1*, SaveLoadStream*) {}
void dsp1_sync(Dsp1*, uint64_t) {}
bool dsp1_load_firmware(Dsp1*, const char*) { return false; }
uint8_t dsp1_read(Dsp1*, uint8_t) { return 0; }
void dsp1_write(Dsp1*, uint8_t, uint8_t) {}
