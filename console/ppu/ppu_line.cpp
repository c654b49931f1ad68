#include "console/ppu/ppu_line.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The brightness tables for brightness b: full (63 entries) and half (64 entries).
void standard_tables(int b, uint8_t* full, uint8_t* half) {
  auto expand = [](int c) { return (c << 3) | (c >> 2); };
  for (int i = 0; i < 63; ++i) full[i] = static_cast<uint8_t>(expand(std::min(i, 31)) * b / 15);
  for (int k = 0; k < 64; ++k) half[k] = static_cast<uint8_t>(expand(k >> 1) * b / 15);
}

bool region_selects(int sel, bool inside) { return sel == 0 || (sel == 1 && inside) || (sel == 2 && !inside); }

// A colour as red | green << 10 | blue << 20: each component has room for a sum of two and a
// borrow guard bit.
uint32_t spread_colour(uint16_t c) { return (c & 31u) | (c & 0x3E0u) << 5 | (c & 0x7C00u) << 10; }

// Per component max(a - b, 0) of two spread colours.
uint32_t spread_sub(uint32_t a, uint32_t b) {
  constexpr uint32_t kGuard = 1u << 9 | 1u << 19 | 1u << 29;
  const uint32_t d = (a | kGuard) - b;
  return d & ((d & kGuard) >> 9) * 0x1FF;
}

struct MathSegment {
  const uint16_t* main;  // x = 0
  const uint16_t* sub;
  const uint16_t* cgram;
  const uint32_t (*shifted)[128];  // the colour cache's shifted tables
  uint32_t fixed;      // spread fixed colour
  uint16_t fixed555;   // the fixed colour as it is in COLDATA
  uint32_t keep;       // 0 where the clip mask blacks out the main colour
  uint32_t mathCodes;  // CGADSUB bits 0-5: layer codes that take part
  uint32_t mathTable;  // 64 with halving, else 0
  int level;           // the tables' brightness when they follow the formula, else -1
};

// Brings the colour cache up to date with CGRAM and the brightness tables. Anything may have
// written them since the last line (ports, DMA, snapshots, direct stores), so the cache is
// checked against the values it was built from rather than invalidated by the writers.
void refresh_colour_cache(Ppu* ppu) {
  uint8_t tables[127];
  std::copy(ppu->brightnessFull, ppu->brightnessFull + 63, tables);
  std::copy(ppu->brightnessHalf, ppu->brightnessHalf + 64, tables + 63);
  const bool tables_same = ppu->colourCacheValid && std::memcmp(tables, ppu->colourCacheTables, sizeof tables) == 0;
  if (tables_same && std::memcmp(ppu->cgram, ppu->colourCacheCgram, sizeof ppu->cgram) == 0) return;
  const uint8_t* full = ppu->brightnessFull;
  if (!tables_same) {
    std::memcpy(ppu->colourCacheTables, tables, sizeof tables);
    // Tables stored directly may follow no formula; only standard ones may be computed.
    ppu->colourCacheLevel = 0xFF;
    const int b = tables[31] / 17;  // the formula gives 17 x brightness for full white
    uint8_t standard[127];
    standard_tables(b, standard, standard + 63);
    if (b < 16 && std::memcmp(standard, tables, sizeof tables) == 0) ppu->colourCacheLevel = static_cast<uint8_t>(b);
    for (int i = 0; i < 128; ++i) {
      // The full table has 63 entries; a sum never reaches index 63.
      const uint32_t v = i < 64 ? full[std::min(i, 62)] : ppu->brightnessHalf[i - 64];
      ppu->colourCacheShifted[0][i] = v << 16;
      ppu->colourCacheShifted[1][i] = v << 8;
      ppu->colourCacheShifted[2][i] = v;
    }
  }
  for (int i = 0; i < 256; ++i) {
    const uint16_t c = ppu->cgram[i];
    if (tables_same && c == ppu->colourCacheCgram[i]) continue;
    ppu->colourCacheCgram[i] = c;
    ppu->colourCacheRgb[i] = uint32_t(full[c & 31]) << 16 | uint32_t(full[(c >> 5) & 31]) << 8 | full[(c >> 10) & 31];
  }
  ppu->colourCacheValid = 1;
}

// Output pixels [x0, x1) of a segment where colour math is allowed, without branches per pixel
// (the layer codes of neighbouring pixels vary too much to predict).
template <bool kUseSub, bool kSubtract>
void math_segment(const MathSegment& s, uint32_t* out, int x0, int x1) {
  int x = x0;
#if defined(__SSE2__)
  // Eight pixels at a time: the same arithmetic on 16-bit lanes, then the table look-ups.
  const __m128i zero = _mm_setzero_si128();
  const __m128i c31 = _mm_set1_epi16(31);
  const __m128i keep = _mm_set1_epi16(static_cast<short>(s.keep & 0x7FFF));
  const __m128i fixed = _mm_set1_epi16(static_cast<short>(s.fixed555));
  const __m128i table = _mm_set1_epi16(static_cast<short>(s.mathTable));
  __m128i codes[6];
  int ncodes = 0;
  for (int c = 0; c < 6; ++c)
    if ((s.mathCodes >> c) & 1) codes[ncodes++] = _mm_set1_epi16(static_cast<short>(c << 8));
  const __m128i code_mask = _mm_set1_epi16(0x0F00);
  const __m128i level = _mm_set1_epi16(static_cast<short>(s.level));
  const __m128i div15 = _mm_set1_epi16(4370);
  for (; x + 8 <= x1; x += 8) {
    alignas(16) uint16_t mcol[8], scol[8];
    alignas(16) uint16_t idx[3][8];
    for (int k = 0; k < 8; ++k) {
      mcol[k] = s.cgram[s.main[x + k] & 0xFF];
      if (kUseSub) scol[k] = s.cgram[s.sub[x + k] & 0xFF];
    }
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.main + x));
    const __m128i code = _mm_and_si128(m, code_mask);
    __m128i math = zero;
    for (int c = 0; c < ncodes; ++c) math = _mm_or_si128(math, _mm_cmpeq_epi16(code, codes[c]));
    const __m128i mc = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(mcol)), keep);
    __m128i operand = fixed, t = table;
    if (kUseSub) {
      const __m128i si = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.sub + x)),
                                       _mm_set1_epi16(0xFF));
      const __m128i backdrop = _mm_cmpeq_epi16(si, zero);
      operand = _mm_or_si128(_mm_and_si128(backdrop, fixed),
                             _mm_andnot_si128(backdrop, _mm_load_si128(reinterpret_cast<const __m128i*>(scol))));
      t = _mm_andnot_si128(backdrop, t);
    }
    operand = _mm_and_si128(operand, math);
    t = _mm_and_si128(t, math);
    if (s.level >= 0) {
      // Standard tables: compute the entries rather than look them up. Full table: the
      // component capped at 31; half table: the component halved; then the 5-to-8-bit
      // expansion times the brightness, divided by 15 (x * 4370 >> 16 is exact up to 3825).
      const __m128i half = _mm_cmpgt_epi16(t, zero);
      __m128i ch[3];
      for (int comp = 0; comp < 3; ++comp) {
        const __m128i a = _mm_and_si128(_mm_srli_epi16(mc, 5 * comp), c31);
        const __m128i b = _mm_and_si128(_mm_srli_epi16(operand, 5 * comp), c31);
        const __m128i v = kSubtract ? _mm_subs_epu16(a, b) : _mm_add_epi16(a, b);
        const __m128i c = _mm_or_si128(_mm_and_si128(half, _mm_srli_epi16(v, 1)),
                                       _mm_andnot_si128(half, _mm_min_epi16(v, c31)));
        const __m128i e = _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
        ch[comp] = _mm_mulhi_epu16(_mm_mullo_epi16(e, level), div15);
      }
      const __m128i gb = _mm_or_si128(_mm_slli_epi16(ch[1], 8), ch[2]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_unpacklo_epi16(gb, ch[0]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 4), _mm_unpackhi_epi16(gb, ch[0]));
      continue;
    }
    for (int comp = 0; comp < 3; ++comp) {
      const __m128i a = _mm_and_si128(_mm_srli_epi16(mc, 5 * comp), c31);
      const __m128i b = _mm_and_si128(_mm_srli_epi16(operand, 5 * comp), c31);
      const __m128i v = kSubtract ? _mm_subs_epu16(a, b) : _mm_add_epi16(a, b);
      _mm_store_si128(reinterpret_cast<__m128i*>(idx[comp]), _mm_add_epi16(v, t));
    }
    for (int k = 0; k < 8; ++k)
      out[x + k] = s.shifted[0][idx[0][k]] | s.shifted[1][idx[1][k]] | s.shifted[2][idx[2][k]];
  }
#endif
  for (; x < x1; ++x) {
    const uint16_t m = s.main[x];
    // Masks rather than conditions, so the compiler keeps the loop free of jumps.
    const uint32_t math = 0u - ((s.mathCodes >> ((m >> 8) & 15)) & 1);
    const uint32_t mc = spread_colour(s.cgram[m & 0xFF]) & s.keep;
    uint32_t operand = s.fixed;
    uint32_t t = s.mathTable;
    if (kUseSub) {
      // A backdrop on the sub screen gives the fixed colour, never halved.
      const uint8_t si = static_cast<uint8_t>(s.sub[x]);
      const uint32_t drawn = 0u - uint32_t(si != 0);
      operand = (spread_colour(s.cgram[si]) & drawn) | (s.fixed & ~drawn);
      t &= drawn;
    }
    operand &= math;
    t &= math;
    const uint32_t v = kSubtract ? spread_sub(mc, operand) : mc + operand;
    out[x] = s.shifted[0][t + (v & 0x3FF)] | s.shifted[1][t + ((v >> 10) & 0x3FF)] | s.shifted[2][t + (v >> 20)];
  }
}

}  // namespace

void PpuBuildBrightnessTables(Ppu* ppu, uint8_t brightness) {
  standard_tables(brightness & 15, ppu->brightnessFull, ppu->brightnessHalf);
  ppu->brightnessCached = static_cast<uint8_t>(brightness & 15);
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
  refresh_colour_cache(ppu);
  const uint32_t* rgb = ppu->colourCacheRgb;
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
      if (keep) {
        for (int x = v0; x < v1; ++x) out[x] = rgb[ppu->mainLine[x + kPpuLineOrigin] & 0xFF];
      } else {
        std::fill(out + v0, out + v1, uint32_t(full[0]) << 16 | uint32_t(full[0]) << 8 | full[0]);
      }
    } else if (v0 < v1) {
      MathSegment seg;
      seg.main = ppu->mainLine + kPpuLineOrigin;
      seg.sub = ppu->subLine + kPpuLineOrigin;
      seg.cgram = ppu->cgram;
      seg.shifted = ppu->colourCacheShifted;
      seg.fixed = spread_colour(fixed);
      seg.fixed555 = fixed & 0x7FFF;
      seg.keep = keep ? ~0u : 0u;
      seg.mathCodes = cgadsub & 0x3F;
      seg.mathTable = (cgadsub & 0x40) ? 64 : 0;
      seg.level = ppu->colourCacheLevel == 0xFF ? -1 : ppu->colourCacheLevel;
      if (use_sub) (subtract ? math_segment<true, true> : math_segment<true, false>)(seg, out, v0, v1);
      else (subtract ? math_segment<false, true> : math_segment<false, false>)(seg, out, v0, v1);
    }
  }
  PpuWriteOverlayRenderLine(ppu, 4, line);
}
