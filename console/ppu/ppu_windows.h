// Windows and widescreen line composition: the span each layer is drawn over, the two
// console windows as a short segment list over that span, and the operations the
// widescreen layer policies use to rearrange a layer's line (splits, margin gaps, anchor
// bands) and to fill its sides (padded, world-mirrored and elastic merges).
//
// Screen x runs from -272 to 527; a line pointer points at x = -272 (index x + 272).
#pragma once

#include <cstdint>

#include "console/ppu/ppu.h"

constexpr int kPpuLineOrigin = kPpuExtraMax;  // index of screen x = 0 in a line buffer
constexpr int kPpuWindowMaxSegments = 7;

// Layers as the window code counts them: 0-3 BG1-BG4, 4 sprites, 5 the colour window.
constexpr int kPpuLayerSprites = 4;
constexpr int kPpuLayerColor = 5;

struct PpuWindows {
  int16_t edges[kPpuWindowMaxSegments + 1];  // segment i runs from edges[i] to edges[i + 1]
  uint8_t count;                             // 1..7
  uint8_t insideBits;                        // bit i: segment i lies inside the window (not drawn)
};

// A line band [start, end) holds line y.
bool PpuBandActive(const PpuLineBand& band, int y);
// Whether BG layer 0-3 is drawn into the extra columns on line y (else its span is [0, 256)).
bool PpuLayerWidened(const Ppu* ppu, int layer, int y);

// One segment covering the layer's span.
void PpuWindows_Clear(PpuWindows* w, const Ppu* ppu, int layer, int line);
// The combined windows of the layer over its span; for sprites and the colour window the
// span is [-left, 256 + right).
void PpuWindows_CalcWithExtra(PpuWindows* w, const Ppu* ppu, int layer, int line, int left, int right);
// Whether layer 0-3 is on the main (sub = 0) or sub screen, after the debug layer mask. Inline:
// the background drawers and the dispatch ask it for every layer of every line.
inline bool PpuLayerEnabled(const Ppu* ppu, int sub, int layer) {
  const uint8_t screens = sub ? ppu->ts : ppu->tm;
  return ((screens & g_snes_ppu_dbg_layer_mask) >> layer) & 1;
}
// The layer's segments on line y: its windows where that screen windows it, else its whole span.
inline void PpuLayerSpans(const Ppu* ppu, int sub, int layer, int y, PpuWindows* w) {
  const uint8_t windowed = sub ? ppu->tsw : ppu->tmw;
  if ((windowed >> layer) & 1) PpuWindows_CalcWithExtra(w, ppu, layer, y, ppu->extraLeftCur, ppu->extraRightCur);
  else PpuWindows_Clear(w, ppu, layer, y);
}
// Splits the segment that holds x strictly inside; both halves keep its inside bit and offset.
void PpuWindowsSplit(PpuWindows* w, int16_t* offsets, int x);
// Moves the segments outside the console columns by the layer's margin gap; returns the
// segment count, 0 when no gap applies.
int PpuApplyMarginGap(const Ppu* ppu, int layer, PpuWindows* w, int16_t* offsets);
// Rearranges a single-segment list into the layer's anchored band; 1 when it did.
int PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int line, PpuWindows* w, int16_t* offsets);

// Merges into dst (keeping the larger entry): the centre plus the sides repeated or mirrored.
void PpuMergePaddedBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, bool repeat, bool symmetric);
// The world column range [low, high) shown through the scroll, reflected at both ends.
void PpuMergeWorldMirroredBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, int low, int high,
                                     int scroll);
// Each destination segment maps linearly onto its source segment.
void PpuMergeElasticBackground(const Ppu* ppu, uint16_t* dst, const uint16_t* src, const PpuElasticSegment* segs,
                               int count);
// Converts a layer scratch line (index 0-3) or the overlay sprite line (4) into the bound
// overlay surface's row line - 1; nothing unless that surface is bound.
void PpuWriteOverlayRenderLine(Ppu* ppu, int index, int line);
