// Placeholder SA-1 model: keeps the cartridge's fan-out working until the chip is modelled.
// Every entry point accepts a null block.
#include "coprocessors/sa1.h"

#include <cstdlib>

struct Sa1 {
  uint32_t cpuBusAddress;
};

Sa1* sa1_create(const uint8_t*, uint32_t, uint8_t*, uint32_t) {
  return static_cast<Sa1*>(std::calloc(1, sizeof(Sa1)));
}
void sa1_destroy(Sa1* sa1) { std::free(sa1); }
void sa1_reset(Sa1*) {}
void sa1_saveload(Sa1*, SaveLoadStream*) {}
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address) {
  if (sa1) sa1->cpuBusAddress = address;
}
void sa1_sync(Sa1*, uint64_t) {}
uint8_t sa1_cpu_read(Sa1*, uint8_t, uint16_t, uint8_t openBus) { return openBus; }
void sa1_cpu_write(Sa1*, uint8_t, uint16_t, uint8_t) {}
uint8_t* sa1_cpu_memory_ptr(Sa1*, uint8_t, uint16_t) { return nullptr; }
uint8_t sa1_cpu_irq_pending(Sa1*) { return 0; }
