#include "console/ppu/ppu_line.h"

#include <algorithm>

#include "console/ppu/ppu_dispatch.h"
#include "console/ppu/ppu_legacy.h"
#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_windows.h"

namespace {

constexpr uint16_t kBackdrop = 0x0500;
constexpr uint32_t kLineRenderer = 1u << 0;

int extra_capped(const Ppu* ppu) { return std::min<int>(ppu->extraSpace, kPpuExtraMax); }

uint32_t* output_row(const Ppu* ppu, int line) {
  if (!ppu->pixels || !ppu->pitch) return nullptr;
  return ppu->pixels + static_cast<size_t>(line - 1) * (ppu->pitch / 4);
}

// Fills [-E, 256 + E) of a line, widened to whole groups of four entries.
void fill_line(const Ppu* ppu, uint16_t* line, uint16_t value) {
  std::fill(line + PpuPolicyRangeBegin(ppu), line + PpuPolicyRangeEnd(ppu), value);
}

void rebuild_mosaic(Ppu* ppu) {
  const int block = (ppu->mosaic >> 4) + 1;
  if (block == ppu->mosaicSizeCached) return;
  for (int x = 0; x < 256; ++x) ppu->mosaicTable[x] = static_cast<uint8_t>(x - x % block);
  ppu->mosaicSizeCached = static_cast<uint8_t>(block);
}

// Mode 7 line start values for the per-pixel renderer.
void mode7_start(Ppu* ppu, int line) {
  auto sext13 = [](uint16_t v) { return static_cast<int32_t>(static_cast<int16_t>(v << 3)) >> 3; };
  auto clip = [](int32_t d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); };
  const int32_t A = ppu->m7matrix[0], B = ppu->m7matrix[1], C = ppu->m7matrix[2], D = ppu->m7matrix[3];
  const int32_t X = sext13(ppu->m7x), Y = sext13(ppu->m7y);
  const int32_t xc = clip(sext13(ppu->m7hofs) - X), yc = clip(sext13(ppu->m7vofs) - Y);
  const int s = ppu->mosaic >> 4;
  int32_t v = line;
  if ((ppu->mosaic & 1) && s > 0) v = line - (line - ppu->mosaicStartLine) % (s + 1);
  if (ppu->m7sel & 2) v = ~v;
  ppu->m7StartX = ((A * xc) & ~63) + ((B * (v & 255)) & ~63) + ((B * yc) & ~63) + X * 256;
  ppu->m7StartY = ((C * xc) & ~63) + ((D * (v & 255)) & ~63) + ((D * yc) & ~63) + Y * 256;
}

bool band_holds(const PpuLineBand& b, int y) { return PpuBandActive(b, y); }

bool any_repeat_or_stretch_band(const Ppu* ppu, int y) {
  for (int L = 0; L < 4; ++L)
    if (band_holds(ppu->repeatBand[L], y) || band_holds(ppu->stretchBand[L], y)) return true;
  return false;
}

// With the HUD always-visible bit: the lowest BG layer whose anchor band holds the line, or -1.
int anchored_layer(const Ppu* ppu, int y) {
  for (int L = 0; L < 4; ++L)
    for (const PpuAnchorBand& b : ppu->anchorBand[L])
      if (b.lineStart < b.lineEnd && y >= b.lineStart && y < b.lineEnd && b.xStart < b.xEnd) return L;
  return -1;
}

bool region_selects(int sel, bool inside) { return sel == 0 || (sel == 1 && inside) || (sel == 2 && !inside); }

}  // namespace

void PpuBuildBrightnessTables(Ppu* ppu, uint8_t brightness) {
  const int b = brightness & 15;
  auto expand = [](int c) { return (c << 3) | (c >> 2); };
  for (int i = 0; i < 63; ++i) ppu->brightnessFull[i] = static_cast<uint8_t>(expand(std::min(i, 31)) * b / 15);
  for (int k = 0; k < 64; ++k) ppu->brightnessHalf[k] = static_cast<uint8_t>(expand(k >> 1) * b / 15);
  ppu->brightnessCached = static_cast<uint8_t>(b);
}

void ppu_runLine(Ppu* ppu, int line) {
  if (!ppu || line < 0 || line > 224) return;
  PpuSpriteHistoryTrack(ppu, line);
  if (line == 0) {
    rebuild_mosaic(ppu);
    ppu->evenFrame ^= 1;
    ppu->mosaicStartLine = 1;
    ppu->timeOver = ppu->rangeOver = 0;
    return;
  }
  if ((ppu->inidisp & 15) != ppu->brightnessCached) PpuBuildBrightnessTables(ppu, ppu->inidisp & 15);

  fill_line(ppu, ppu->spriteLine, kBackdrop);
  if (ppu->overlayPixels[4] && ppu->overlayPitch[4]) fill_line(ppu, ppu->overlaySpriteLine, 0);
  const bool blank = ppu->inidisp & 0x80;
  ppu->lineHasSprites = 0;
  if (!blank) PpuEvaluateSprites(ppu, line);

  if (!(ppu->renderFlags & kLineRenderer)) {
    if ((ppu->bgmode & 7) == 7) mode7_start(ppu, line);
    ppu_draw_whole_line_legacy(ppu, line);
    return;
  }

  for (int i = 0; i < 5; ++i) {
    uint32_t* surface = ppu->overlayPixels[i];
    const uint32_t pitch = ppu->overlayPitch[i];
    if (!surface || !pitch) continue;
    uint32_t* row = surface + static_cast<size_t>(line - 1) * (pitch / 4);
    std::fill(row, row + pitch / 4, 0u);
  }

  const int E = extra_capped(ppu);
  uint32_t* row = output_row(ppu, line);
  if (blank) {
    if (row) std::fill(row, row + 256 + 2 * E, 0u);
    return;
  }

  fill_line(ppu, ppu->mainLine, kBackdrop);
  PpuDrawBackgrounds(ppu, line, 0);
  if (ppu->lineEnhancer && ppu->extraLeftCur) ppu->lineEnhancer(ppu, line, 0, ppu->lineEnhancerCtx);

  const uint8_t cgwsel = ppu->cgwsel, cgadsub = ppu->cgadsub;
  const bool sub_used = ((cgwsel >> 4) & 3) != 3 && (cgwsel & 2) && (cgadsub & 0x3F);
  if (sub_used) {
    fill_line(ppu, ppu->subLine, kBackdrop);
    if (ppu->ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      if (ppu->lineEnhancer && ppu->extraLeftCur) ppu->lineEnhancer(ppu, line, 1, ppu->lineEnhancerCtx);
    }
  }

  // Colour window and the visible range.
  const int left = std::min<int>(ppu->extraLeftCur, kPpuExtraMax);
  const int right = std::min<int>(ppu->extraRightCur, kPpuExtraMax);
  const bool always_visible = ppu->hudSplit & 0x80;
  const bool hud_line = line < (ppu->hudSplit & 0x7F);
  PpuWindows w{};
  bool wide = false;
  if (always_visible && E) {
    PpuWindows_CalcWithExtra(&w, ppu, kPpuLayerColor, line, E, E);
    wide = true;
  } else {
    PpuWindows_CalcWithExtra(&w, ppu, kPpuLayerColor, line, left, right);
    wide = !always_visible && E && w.count == 1 && (hud_line || any_repeat_or_stretch_band(ppu, line));
  }
  if (wide && !always_visible) {
    w.edges[0] = static_cast<int16_t>(-E);
    w.edges[1] = static_cast<int16_t>(256 + E);
  }
  // Layers shown outside the visible range (only with the always-visible bit).
  bool show_bg3 = false, show_sprites = false;
  int show_anchor = -1;
  if (always_visible) {
    show_bg3 = hud_line;
    show_sprites = (ppu->hudOamCount || ppu->hudOamCount2) && ppu->hudOamLine &&
                   (line >= 224 || line < ppu->hudOamLine);
    show_anchor = anchored_layer(ppu, line);
  }
  if (!row) return;

  const uint8_t* full = ppu->brightnessFull;
  const uint16_t fixed = ppu->fixedColor;
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;
  const bool use_sub = cgwsel & 2;
  const bool subtract = cgadsub & 0x80;
  const uint8_t* table = (cgadsub & 0x40) ? ppu->brightnessHalf : full;
  const int vis0 = -left, vis1 = 256 + right;
  uint32_t* out = row + E;  // x = 0

  auto shown_outside = [&](int code) {
    return (show_bg3 && code == 2) || (show_sprites && (code == 4 || code == 6)) ||
           (show_anchor >= 0 && code == show_anchor);
  };
  for (int s = 0; s < w.count; ++s) {
    const int x0 = std::max<int>(w.edges[s], -E), x1 = std::min<int>(w.edges[s + 1], 256 + E);
    if (x0 >= x1) continue;
    const bool inside = (w.insideBits >> s) & 1;
    const int clip_sel = cgwsel >> 6;
    const bool keep = clip_sel != 3 && region_selects(clip_sel, inside);
    const bool math = region_selects((cgwsel >> 4) & 3, inside) && (cgadsub & 0x3F);
    const uint16_t keep_mask = keep ? 0x7FFF : 0;
    auto pixel = [&](int x) {
      const uint16_t m = ppu->mainLine[x + kPpuLineOrigin];
      const int code = (m >> 8) & 15;
      const uint16_t c = ppu->cgram[m & 0xFF] & keep_mask;
      int r = c & 31, g = (c >> 5) & 31, b = (c >> 10) & 31;
      if (!math || code > 5 || !((cgadsub >> code) & 1))
        return uint32_t(full[r]) << 16 | uint32_t(full[g]) << 8 | full[b];
      const uint8_t* t = table;
      int sr = fr, sg = fg, sb = fb;
      if (use_sub) {
        const uint8_t si = static_cast<uint8_t>(ppu->subLine[x + kPpuLineOrigin]);
        if (si) {
          const uint16_t sc = ppu->cgram[si];
          sr = sc & 31, sg = (sc >> 5) & 31, sb = (sc >> 10) & 31;
        } else {
          t = full;
        }
      }
      if (subtract) {
        r = std::max(r - sr, 0), g = std::max(g - sg, 0), b = std::max(b - sb, 0);
      } else {
        r += sr, g += sg, b += sb;
      }
      return uint32_t(t[r]) << 16 | uint32_t(t[g]) << 8 | t[b];
    };
    // Outside the visible range a pixel is black unless its layer is shown there.
    const int v0 = std::clamp(vis0, x0, x1), v1 = std::clamp(vis1, x0, x1);
    for (int x = x0; x < v0; ++x) out[x] = shown_outside((ppu->mainLine[x + kPpuLineOrigin] >> 8) & 15) ? pixel(x) : 0;
    for (int x = v1; x < x1; ++x) out[x] = shown_outside((ppu->mainLine[x + kPpuLineOrigin] >> 8) & 15) ? pixel(x) : 0;
    if (!math) {
      for (int x = v0; x < v1; ++x) {
        const uint16_t c = ppu->cgram[ppu->mainLine[x + kPpuLineOrigin] & 0xFF] & keep_mask;
        out[x] = uint32_t(full[c & 31]) << 16 | uint32_t(full[(c >> 5) & 31]) << 8 | full[(c >> 10) & 31];
      }
    } else {
      for (int x = v0; x < v1; ++x) out[x] = pixel(x);
    }
  }
  PpuWriteOverlayRenderLine(ppu, 4, line);
}
