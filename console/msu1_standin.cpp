// STAND-IN until the MSU-1 model lands: the chip is never enabled, so $2000-$2007
// stays open bus and nothing is mixed.
#include "console/msu1.h"

void msu1_init() {}
void msu1_set_rom_path(const char*) {}
uint8_t msu1_enabled() { return 0; }
uint8_t msu1_read(uint16_t) { return 0; }
void msu1_write(uint16_t, uint8_t) {}
void msu1_mix(int16_t*, int) {}
void msu_resolve_base_if_dir() {}
