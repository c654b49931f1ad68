// Placeholder SuperFX model: keeps the cartridge's fan-out working until the chip is modelled.
// Every entry point accepts a null block.
#include "coprocessors/superfx.h"

#include <cstdlib>

SuperFx* superfx_create(const uint8_t*, uint32_t, uint8_t*, uint32_t) {
  return static_cast<SuperFx*>(std::calloc(1, sizeof(SuperFx)));
}
void superfx_destroy(SuperFx* fx) { std::free(fx); }
void superfx_reset(SuperFx* fx) {
  if (fx) fx->irq = 0;
}
void superfx_saveload(SuperFx*, SaveLoadStream*) {}
void superfx_sync(SuperFx*, uint64_t) {}
uint8_t superfx_cpu_read_io(SuperFx*, uint16_t) { return 0; }
void superfx_cpu_write_io(SuperFx*, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx*, uint32_t, uint8_t) { return 0; }
uint8_t superfx_cpu_read_ram(SuperFx*, uint32_t, uint8_t) { return 0; }
void superfx_cpu_write_ram(SuperFx*, uint32_t, uint8_t) {}
