// Text-translation engine hooks the console calls. The engine lives above the runtime; it
// registers its VRAM-write handler here, so the console never calls up into it.
#pragma once

#include <cstdint>

extern "C" {
// Told after every VRAM byte write through $2118/$2119 (word address 0..$7FFF); forwards to the
// registered handler, if any.
void snes_text_xlate_on_vram_write_c(uint16_t vramWordAddress);
// Installs the handler the call above forwards to; null removes it.
void snes_text_xlate_set_vram_write_hook(void (*hook)(uint16_t vramWordAddress));
}
