// Widescreen shadow world: hooks the PPU calls on VRAM writes, and the lookups the
// background drawers make for tiles in the extra columns.
#pragma once

#include <cstdint>

// Every VRAM word write (word address 0..$7FFF, the new word).
void WsShadowOnVramWrite(uint16_t vram_word_adr, uint16_t value);
// Non-zero when the layer (0 BG1, 1 BG2; others never) answers tile lookups this frame.
int WsShadowLayerActive(int layer);
// The tilemap entry to draw for the tile whose first drawn pixel is at screen column x.
uint16_t WsShadowTile(int layer, int x, int v, int hofs, uint16_t entry_adr, uint16_t entry);
uint32_t WsShadowWorldX(int layer);
uint32_t WsShadowPresentWorldY(int layer);
uint32_t WsShadowScrollY(int layer);
