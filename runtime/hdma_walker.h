// Line HDMA walker: replays one channel's HDMA table line by line while the game draws a frame
// from its raster record (the machine's own beam HDMA is switched off meanwhile).
#pragma once

#include <cstdint>

struct SimpleHdma {
  const uint8_t* table;     // current table position; null when finished or idle
  const uint8_t* indirect;  // indirect data position
  uint8_t rep_count;        // line counter, bit 7 = repeat
  uint8_t unit_flags;       // bit 6 indirect, bits 0-2 transfer mode
  uint8_t b_reg;            // B-bus register ($21xx low byte)
  uint8_t ind_bank;         // bank of indirect data addresses
};

// Arms the walker from channel's registers (idle when the channel's HDMA is not active).
void SimpleHdma_Init(SimpleHdma* walker, int channel);
// One visible line of the channel.
void SimpleHdma_DoLine(SimpleHdma* walker);

// Draws lines 0..224 from the raster record, the line walkers replaying every channel HDMAEN
// enables (at frame start, or from the line a raster write enables it). `line_begin`/`line_end`,
// when set, run around each line's drawing (the game's widescreen line hooks).
void SimpleHdma_DrawFrame(void (*line_begin)(int line), void (*line_end)());
