/*
 * Stores the widescreen settings in the Ppu for the renderer to read: margin widths, per-layer
 * line bands, HUD sprite ranges, sprite hints and overlay captures. Most setters only validate and
 * store, and ignore a null Ppu. Order matters: PpuSetExtraSpace wipes the layer policies and
 * bounds the side widths, so it comes before the bands, and the elastic split bakes in the side
 * widths current at its call. The last functions reset the sprite movement history and save or
 * restore it together with the OAM port state.
 */
#include "console/ppu/ppu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Guards the per-layer arrays; a setter given a layer outside 0 to 3 leaves the stored state as it
// was.
bool layer_ok(int layer) { return layer >= 0 && layer < 4; }

int clampi(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The extra width is bounded by the line buffers; a negative request means none.
uint16_t extra_width(int width) { return static_cast<uint16_t>(clampi(width, 0, kPpuExtraMax)); }

// Resets only what depends on the layer layout. The layer mask, the BG3 widening, the HUD
// settings, the sprite hints and the overlays survive.
void clear_layer_policies(Ppu* ppu) {
  ppu->clampBits = ppu->mirrorBits = ppu->repeatBits = 0;
  std::memset(ppu->clampBand, 0, sizeof ppu->clampBand);
  std::memset(ppu->repeatBand, 0, sizeof ppu->repeatBand);
  std::memset(ppu->stretchBand, 0, sizeof ppu->stretchBand);
  std::memset(ppu->anchorBand, 0, sizeof ppu->anchorBand);
  std::memset(ppu->marginGap, 0, sizeof ppu->marginGap);
  std::memset(ppu->worldMirrorBand, 0, sizeof ppu->worldMirrorBand);
  std::memset(ppu->elasticBand, 0, sizeof ppu->elasticBand);
  std::memset(ppu->viewportInset, 0, sizeof ppu->viewportInset);
  ppu->windowExpansion = 0;
  ppu->windowExpansionMode = 0;
}

// Neither order nor range is checked here, unlike for the anchor, mirror and elastic bands; the
// bounds are just narrowed to 16 bits.
PpuLineBand line_band(int start, int end) {
  return PpuLineBand{static_cast<uint16_t>(start), static_cast<uint16_t>(end)};
}

// Stores a valid elastic band (or clears the slot); returns the stored segment count.
int store_elastic(Ppu* ppu, int slot, int layer, int line_start, int line_end, const PpuElasticSegment* segs,
                  int count) {
  PpuElasticBand& band = ppu->elasticBand[layer][slot];
  // Cleared before validation, so a rejected band leaves the slot empty instead of keeping the
  // previous one.
  band = PpuElasticBand{};
  if (count < 1 || count > 8 || !segs || line_start >= line_end) return 0;
  // The lowest 16-bit value lets the first segment begin anywhere in the left margin.
  int prev_sx1 = -32768;
  for (int i = 0; i < count; ++i) {
    const PpuElasticSegment& s = segs[i];
    // The x ranges must lie within 0 to 256 but may come in any order, while the sx ranges must
    // ascend without overlapping. After a segment ending at sx 100, one starting at 90 is refused
    // and one at 110 leaves a gap.
    if (!(s.x0 < s.x1 && s.sx0 < s.sx1 && s.x0 >= 0 && s.x1 <= 256 && s.sx0 >= prev_sx1)) return 0;
    prev_sx1 = s.sx1;
  }
  band.lineStart = static_cast<uint16_t>(line_start);
  band.lineEnd = static_cast<uint16_t>(line_end);
  band.count = static_cast<uint8_t>(count);
  std::copy(segs, segs + count, band.seg);
  return count;
}

// The count is cut at the end of OAM: first 120 with count 20 stores 8. Invalid input stores an
// empty range, which also serves to switch a range off.
void hud_oam_range(int first, int count, uint8_t& out_first, uint8_t& out_count) {
  if (first < 0 || first >= 128 || count <= 0) {
    out_first = 0;
    out_count = 0;
    return;
  }
  out_first = static_cast<uint8_t>(first);
  out_count = static_cast<uint8_t>(std::min(count, 128 - first));
}

// A non-null mask must hold 16 bytes, one bit per sprite with the lowest bit first. It is copied,
// so the caller may reuse its buffer.
void set_hints(uint8_t& on, uint8_t (&hints)[16], const uint8_t* mask) {
  on = mask != nullptr;
  if (mask) std::memcpy(hints, mask, sizeof hints);
  else std::memset(hints, 0, sizeof hints);
}

// Stores the low byte first whatever the host's byte order, so the blob does not depend on the
// machine.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Opens both sides to the full width. The policies are cleared even if the width is unchanged, so
// they must be set again after each call.
void PpuSetExtraSpace(Ppu* ppu, int width) {
  if (!ppu) return;
  ppu->extraSpace = extra_width(width);
  ppu->extraLeftCur = ppu->extraRightCur = ppu->extraSpace;
  clear_layer_policies(ppu);
}

// Keeps the width in extraSpace but closes both sides, which PpuSetExtraSideSpace can then open up
// to that width.
void PpuSetExtraSpaceCentered(Ppu* ppu, int width) {
  if (!ppu) return;
  PpuSetExtraSpace(ppu, width);
  ppu->extraLeftCur = ppu->extraRightCur = 0;
}

// Each side is bounded by extraSpace, so both stay at 0 until that has been set. The layer
// policies are kept.
void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int edge) {
  if (!ppu) return;
  ppu->extraLeftCur = static_cast<uint16_t>(clampi(left, 0, ppu->extraSpace));
  ppu->extraRightCur = static_cast<uint16_t>(clampi(right, 0, ppu->extraSpace));
  ppu->extraEdge = static_cast<uint8_t>(clampi(edge, 0, 16));
}

int PpuWsExtraOverride() {
  // The environment is read on the first call and the result kept, so later changes to the
  // variable have no effect. Unset or empty gives -1, and text that is not a number gives 0.
  static const int value = [] {
    const char* e = std::getenv("CORVANE_WS_EXTRA");
    if (!e || !*e) return -1;
    return std::min(std::atoi(e), kPpuExtraMax);
  }();
  return value;
}

// Bits 0 to 3 are not the whole range: PpuDrawSprites reads bit 4 to keep sprites within the
// 256-pixel picture.
void PpuSetWidescreenLayerClamp(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->clampBits = bits;
}

void PpuSetWidescreenLayerRepeat(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->repeatBits = bits;
}

void PpuSetWidescreenLayerMirror(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->mirrorBits = bits;
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu && layer_ok(layer)) ppu->repeatBand[layer] = line_band(start, end);
}

void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu && layer_ok(layer)) ppu->clampBand[layer] = line_band(start, end);
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, int start, int end) {
  if (ppu && layer_ok(layer)) ppu->stretchBand[layer] = line_band(start, end);
}

void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint8_t left, uint8_t right) {
  if (ppu && layer_ok(layer)) ppu->marginGap[layer] = PpuMarginGap{left, right};
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint8_t left, uint8_t right) {
  if (ppu && layer_ok(layer)) ppu->viewportInset[layer] = PpuViewportInset{left, right};
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end, int x_start,
                                         int x_end) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 1) return;
  PpuAnchorBand& band = ppu->anchorBand[layer][slot];
  // An x_start of 0 counts as no band, so passing zeros clears the slot.
  if (line_start < line_end && x_start != 0 && x_start < x_end)
    band = PpuAnchorBand{static_cast<uint16_t>(line_start), static_cast<uint16_t>(line_end),
                         static_cast<uint16_t>(x_start), static_cast<uint16_t>(x_end)};
  else
    band = PpuAnchorBand{};
}

int PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, int line_start, int line_end, int x_start, int x_end) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, line_start, line_end, x_start, x_end);
  // The layer is returned whether or not a band was stored, so it does not tell success from
  // refusal.
  return layer;
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                              uint16_t x_low, uint16_t x_high) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 1) return;
  PpuWorldMirrorBand& band = ppu->worldMirrorBand[layer][slot];
  // Unlike the anchor band, a lower bound of 0 is valid here; an empty line or x range clears the
  // slot.
  if (line_start < line_end && x_low < x_high)
    band = PpuWorldMirrorBand{static_cast<uint16_t>(line_start), static_cast<uint16_t>(line_end), x_low, x_high};
  else
    band = PpuWorldMirrorBand{};
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, int line_start, int line_end, uint16_t x_low,
                                          uint16_t x_high) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, line_start, line_end, x_low, x_high);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 5) return;
  // The count is not passed on, so a caller does not learn that its segments were refused and the
  // slot emptied.
  store_elastic(ppu, slot, layer, line_start, line_end, segments, count);
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, int line_start, int line_end,
                                      const PpuElasticSegment* segments, int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, line_start, line_end, segments, count);
}

// Moves the outer parts of the layer to the screen edges, stretches the parts between left_end and
// centre_start and between centre_end and right_start, and leaves the centre in place. With cuts
// 40, 100, 160, 220 and margins of 32, x 0-40 goes to -32..8, 40-100 to 8..100, 160-220 to
// 160..252 and 220-256 to 252..288.
bool PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, int line_start, int line_end,
                                               int left_end, int centre_start, int centre_end, int right_start) {
  if (!ppu || !layer_ok(layer) || slot < 0 || slot > 5) return false;
  const int L = left_end, M = centre_start, O = centre_end, T = right_start;
  // The widths are used now and not stored, so the band has to be set again after the side widths
  // change.
  const int el = ppu->extraLeftCur, er = ppu->extraRightCur;
  PpuElasticSegment segs[8];
  int n = 0;
  auto add = [&](int x0, int x1, int sx0, int sx1) {
    segs[n++] = PpuElasticSegment{static_cast<int16_t>(x0), static_cast<int16_t>(x1), static_cast<int16_t>(sx0),
                                  static_cast<int16_t>(sx1)};
  };
  // With no stretch on either side the layer maps onto itself, and the margins get no segment.
  if (!(L < M) && !(O < T)) {
    add(0, 256, 0, 256);
  } else if (L < M && O < T && O >= M && T <= 256) {
    // Pieces of zero width are left out because store_elastic would refuse the whole band for one.
    // It also catches a negative left_end, through its check on x0.
    if (L > 0) add(0, L, -el, L - el);
    add(L, M, L - el, M);
    if (M < O) add(M, O, M, O);
    add(O, T, O, T + er);
    if (T < 256) add(T, 256, T + er, 256 + er);
  } else {
    // A stretch on one side only, or cuts out of order, is refused and empties the slot.
    ppu->elasticBand[layer][slot] = PpuElasticBand{};
    return false;
  }
  // At least one segment has been added by now, so a returned 0 always reads as failure.
  return store_elastic(ppu, slot, layer, line_start, line_end, segs, n) == n;
}

void PpuSetWidescreenLayerMask(Ppu* ppu, uint8_t mask) {
  if (ppu) ppu->wsLayerMask = mask & 0xF;
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, uint8_t value) {
  if (ppu) ppu->bg3WidenLine = value;
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, uint8_t mask, uint8_t mode) {
  if (!ppu) return;
  ppu->windowExpansion = mask & 0x3F;
  ppu->windowExpansionMode = mode & 3;
}

int PpuSetMode2LayerCapture(Ppu* ppu, int which) {
  if (!ppu) return 0;
  // Stored one higher than the argument, so that 0 can mean off: 0 stores 1, 1 stores 2, and any
  // other value turns the capture off.
  ppu->mode2Capture = (which == 0 || which == 1) ? static_cast<uint8_t>(which + 1) : 0;
  return ppu->mode2Capture;
}

const uint8_t* PpuGetMode2LayerCapture(const Ppu* ppu) {
  return (ppu && ppu->mode2Capture) ? &ppu->mode2CaptureColor[0][0] : nullptr;
}

// Unlike the capture pointer, this one does not depend on the capture being on.
const uint8_t* PpuGetMode2Bg1Palette(const Ppu* ppu) { return ppu ? &ppu->mode2CapturePalette[0][0] : nullptr; }

// The low seven bits of hudSplit hold the line count and bit 7 the flag of
// PpuSetWidescreenHudAlwaysVisible, which is kept: 40 lines with the flag on give 0xA8. A zero
// x_left or an empty x range turns the split off.
uint8_t PpuSetWidescreenHudSplit(Ppu* ppu, int lines, int x_left, int x_right) {
  if (!ppu) return 0;
  uint8_t n = (x_left != 0 && x_left < x_right) ? static_cast<uint8_t>(lines & 0x7F) : 0;
  ppu->hudOamLine = n;
  ppu->hudXLeft = static_cast<uint8_t>(x_left);
  ppu->hudXRight = static_cast<uint8_t>(x_right);
  ppu->hudSplit = static_cast<uint8_t>((ppu->hudSplit & 0x80) | n);
  return ppu->hudSplit;
}

// While this is set, PpuEvaluateSprites gives HUD sprites the full extraSpace even when the
// current sides are narrower.
void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, bool flag) {
  if (ppu) ppu->hudSplit = static_cast<uint8_t>((ppu->hudSplit & 0x7F) | (flag ? 0x80 : 0));
}

// Writes the same HUD line and x bounds as PpuSetWidescreenHudSplit, so the later call wins, but
// leaves hudSplit alone.
void PpuSetWsHudOamBand(Ppu* ppu, int line, int x_left, int x_right) {
  if (!ppu) return;
  ppu->hudOamLine = (x_left != 0 && x_left < x_right) ? static_cast<uint8_t>(line) : 0;
  ppu->hudXLeft = static_cast<uint8_t>(x_left);
  ppu->hudXRight = static_cast<uint8_t>(x_right);
}

void PpuSetWsHudOamShift(Ppu* ppu, int count) {
  if (!ppu) return;
  ppu->hudOamFirst = 0;
  ppu->hudOamCount = static_cast<uint8_t>(clampi(count, 0, 128));
}

void PpuSetWsHudOamShiftRange(Ppu* ppu, int first, int count) {
  if (ppu) hud_oam_range(first, count, ppu->hudOamFirst, ppu->hudOamCount);
}

// The second range is independent of the first; a sprite in either one counts as HUD.
void PpuSetWsHudOamShiftRange2(Ppu* ppu, int first, int count) {
  if (ppu) hud_oam_range(first, count, ppu->hudOamFirst2, ppu->hudOamCount2);
}

// A set bit keeps a still sprite visible in the left margin. Null turns the hints off, and such
// sprites are drawn again.
void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* mask) {
  if (ppu) set_hints(ppu->oamLeftHintsOn, ppu->oamLeftHints, mask);
}

// A set bit keeps an x of 256 or more on the right; with the hints on, a clear bit wraps it to the
// left side.
void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* mask) {
  if (ppu) set_hints(ppu->oamRightHintsOn, ppu->oamRightHints, mask);
}

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancerFn fn, void* ctx) {
  if (!ppu) return;
  ppu->lineEnhancer = fn;
  ppu->lineEnhancerCtx = fn ? ctx : nullptr;
}

int PpuBindOverlaySurface(Ppu* ppu, int index, uint32_t* pixels, int pitch) {
  if (!ppu || index < 0 || index > 4) return 0;
  if (pixels) {
    // A refused pitch leaves an earlier binding in place. The largest pitch accepted is 3200, the
    // last multiple of 4 in the range.
    if (pitch < 1024 || pitch > 3203 || pitch % 4 != 0) return 0;
    // Only the pointer is kept, so the surface must outlive its binding.
    ppu->overlayPixels[index] = pixels;
    ppu->overlayPitch[index] = static_cast<uint32_t>(pitch);
  } else {
    ppu->overlayPixels[index] = nullptr;
    ppu->overlayPitch[index] = 0;
    // Unbinding also drops the capture rectangle, whereas binding another surface keeps it.
    ppu->overlayRect[index] = PpuOverlayRect{};
  }
  return 1;
}

bool PpuSetOverlayCapture(Ppu* ppu, int index, int x, int y, int width, int height, bool exclude) {
  if (!ppu || index < 0 || index > 4 || width <= 0 || height <= 0) return false;
  // Wide arithmetic: the edges are computed before clipping.
  long long x0 = std::max<long long>(x, -kPpuExtraMax);
  // Adding in int could overflow for a large x and width, before the clip has a chance to apply.
  long long x1 = std::min<long long>(static_cast<long long>(x) + width, 256 + kPpuExtraMax);
  long long y0 = std::max<long long>(y, 0);
  long long y1 = std::min<long long>(static_cast<long long>(y) + height, 240);
  if (x0 >= x1 || y0 >= y1) return false;
  PpuOverlayRect& r = ppu->overlayRect[index];
  r.x0 = static_cast<int16_t>(x0);
  r.x1 = static_cast<int16_t>(x1);
  r.y0 = static_cast<int16_t>(y0);
  r.y1 = static_cast<int16_t>(y1);
  r.flags = exclude ? 1 : 0;
  r.oamFirst = 0;
  // Index 4 is the sprite overlay and starts with all 128 sprites, so a narrower range has to be
  // set again after each capture call.
  r.oamCount = index == 4 ? 128 : 0;
  return true;
}

int PpuSetOverlayOamRange(Ppu* ppu, int first, int count) {
  if (!ppu || first < 0 || first >= 128 || count <= 0 || count > 128 - first) return 0;
  PpuOverlayRect& r = ppu->overlayRect[4];
  // Needs a rectangle set by PpuSetOverlayCapture first; a cleared one is empty and is refused
  // here.
  if (r.x0 >= r.x1 || r.y0 >= r.y1) return 0;
  r.oamFirst = static_cast<uint8_t>(first);
  r.oamCount = static_cast<uint8_t>(count);
  return 1;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  if (ppu) std::memset(ppu->overlayRect, 0, sizeof ppu->overlayRect);
}

// Forgets the surfaces without freeing them, as their memory belongs to the caller.
void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  PpuClearOverlayCaptures(ppu);
  std::memset(ppu->overlayPitch, 0, sizeof ppu->overlayPitch);
  for (auto& p : ppu->overlayPixels) p = nullptr;
}

void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (!ppu) return;
  // A negative line makes the next PpuSpriteHistoryTrack run a pass. With the seen bits cleared
  // too, each sprite then starts as new and not moving.
  ppu->historyLine = -1;
  std::memset(ppu->spriteX, 0, sizeof ppu->spriteX);
  std::memset(ppu->spriteKey, 0, sizeof ppu->spriteKey);
  std::memset(ppu->spriteSeen, 0, sizeof ppu->spriteSeen);
  std::memset(ppu->spriteStable, 0, sizeof ppu->spriteStable);
}

// Residue layout: 0 oamAdr, 1 oamInHigh, 2 oamSecondWrite, 3 oamBuffer, 4 historyLine,
// 6 spriteX, 262 reserved, 264 spriteKey, 776 spriteSeen, 792 spriteStable.
void ppu_rb_residue_get(const Ppu* ppu, uint8_t* out) {
  if (!ppu || !out) return;
  // The buffer must hold kPpuRbResidueSize bytes. Zeroing it first gives the reserved bytes a
  // fixed value, so equal states produce equal blobs.
  std::memset(out, 0, kPpuRbResidueSize);
  out[0] = ppu->oamAdr;
  out[1] = ppu->oamInHigh;
  out[2] = ppu->oamSecondWrite;
  out[3] = ppu->oamBuffer;
  put16(out + 4, static_cast<uint16_t>(ppu->historyLine));
  for (int i = 0; i < 128; ++i) put16(out + 6 + 2 * i, static_cast<uint16_t>(ppu->spriteX[i]));
  for (int i = 0; i < 128; ++i)
    for (int b = 0; b < 4; ++b) out[264 + 4 * i + b] = static_cast<uint8_t>(ppu->spriteKey[i] >> (8 * b));
  std::memcpy(out + 776, ppu->spriteSeen, 16);
  std::memcpy(out + 792, ppu->spriteStable, 128);
}

void ppu_rb_residue_set(Ppu* ppu, const uint8_t* in) {
  // No length is passed, so the caller must supply a full blob; the last field read ends at byte
  // 920.
  if (!ppu || !in) return;
  ppu->oamAdr = in[0];
  ppu->oamInHigh = in[1] != 0;
  ppu->oamSecondWrite = in[2] != 0;
  ppu->oamBuffer = in[3];
  // The cast restores the sign: a saved -1 is stored as 0xFFFF and comes back as -1, which still
  // forces a history pass.
  ppu->historyLine = static_cast<int16_t>(get16(in + 4));
  for (int i = 0; i < 128; ++i) ppu->spriteX[i] = static_cast<int16_t>(get16(in + 6 + 2 * i));
  for (int i = 0; i < 128; ++i) {
    uint32_t k = 0;
    for (int b = 0; b < 4; ++b) k |= static_cast<uint32_t>(in[264 + 4 * i + b]) << (8 * b);
    ppu->spriteKey[i] = k;
  }
  // The history has to be restored with the x values and keys above, or the next pass would
  // compare the sprites with another moment's positions and misjudge which ones moved.
  std::memcpy(ppu->spriteSeen, in + 776, 16);
  std::memcpy(ppu->spriteStable, in + 792, 128);
}
