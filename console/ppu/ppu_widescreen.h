// Widescreen configuration of the PPU: how much extra width each side draws and how each
// layer behaves there, HUD and sprite placement, overlay capture, the sprite-history reset
// and the PPU's piece of the rollback residue. Every setter takes the PPU first; a null
// PPU, or a layer or slot out of range, leaves everything unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/ppu/ppu.h"

constexpr size_t kPpuRbResidueSize = 920;

// Extra width.
void PpuSetExtraSpace(Ppu* ppu, int width);
void PpuSetExtraSpaceCentered(Ppu* ppu, int width);
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge);
// CORVANE_WS_EXTRA, read once: -1 when unset or empty, else its value (at most 272).
int PpuWsExtraOverride();

// Layer policies (layer 0-3 = BG1-BG4).
void PpuSetWidescreenLayerClamp(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenLayerRepeat(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerMirror(Ppu* ppu, uint8_t bits);
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int start, int end);
void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint8_t left, uint8_t right);
void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint8_t left, uint8_t right);
int PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int line_start, int line_end, int x_start, int x_end);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end, int x_start,
                                         int x_end);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int line_start, int line_end, uint16_t x_low,
                                          uint16_t x_high);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                              uint16_t x_low, uint16_t x_high);
void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int line_start, int line_end,
                                      const PpuElasticSegment* segments, int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                          const PpuElasticSegment* segments, int count);
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                               int left_end, int centre_start, int centre_end, int right_start);
void PpuSetWidescreenLayerMask(Ppu* ppu, uint8_t mask);
void PpuSetWidescreenBg3Widen(Ppu* ppu, uint8_t value);
void PpuSetWidescreenWindowExpansion(Ppu* ppu, uint8_t mask, uint8_t mode);
int PpuSetMode2LayerCapture(Ppu* ppu, int which);
// The capture colour plane (224 rows x 256) while capture is on, else null.
const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu);
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu);

// HUD and sprite placement.
uint8_t PpuSetWidescreenHudSplit(Ppu* ppu, int lines, int x_left, int x_right);
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, bool flag);
void PpuSetWsHudOamBand(Ppu* ppu, int line, int x_left, int x_right);
void PpuSetWsHudOamShift(Ppu* ppu, int count);
void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count);
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count);
// 128-bit masks (16 bytes, bit n = OAM entry n) or null to clear.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask);
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask);

// Overlay capture (index 0-4).
void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn fn, void* ctx);
int PpuBindOverlaySurface(Ppu* ppu, int index, uint32_t* pixels, int pitch);
bool PpuSetOverlayCapture(Ppu* ppu, int index, int x, int y, int width, int height, bool exclude);
int PpuSetOverlayOamRange(Ppu* ppu, int first, int count);
void PpuClearOverlayCaptures(Ppu* ppu);
void PpuClearOverlayBindings(Ppu* ppu);

// Sprite history and rollback residue.
void PpuResetWidescreenOamHistory(Ppu* ppu);
void ppu_rb_residue_get(const Ppu* ppu, uint8_t* out);
void ppu_rb_residue_set(Ppu* ppu, const uint8_t* in);
