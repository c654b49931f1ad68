// Text-translation engine hooks the console calls.
#pragma once

#include <cstdint>

extern "C" {
// Told after every VRAM byte write through $2118/$2119 (word address 0..$7FFF).
void snes_text_xlate_on_vram_write_c(uint16_t vramWordAddress);
}
