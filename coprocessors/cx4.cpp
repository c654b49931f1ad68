// Placeholder CX4 model: keeps the cartridge's fan-out working until the chip is modelled.
// Every entry point accepts a null block.
#include "coprocessors/cx4.h"

#include <cstdlib>

struct Cx4 {
  uint8_t irq;
};

Cx4* cx4_create(const uint8_t*, uint32_t, uint8_t*, uint32_t) {
  return static_cast<Cx4*>(std::calloc(1, sizeof(Cx4)));
}
void cx4_destroy(Cx4* cx4) { std::free(cx4); }
void cx4_reset(Cx4* cx4) {
  if (cx4) cx4->irq = 0;
}
void cx4_saveload(Cx4*, SaveLoadStream*) {}
void cx4_saveload_clock(Cx4*, SaveLoadStream*) {}
void cx4_sync(Cx4*, uint64_t) {}
bool cx4_load_firmware(Cx4*, const char*) { return false; }
uint8_t cx4_read(Cx4*, uint16_t) { return 0; }
void cx4_write(Cx4*, uint16_t, uint8_t) {}
bool cx4_owns_bus(Cx4*) { return false; }
uint8_t cx4_read_vector_override(Cx4*, uint16_t) { return 0; }
uint8_t* cx4_ram_ptr(Cx4*, uint16_t) { return nullptr; }
uint8_t cx4_irq_pending(Cx4* cx4) { return cx4 ? cx4->irq : 0; }
