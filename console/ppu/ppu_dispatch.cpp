/*
 * Builds one scanline of backgrounds in the main or sub line, where an entry carries its rank in
 * the high byte and its colour in the low byte. PpuDrawBackgrounds picks layers and ranks by BG
 * mode; in modes 0, 1 and the default branch each draw passes through with_overlay, which may
 * divert it to a line of the layer's own. The policy functions then draw straight into the target,
 * or into a scratch line that a merge spreads over the extra columns. Sprites go in before the
 * layers in modes 0 to 3 and after them otherwise, because Mode 7 pixels overwrite without a
 * compare.
 */
#include "console/ppu/ppu_dispatch.h"

#include <algorithm>

#include "console/ppu/ppu_bg.h"
#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_windows.h"

namespace {

// Rank 0x05 is below the lowest layer word used here (0x1100), so an untouched entry loses to any
// opaque background pixel.
constexpr uint16_t kBackdrop = 0x0500;
// Rank 0x50 puts the plane above priority 0 sprites and below priority 1, given sprite words whose
// top nibble is 4 * priority + 2 (2, 6, 10, 14), as sprite_value in ppu_legacy.cpp reads them.
constexpr uint16_t kMode7Word = 0x5000;

// The cap keeps indices derived from extraSpace inside the fixed-length line arrays.
int extra_capped(const Ppu* ppu) { return std::min<int>(ppu->extraSpace, kPpuExtraMax); }

bool sprites_shown(const Ppu* ppu, int sub) {
  const uint8_t screens = sub ? ppu->ts : ppu->tm;
  return ppu->lineHasSprites && (screens & g_snes_ppu_dbg_layer_mask & 0x10);
}

// A size nibble of 0 means 1x1 blocks, so the plain drawer gives the same picture and is chosen
// even when the layer's mosaic bit is set.
bool mosaic_flag(const Ppu* ppu, int layer) { return (ppu->mosaic >> 4) && ((ppu->mosaic >> layer) & 1); }

bool overlay_live(const Ppu* ppu, int slot, int y) {
  const PpuOverlayRect& r = ppu->overlayRect[slot];
  return ppu->overlayPixels[slot] && ppu->overlayPitch[slot] && r.x0 < r.x1 && r.y0 < r.y1 && y - 1 >= r.y0 &&
         y - 1 < r.y1;
}

// The layer's drawer of the given depth into dst: 16x16 tiles, mosaic, or plain.
void draw_layer(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, int bpp, uint16_t hi, uint16_t lo, bool mosaic) {
  // Bits 4 to 7 of bgmode select 16x16 tiles for BG1 to BG4. This test comes first because the
  // big-tile drawer handles both depths and mosaic itself.
  if ((ppu->bgmode >> (4 + layer)) & 1) PpuDrawBackgroundBig(ppu, dst, y, sub, layer, bpp, hi, lo, mosaic);
  else if (bpp == 4) (mosaic ? PpuDrawBackground_4bpp_mosaic : PpuDrawBackground_4bpp)(ppu, dst, y, sub, layer, hi, lo);
  else (mosaic ? PpuDrawBackground_2bpp_mosaic : PpuDrawBackground_2bpp)(ppu, dst, y, sub, layer, hi, lo);
}

// Gathers the fill rules that apply to this layer on this line. With none, the layer goes straight
// into dst. Otherwise exactly one merge runs, in the order elastic, world mirror, stretch, then
// repeat or mirror padding.
void draw_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int L, int bpp, uint16_t hi, uint16_t lo, bool mosaic) {
  const uint8_t bit = static_cast<uint8_t>(1u << L);
  const bool rb = PpuBandActive(ppu->repeatBand[L], y);
  const bool sb = PpuBandActive(ppu->stretchBand[L], y);
  const bool mr = (ppu->mirrorBits | ppu->repeatBits) & bit;

  const PpuWorldMirrorBand* wm = nullptr;
  const PpuElasticBand* el = nullptr;
  // World-mirror and elastic bands count only when extra columns are in use and no clamp, mirror,
  // repeat or stretch rule holds the layer. A zero wsLayerMask admits all layers. A 2 bpp BG3
  // qualifies only from bg3WidenLine down, and not at all when that is 0.
  const bool eligible = (ppu->extraLeftCur || ppu->extraRightCur) && (!ppu->wsLayerMask || (ppu->wsLayerMask & bit)) &&
                        !((ppu->clampBits | ppu->mirrorBits | ppu->repeatBits) & bit) &&
                        !PpuBandActive(ppu->clampBand[L], y) && !rb && !sb &&
                        !(bpp == 2 && L == 2 && (ppu->bg3WidenLine == 0 || y < ppu->bg3WidenLine));
  if (eligible) {
    // The first band that covers the line wins, so the order of entries matters where bands
    // overlap.
    for (const PpuWorldMirrorBand& b : ppu->worldMirrorBand[L]) {
      if (b.lineStart < b.lineEnd && b.xLow < b.xHigh && y >= b.lineStart && y < b.lineEnd) {
        wm = &b;
        break;
      }
    }
    for (const PpuElasticBand& b : ppu->elasticBand[L]) {
      if (b.count && y >= b.lineStart && y < b.lineEnd) {
        el = &b;
        break;
      }
    }
  }
  if (!rb && !sb && !mr && !wm && !el) {
    draw_layer(ppu, dst, y, sub, L, bpp, hi, lo, mosaic);
    return;
  }

  uint16_t scratch[kPpuLineLen];
  const int from = PpuPolicyRangeBegin(ppu), to = PpuPolicyRangeEnd(ppu);
  // The scratch line starts at the backdrop value so that the drawers' rank compare works as it
  // does on the screen line. Only the policy range is initialised; entries outside it hold no
  // defined value.
  std::fill(scratch + from, scratch + to, kBackdrop);
  draw_layer(ppu, scratch, y, sub, L, bpp, hi, lo, mosaic);
  if (el) {
    PpuMergeElasticBackground(ppu, dst, scratch, el->seg, std::min<int>(el->count, 8));
  } else if (wm) {
    PpuMergeWorldMirroredBackground(ppu, dst, scratch, wm->xLow, wm->xHigh, ppu->hofs[L]);
  } else if (sb) {
    const int E = extra_capped(ppu);
    for (int x = -E; x <= 255 + E; ++x) {
      // Maps the widened line back onto the 256 console columns. With E = 64 the line is 384 wide:
      // x = -64 reads column 0, x = 0 reads 64 * 256 / 384 = 42 and x = 319 reads 255.
      const int src = std::min((x + E) * 256 / (2 * E + 256), 255);
      const uint16_t v = scratch[src + kPpuLineOrigin];
      uint16_t& d = dst[x + kPpuLineOrigin];
      // Whole words are compared, so the rank in the high byte decides first and the colour only
      // separates equal ranks.
      if (v > d) d = v;
    }
  } else {
    // A repeat band or the layer's repeat bit asks for repetition; a layer here through its mirror
    // bit alone passes false for both flags.
    PpuMergePaddedBackground(ppu, dst, scratch, rb || ((ppu->repeatBits >> L) & 1), rb);
  }
}

// A layer with a live overlay slot draws into its own scratch line, which then feeds the
// overlay surface and is merged into the screen line.
template <typename Draw>
void with_overlay(Ppu* ppu, uint16_t* screen, int y, int sub, int L, Draw draw) {
  if (!overlay_live(ppu, L, y)) {
    draw(screen);
    return;
  }
  uint16_t* own = ppu->layerLine[L];
  // Zero ranks below even the backdrop, so entries the layer leaves alone stay 0 and cannot win
  // the merge below.
  std::fill(own, own + kPpuLineLen, 0);
  draw(own);
  // Has to follow draw(own), which fills the layer's line, and runs for the main screen only so
  // that a sub screen pass does not write the surface again.
  if (y != 0 && sub == 0) PpuWriteOverlayRenderLine(ppu, L, y);
  const PpuOverlayRect& r = ppu->overlayRect[L];
  const bool exclude = r.flags & 1;
  const int from = PpuPolicyRangeBegin(ppu), to = PpuPolicyRangeEnd(ppu);
  for (int i = from; i < to; ++i) {
    const int x = i - kPpuLineOrigin;
    // With flag bit 0 set, the rectangle's columns are kept off the screen line and the layer
    // shows there only through the overlay surface.
    if (exclude && x >= r.x0 && x < r.x1) continue;
    if (own[i] > screen[i]) screen[i] = own[i];
  }
}

}  // namespace

int PpuPolicyRangeBegin(const Ppu* ppu) { return (kPpuExtraMax - extra_capped(ppu)) & ~3; }
// 531 is the line origin 272 plus 256 columns plus 3 for rounding up. With extraSpace 71 the last
// needed index is 598, and 602 & ~3 gives 600 as the end.
int PpuPolicyRangeEnd(const Ppu* ppu) { return (extra_capped(ppu) + 531) & ~3; }

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low, bool mosaic) {
  // The layer number indexes the per-layer band arrays and shifts the bit masks, so others are
  // dropped here.
  if (layer < 0 || layer > 3) return;
  draw_policy(ppu, dst, y, sub, layer, 2, prio_high, prio_low, mosaic);
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low, bool mosaic) {
  if (layer < 0 || layer > 3) return;
  draw_policy(ppu, dst, y, sub, layer, 4, prio_high, prio_low, mosaic);
}

void PpuDrawBackground_8bpp(Ppu* ppu, uint16_t* dst, int y, int sub, uint16_t prio_high, uint16_t prio_low) {
  if (!PpuLayerEnabled(ppu, sub, 0)) return;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, 0, y, &w);
  const bool big = ppu->bgmode & 0x10;
  const int s = big ? 4 : 3, mask = big ? 15 : 7;
  const uint8_t sc = ppu->bgsc[0];
  const int base = (ppu->bg12nba & 15) << 12;
  const int v = y + ppu->vofs[0];
  // Each 32x32 tilemap screen takes 0x400 words. The lower screens follow the upper ones, so they
  // start 0x800 further on when the map is also two screens wide, otherwise 0x400.
  int row_adr = ((sc & 0xFC) << 8) + ((v >> s) & 31) * 32;
  if (((v >> (s + 5)) & 1) && (sc & 2)) row_adr += (sc & 1) ? 0x800 : 0x400;
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < w.count; ++i) {
    // A set bit marks a span the layer's window hides.
    if ((w.insideBits >> i) & 1) continue;
    for (int x = w.edges[i]; x < w.edges[i + 1]; ++x) {
      const int h = x + ppu->hofs[0];
      // h may be negative in the left extra columns; the arithmetic shift and mask still wrap it,
      // so h = -1 gives tile column 31 of the neighbouring screen.
      int a = row_adr + ((h >> s) & 31);
      if (((h >> (s + 5)) & 1) && (sc & 1)) a += 0x400;
      const uint16_t entry = vram[a & 0x7FFF];
      int fx = h & mask, fy = v & mask;
      // Flipping works on the whole tile size, so with 16x16 tiles it also swaps the 8x8 quarters
      // picked below.
      if (entry & 0x4000) fx = mask - fx;
      if (entry & 0x8000) fy = mask - fy;
      int chr = entry & 0x3FF;
      if (big) chr = (chr + (fx >> 3) + (fy >> 3) * 16) & 0x3FF;
      const int ra = chr * 32 + (fy & 7) + base;
      const int b = 7 - (fx & 7);
      int pixel = 0;
      for (int k = 0; k < 4; ++k) {
        // A tile row is four words, 8 apart, each adding two bits of the pixel: the low byte the
        // even plane, the high byte the odd one.
        const uint16_t word = vram[(ra + 8 * k) & 0x7FFF];
        pixel |= ((word >> b) & 1) << (2 * k) | ((word >> (b + 8)) & 1) << (2 * k + 1);
      }
      if (!pixel) continue;
      const uint16_t prio = (entry & 0x2000) ? prio_high : prio_low;
      uint16_t& out = dst[x + kPpuLineOrigin];
      if (out < prio) out = static_cast<uint16_t>(prio + pixel);
    }
  }
}

void PpuDrawBackgroundMode7(Ppu* ppu, uint16_t* dst, int y, int sub) {
  if (!PpuLayerEnabled(ppu, sub, 0)) return;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, 0, y, &w);
  // Sign-extends 13 bits: 0x1FFF becomes 0xFFF8 after the shift left and -1 after the shift back.
  auto sext13 = [](uint16_t v) { return static_cast<int32_t>(static_cast<int16_t>(v << 3)) >> 3; };
  auto clip = [](int32_t d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); };
  const int32_t A = ppu->m7matrix[0], B = ppu->m7matrix[1], C = ppu->m7matrix[2], D = ppu->m7matrix[3];
  const int32_t X = sext13(ppu->m7x), Y = sext13(ppu->m7y);
  const int32_t cH = clip(sext13(ppu->m7hofs) - X), cV = clip(sext13(ppu->m7vofs) - Y);
  int32_t yy = (ppu->mosaic & 1) ? ppu->mosaicTable[y & 0xFF] : y;
  if (ppu->m7sel & 2) yy = 255 - yy;
  // Coordinates carry 8 fraction bits. Each product loses its low six bits separately, as on the
  // console; summing before masking would shift some pixels.
  const int32_t x_base = ((B * cV) & ~63) + ((A * cH) & ~63) + X * 256 + ((B * yy) & ~63);
  const int32_t y_base = Y * 256 + ((C * cH) & ~63) + ((D * cV) & ~63) + ((D * yy) & ~63);
  const bool flip = ppu->m7sel & 1;
  const bool bounded = ppu->m7sel & 0x80, tile0 = ppu->m7sel & 0x40;
  const int32_t dA = flip ? -A : A, dC = flip ? -C : C;
  const bool mosaic = ppu->mosaic & 1;
  const int block = (ppu->mosaic >> 4) + 1;
  const uint16_t* vram = ppu->vram;
  for (int i = 0; i < w.count; ++i) {
    if ((w.insideBits >> i) & 1) continue;
    const int x0 = w.edges[i], x1 = w.edges[i + 1];
    const int s0 = flip ? 255 - x0 : x0;
    int32_t px = x_base + A * s0, py = y_base + C * s0;
    int x = x0;
    int width = mosaic ? std::max(PpuMosaicFirstBlock(ppu, x0), 1) : 1;
    while (x < x1) {
      const int n = std::min(width, x1 - x);
      int pixel = -1;
      // The plane is 1024 pixels square, 0x40000 in 1/256 units. The unsigned cast sends negative
      // positions over the limit too.
      if (bounded && (static_cast<uint32_t>(px) > 0x3FFFF || static_cast<uint32_t>(py) > 0x3FFFF)) {
        if (tile0) pixel = vram[((py >> 5) & 0x38) + ((px >> 8) & 7)] >> 8;
      } else {
        // The low byte of a VRAM word is the tile map and the high byte the pixel data. The shift
        // by 4 combines py >> 11, the tile row, with a row length of 128.
        const int chr = vram[((py >> 4) & 0x3F80) + ((px >> 11) & 0x7F)] & 0xFF;
        pixel = vram[chr * 64 + ((py >> 5) & 0x38) + ((px >> 8) & 7)] >> 8;
      }
      if (pixel > 0)
        for (int k = 0; k < n; ++k) dst[x + k + kPpuLineOrigin] = static_cast<uint16_t>(kMode7Word + pixel);
      x += n;
      px += dA * n;
      py += dC * n;
      // Only the first block may be short, since a span can begin inside a block; one sample fills
      // each block, clipped at the span's end.
      if (mosaic) width = block;
    }
  }
}

void PpuDrawBackgrounds(Ppu* ppu, int y, int sub) {
  uint16_t* screen = sub ? ppu->subLine : ppu->mainLine;
  const int mode = ppu->bgmode & 7;
  const bool sprites = sprites_shown(ppu, sub);
  // Sprites are in the line before any layer, and the rank compare in the drawers settles which of
  // the two shows.
  if (mode <= 3 && sprites) PpuDrawSprites(ppu, y, sub, true);
  switch (mode) {
    case 0:
      for (int L = 0; L < 4; ++L) {
        // Each layer has eight palettes of four colours, so BG2 starts at colour 32 and BG4 at 96.
        const uint16_t block = static_cast<uint16_t>(L * 32);
        with_overlay(ppu, screen, y, sub, L, [&](uint16_t* d) {
          PpuDrawBackground_2bpp_policy(ppu, d, y, sub, L, kMode0Hi[L] + block, kMode0Lo[L] + block,
                                        mosaic_flag(ppu, L));
        });
      }
      break;
    case 1:
      if (ppu->mode2Capture) {
        PpuCaptureBackground_4bpp(ppu, y, sub, 0);
        PpuCaptureBackground_4bpp(ppu, y, sub, 1);
      }
      with_overlay(ppu, screen, y, sub, 0, [&](uint16_t* d) {
        PpuDrawBackground_4bpp_policy(ppu, d, y, sub, 0, 0xC000, 0x8000, mosaic_flag(ppu, 0));
      });
      with_overlay(ppu, screen, y, sub, 1, [&](uint16_t* d) {
        PpuDrawBackground_4bpp_policy(ppu, d, y, sub, 1, 0xB100, 0x7100, mosaic_flag(ppu, 1));
      });
      with_overlay(ppu, screen, y, sub, 2, [&](uint16_t* d) {
        // Bit 3 of bgmode lifts BG3's high-priority tiles to rank 0xF2, above the other layers;
        // otherwise they stay below both priorities of BG1 and BG2.
        PpuDrawBackground_2bpp_policy(ppu, d, y, sub, 2, (ppu->bgmode & 8) ? 0xF200 : 0x3200, 0x1200,
                                      mosaic_flag(ppu, 2));
      });
      break;
    case 2:
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 0, 0xC000, 0x8000);
      PpuDrawBackground_4bpp_opt(ppu, y, sub, 1, 0xB100, 0x7100);
      break;
    case 3:
      PpuDrawBackground_8bpp(ppu, screen, y, sub, 0xC000, 0x8000);
      if (ppu->bgmode & 0x20) PpuDrawBackgroundBig(ppu, screen, y, sub, 1, 4, 0xB100, 0x7100, false);
      else PpuDrawBackground_4bpp(ppu, screen, y, sub, 1, 0xB100, 0x7100);
      break;
    default:
      with_overlay(ppu, screen, y, sub, 0, [&](uint16_t* d) { PpuDrawBackgroundMode7(ppu, d, y, sub); });
      if (sprites) PpuDrawSprites(ppu, y, sub, false);
      break;
  }
}
