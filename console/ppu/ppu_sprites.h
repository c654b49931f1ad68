// Sprites: the per-frame position history that tells parked sprites from moving ones, the
// per-line evaluation and tile fetch into the sprite line (with the console's 32-sprite
// and 34-sliver limits, flagged in STAT77), and the compositing of the sprite line into
// the main or sub screen line.
#pragma once

#include <cstdint>

#include "console/ppu/ppu.h"

struct PpuSpriteSize {
  uint8_t small, large;
};

// Small and large sprite sizes for OBSEL.
PpuSpriteSize PpuSpriteSizes(uint8_t obsel);
// Screen x of sprite 0-127: the 9-bit x, wrapped to negative unless the right extra width
// (or a right hint) keeps it on the right.
int PpuSpriteX(const Ppu* ppu, int index);
// The history pass over all 128 sprites.
void PpuSpriteHistoryPass(Ppu* ppu);
// Runs the history pass at the first line drawn in a frame (historyLine invalid or not
// below the line), then records the line.
void PpuSpriteHistoryTrack(Ppu* ppu, int line);
// Selects the sprites of line y (1-239) and draws their slivers into the sprite line, which
// the caller has filled with 0x0500; sets lineHasSprites, rangeOver and timeOver.
void PpuEvaluateSprites(Ppu* ppu, int line);
// Puts the sprite line into the main (sub 0) or sub line over the sprites' visible spans:
// verbatim (copy) or keeping the larger entry.
void PpuDrawSprites(Ppu* ppu, int line, int sub, bool copy);
