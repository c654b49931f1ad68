// Widescreen shadow world: hooks the PPU calls on VRAM writes.
#pragma once

#include <cstdint>

// Every VRAM word write (word address 0..$7FFF, the new word).
void WsShadowOnVramWrite(uint16_t vram_word_adr, uint16_t value);
