// Placeholder S-DD1 model: keeps the cartridge's fan-out working until the chip is modelled.
// Every entry point accepts a null block.
#include "coprocessors/sdd1.h"

#include <cstdlib>

struct Sdd1 {
  uint8_t unused;
};

Sdd1* sdd1_create(const uint8_t*, uint32_t, uint8_t*, uint32_t) {
  return static_cast<Sdd1*>(std::calloc(1, sizeof(Sdd1)));
}
void sdd1_destroy(Sdd1* sdd1) { std::free(sdd1); }
void sdd1_reset(Sdd1*) {}
void sdd1_saveload(Sdd1*, SaveLoadStream*) {}
void sdd1_sync(Sdd1*, uint64_t) {}
uint8_t sdd1_read(Sdd1*, uint16_t) { return 0; }
void sdd1_write(Sdd1*, uint16_t, uint8_t) {}
bool sdd1_cpu_read(Sdd1*, uint32_t, uint8_t*) { return false; }
uint8_t sdd1_mmc_read(Sdd1*, uint32_t) { return 0; }
int64_t sdd1_mmc_offset(Sdd1*, uint32_t) { return -1; }
int64_t sdd1_lorom_window_offset(Sdd1*, uint8_t, uint16_t) { return -1; }
bool sdd1_dma_active(Sdd1*, int) { return false; }
uint8_t sdd1_dma_get_byte(Sdd1*, int) { return 0; }
void sdd1_dma_init(Sdd1*, int, uint32_t, uint16_t) {}
void sdd1_dma_channel_write(Sdd1*, uint16_t, uint8_t) {}
