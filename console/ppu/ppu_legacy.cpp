/*
 * Draws a scanline one pixel at a time, without spans or line buffers for the backgrounds.
 * ppu_draw_whole_line_legacy asks ppu_resolve_pixel for the main screen colour, and for the sub
 * screen colour where colour math needs it, then blends, applies brightness and stores the result.
 * The resolver walks the mode's front-to-back list of layer and priority pairs and stops at the
 * first opaque pixel outside the layer's window. Sprites are read from spriteLine, which must
 * already hold this line. In Mode 7 the resolver also relies on m7StartX and m7StartY, so
 * mode7_start has to run first for each line.
 */
#include "console/ppu/ppu_legacy.h"

#include <algorithm>

namespace {

constexpr int kSprites = 4;
constexpr int kNone = 5;
constexpr int kAbsent = 5;  // bit depth of a layer the mode lacks
constexpr int kExtBg = 7;   // EXTBG's 7-bit BG2
// Index of the colour window in ppu_window_contains, where it uses the upper nibble of wobjsel.
constexpr int kColorWindow = 5;

struct Slot {
  uint8_t layer, priority;
};

// Mode index: BG mode 0-7; 8 = mode 1 with BG3 in front; 9 = mode 7 with EXTBG.
constexpr uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

#define OBJ(p) Slot{kSprites, p}
#define BG(n, p) Slot{n - 1, p}
// Front to back. Short rows are zero-filled, and a zero slot reads as BG1 priority 0, so loops
// must stop at layer_count_per_mode.
constexpr Slot layers_per_mode[10][12] = {
    {OBJ(3), BG(1, 1), BG(2, 1), OBJ(2), BG(1, 0), BG(2, 0), OBJ(1), BG(3, 1), BG(4, 1), OBJ(0), BG(3, 0), BG(4, 0)},
    {OBJ(3), BG(1, 1), BG(2, 1), OBJ(2), BG(1, 0), BG(2, 0), OBJ(1), BG(3, 1), OBJ(0), BG(3, 0)},
    {OBJ(3), BG(1, 1), OBJ(2), BG(2, 1), OBJ(1), BG(1, 0), OBJ(0), BG(2, 0)},
    {OBJ(3), BG(1, 1), OBJ(2), BG(2, 1), OBJ(1), BG(1, 0), OBJ(0), BG(2, 0)},
    {OBJ(3), BG(1, 1), OBJ(2), BG(2, 1), OBJ(1), BG(1, 0), OBJ(0), BG(2, 0)},
    {OBJ(3), BG(1, 1), OBJ(2), BG(2, 1), OBJ(1), BG(1, 0), OBJ(0), BG(2, 0)},
    {OBJ(3), BG(1, 1), OBJ(2), OBJ(1), BG(1, 0), OBJ(0)},
    {OBJ(3), OBJ(2), OBJ(1), BG(1, 0), OBJ(0)},
    {BG(3, 1), OBJ(3), BG(1, 1), BG(2, 1), OBJ(2), BG(1, 0), BG(2, 0), OBJ(1), OBJ(0), BG(3, 0)},
    {OBJ(3), OBJ(2), BG(2, 1), OBJ(1), BG(1, 0), OBJ(0), BG(2, 0)},
};
#undef OBJ
#undef BG

// Indexed by mode index, then layer. kAbsent and kExtBg are markers, not depths to decode: the
// first skips the layer, the second belongs to a layer that mode7_value handles.
constexpr uint8_t bit_depths_per_mode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, kAbsent}, {4, 4, kAbsent, kAbsent}, {8, 4, kAbsent, kAbsent},
    {8, 2, kAbsent, kAbsent}, {4, 2, kAbsent, kAbsent}, {4, kAbsent, kAbsent, kAbsent}, {8, kAbsent, kAbsent, kAbsent},
    {4, 4, 2, kAbsent}, {8, kExtBg, kAbsent, kAbsent},
};

int mode_index(const Ppu* ppu) {
  const int mode = ppu->bgmode & 7;
  if (mode == 1 && (ppu->bgmode & 8)) return 8;
  if (mode == 7 && (ppu->setini & 0x40)) return 9;
  return mode;
}

int sext13(uint16_t v) { return static_cast<int16_t>(v << 3) >> 3; }
// Keeps ten bits and takes the sign from bit 13, so 1024 becomes 0 and -1025 becomes -1.
int clip10(int d) { return (d & 0x2000) ? (d | ~0x3FF) : (d & 0x3FF); }

int mosaic_size(const Ppu* ppu) { return ppu->mosaic >> 4; }
bool layer_mosaic(const Ppu* ppu, int layer) { return ((ppu->mosaic >> layer) & 1) && mosaic_size(ppu) != 0; }

// One nibble per layer, in steps of 0x1000 words: bg12nba 0x42 puts BG1's tiles at 0x2000 and
// BG2's at 0x4000.
int char_base(const Ppu* ppu, int layer) {
  const uint8_t nba = layer < 2 ? ppu->bg12nba : ppu->bg34nba;
  return ((nba >> ((layer & 1) * 4)) & 15) << 12;
}

// Works out the plane position of screen column 0 for this line, in 1/256 pixels, and leaves it in
// the Ppu; mode7_value then only adds the per-column steps.
void mode7_start(Ppu* ppu, int y) {
  const int A = ppu->m7matrix[0], B = ppu->m7matrix[1], C = ppu->m7matrix[2], D = ppu->m7matrix[3];
  const int X = sext13(ppu->m7x), Y = sext13(ppu->m7y);
  const int cH = clip10(sext13(ppu->m7hofs) - X), cV = clip10(sext13(ppu->m7vofs) - Y);
  int yy = y;
  if ((ppu->mosaic & 1) && mosaic_size(ppu)) yy = y - (y - ppu->mosaicStartLine) % (mosaic_size(ppu) + 1);
  if (ppu->m7sel & 2) yy = 255 - (yy & 0xFF);
  ppu->m7StartX = ((A * cH) & ~63) + ((B * yy) & ~63) + ((B * cV) & ~63) + X * 256;
  ppu->m7StartY = ((D * yy) & ~63) + ((C * cH) & ~63) + ((D * cV) & ~63) + Y * 256;
}

// Layer 4 tests the sprite bit, so sprites and backgrounds share this check.
bool layer_on(const Ppu* ppu, int layer, int sub) {
  const uint8_t enable = sub ? ppu->ts : ppu->tm;
  return ((enable >> layer) & 1) && ((g_snes_ppu_dbg_layer_mask >> layer) & 1);
}

bool window_on(const Ppu* ppu, int layer, int sub) { return ((sub ? ppu->tsw : ppu->tmw) >> layer) & 1; }

// The sprite line's pixel of priority p at x, or 0.
int sprite_value(const Ppu* ppu, int x, int priority) {
  if (x < -kPpuExtraMax || x >= kPpuLineLen - kPpuExtraMax) return 0;
  const uint16_t e = ppu->spriteLine[x + kPpuExtraMax];
  // The line holds one sprite word per column, with 4 * priority + 2 in the top nibble. A priority
  // 2 pixel starts with 0xA and returns 0 for other priorities, which lets the caller go on to the
  // next slot.
  return (e >> 12) == 4 * priority + 2 ? (e & 0xFF) : 0;
}

// Anchor band remap of a background column; false when the layer shows nothing there.
bool anchor_remap(const Ppu* ppu, int layer, int y, int* x) {
  const int L = ppu->extraLeftCur, R = ppu->extraRightCur;
  // Without extra columns there is nothing to spread, so x stays as it is.
  if (!L && !R) return true;
  for (const PpuAnchorBand& band : ppu->anchorBand[layer]) {
    if (!(band.lineStart <= y && y < band.lineEnd)) continue;
    const int a = band.xStart, b = band.xEnd;
    // The first band covering the line decides, even if it is empty or starts at 0 and so changes
    // nothing.
    if (a == 0 || a >= b) return true;
    const int v = *x;
    // Moves the parts beside the band outward and leaves the band in place. With L = R = 40 and a
    // band of 80 to 176, x = 39 reads column 79, 40 to 79 show nothing, 80 to 175 are unchanged,
    // 176 to 215 show nothing and 216 reads column 176.
    if (v < a - L) *x = v + L;
    else if (v < a) return false;
    else if (v < b) *x = v;
    else if (v < b + R) return false;
    else *x = v - R;
    return true;
  }
  return true;
}

// The colour value of a background pixel (0 = transparent).
int bg_value(const Ppu* ppu, int layer, int priority, int x, int y, int sub, int mode, int depth) {
  if (!anchor_remap(ppu, layer, y, &x)) return 0;
  const bool mosaic = layer_mosaic(ppu, layer);
  int yy = y;
  if (mosaic) {
    const int n = mosaic_size(ppu) + 1;
    x -= x % n;
    yy = y - (y - ppu->mosaicStartLine) % n;
  }
  const int hofs = ppu->hofs[layer], vofs = ppu->vofs[layer];
  int h = hofs + x, v = vofs + yy;
  const bool hires = mode == 5 || mode == 6;
  if (hires) {
    // Hi-res modes have two half-width pixels per column: without mosaic, the main screen takes
    // the odd one and the sub screen the even one.
    h = (!sub && !(ppu->mosaic >> layer & 1)) ? 2 * h + 1 : 2 * h;
    if (ppu->setini & 1) v = (ppu->evenFrame == 0 && !(ppu->mosaic >> layer & 1)) ? vofs + 2 * yy + 1 : vofs + 2 * yy;
  }
  if (mode == 2 || mode == 4 || mode == 6) {
    // Counts tile columns from the left edge of the screen. With hofs 3, x = 0 to 4 give 0 and x =
    // 5 gives 1. Column 0 has no offset entry, so column c reads entry c - 1.
    const int c = mode == 6 ? ((h & ~15) - ((2 * hofs) & 0xFFF0)) >> 4 : ((h & ~7) - (hofs & 0xFFF8)) >> 3;
    if (c > 0) {
      const int valid = layer == 0 ? 0x2000 : 0x4000;
      const uint16_t hw = ppu_read_offset(ppu, c - 1, 0);
      // Mode 4 has a single entry per column, and its bit 15 selects the vertical or the
      // horizontal offset. Modes 2 and 6 read a separate row for each.
      if (mode == 4) {
        if (hw & valid) {
          if (!(hw & 0x8000)) h = (((hw & 0x3F8) + c * 8) | (h & 7));
          else v = (hw & 0x3FF) + yy;
        }
      } else {
        const uint16_t vw = ppu_read_offset(ppu, c - 1, 1);
        // The entry replaces the coarse scroll only; the fine position within the tile still comes
        // from hofs.
        if (hw & valid) h = mode == 6 ? ((((hw & 0x3F8) + c * 8) * 2) | (h & 15)) : (((hw & 0x3F8) + c * 8) | (h & 7));
        if (vw & valid) v = (vw & 0x3FF) + yy;
      }
    }
  }
  const bool big = (ppu->bgmode >> (4 + layer)) & 1;
  const bool wide = big || hires;
  const int hshift = wide ? 4 : 3, vshift = big ? 4 : 3;
  const uint8_t sc = ppu->bgsc[layer];
  int adr = ((sc & 0xFC) << 8) + (((v & 0x3FF) >> vshift) & 31) * 32 + (((h & 0x3FF) >> hshift) & 31);
  if ((h & (hshift == 4 ? 0x200 : 0x100)) && (sc & 1)) adr += 0x400;
  if ((v & (vshift == 4 ? 0x200 : 0x100)) && (sc & 2)) adr += (sc & 1) ? 0x800 : 0x400;
  const uint16_t entry = ppu->vram[adr & 0x7FFF];
  // Each tile belongs to one priority. Returning 0 for the other lets the slot list find the pixel
  // at its proper depth.
  if (((entry >> 13) & 1) != priority) return 0;
  const bool hflip = entry & 0x4000, vflip = entry & 0x8000;
  const int fine_y = vflip ? 7 - (v & 7) : (v & 7);
  const int bitpos = hflip ? (h & 7) : 7 - (h & 7);
  int character = entry & 0x3FF;
  // Picks the right half of a 16-wide tile, or the left half when flipped, since the flip mirrors
  // the halves as well as the pixels.
  if (wide && (((h >> 3) & 1) != (hflip ? 1 : 0))) character += 1;
  if (big && (((v >> 3) & 1) != (vflip ? 1 : 0))) character += 16;
  // A tile is depth * 4 words long: 8, 16 or 32 for 2, 4 and 8 bits per pixel.
  const int base = (char_base(ppu, layer) + (character & 0x3FF) * depth * 4 + fine_y) & 0x7FFF;
  auto planes = [&](int off) {
    const uint16_t w = ppu->vram[(base + off) & 0x7FFF];
    return ((w >> bitpos) & 1) | (((w >> (8 + bitpos)) & 1) << 1);
  };
  int p = planes(0);
  if (depth >= 4) p |= planes(8) << 2;
  if (depth == 8) p |= planes(16) << 4 | planes(24) << 6;
  if (!p) return 0;
  int palette = (entry >> 10) & 7;
  // Mode 0 gives each layer its own 32 colours: palette 3 of BG2 becomes 11, and colour 1 there is
  // 11 * 4 + 1 = 45.
  if (mode == 0) palette += layer * 8;
  // At 8 bits per pixel the palette lands above bit 7, where a CGRAM lookup masks it off and
  // direct colour uses it.
  return p + palette * (depth == 2 ? 4 : depth == 4 ? 16 : 256);
}

// Mode 7 pixel of BG1 (depth 8) or EXTBG's BG2 (the priority in bit 7); 0 = transparent.
int mode7_value(const Ppu* ppu, int layer, int priority, int x) {
  if (layer_mosaic(ppu, layer)) x -= x % (mosaic_size(ppu) + 1);
  if (ppu->m7sel & 1) x = 255 - x;
  const int32_t px = ppu->m7matrix[0] * x + ppu->m7StartX;
  const int32_t py = ppu->m7matrix[2] * x + ppu->m7StartY;
  int character;
  // Negative plane coordinates lie outside the plane too.
  if ((static_cast<uint32_t>(px | py) >> 8) >= 0x400 && (ppu->m7sel & 0x80)) {
    if (!(ppu->m7sel & 0x40)) return 0;
    character = 0;
  } else {
    character = ppu->vram[(((py >> 4) & 0x3F80) + ((px >> 11) & 0x7F)) & 0x7FFF] & 0xFF;
  }
  int pixel = ppu->vram[(character * 64 + ((py >> 8) & 7) * 8 + ((px >> 8) & 7)) & 0x7FFF] >> 8;
  if (layer == 1) {
    if ((pixel >> 7) != priority) return 0;
    // Bit 7 was the priority, so a pixel of 0x80 leaves colour 0 and counts as transparent.
    pixel &= 0x7F;
  }
  return pixel;
}

void split(uint16_t c, int* r, int* g, int* b) {
  *r = c & 31;
  *g = (c >> 5) & 31;
  *b = (c >> 10) & 31;
}

// Selector 0 means nowhere, 1 outside the colour window, 2 inside it and 3 everywhere.
bool region(int sel, bool inside) { return sel == 3 || (sel == 1 && !inside) || (sel == 2 && inside); }

}  // namespace

bool ppu_window_contains(const Ppu* ppu, int layer, int x) {
  if (layer < 0 || layer > 5) return false;
  const uint8_t sel = layer < 2 ? ppu->w12sel : layer < 4 ? ppu->w34sel : ppu->wobjsel;
  // Per window, the low bit of its pair inverts and the high bit enables. With neither window
  // enabled no column is inside.
  const int nib = (sel >> ((layer & 1) * 4)) & 15;
  const int logic = layer < 4 ? (ppu->wbglog >> (layer * 2)) & 3 : (ppu->wobjlog >> ((layer - 4) * 2)) & 3;
  const bool en1 = nib & 2, en2 = nib & 8;
  if (!en1 && !en2) return false;
  // When the left edge is past the right one the range is empty, so inversion makes it cover the
  // whole line.
  const bool w1 = (ppu->wh[0] <= x && x <= ppu->wh[1]) != ((nib & 1) != 0);
  const bool w2 = (ppu->wh[2] <= x && x <= ppu->wh[3]) != ((nib & 4) != 0);
  if (!en2) return w1;
  if (!en1) return w2;
  switch (logic) {
    case 0: return w1 || w2;
    case 1: return w1 && w2;
    case 2: return w1 != w2;
    default: return w1 == w2;
  }
}

// Reads BG3's tilemap as a table of offsets, scrolled by BG3's own registers. Rows are 8 pixels
// apart, so with 16x16 tiles rows 0 and 1 can give the same entry.
uint16_t ppu_read_offset(const Ppu* ppu, int column, int row) {
  const int X = ppu->hofs[2] + column * 8, Y = ppu->vofs[2] + row * 8;
  const bool big = ppu->bgmode & 0x40;
  const int s = big ? 4 : 3, screen = big ? 0x200 : 0x100;
  const uint8_t sc = ppu->bgsc[2];
  int adr = ((sc & 0xFC) << 8) + ((Y >> s) & 31) * 32 + ((X >> s) & 31);
  if ((X & screen) && (sc & 1)) adr += 0x400;
  if ((Y & screen) && (sc & 2)) adr += (sc & 1) ? 0x800 : 0x400;
  return ppu->vram[adr & 0x7FFF];
}

int ppu_resolve_pixel(const Ppu* ppu, int x, int y, int sub, int* red, int* green, int* blue) {
  const int index = mode_index(ppu);
  const int mode = ppu->bgmode & 7;
  const Slot* list = layers_per_mode[index];
  int value = 0, layer = kNone, depth = 0;
  for (int i = 0; i < layer_count_per_mode[index] && !value; ++i) {
    const int L = list[i].layer, prio = list[i].priority;
    if (!layer_on(ppu, L, sub)) continue;
    if (window_on(ppu, L, sub) && ppu_window_contains(ppu, L, x)) continue;
    if (L == kSprites) {
      value = sprite_value(ppu, x, prio);
    } else {
      depth = bit_depths_per_mode[index][L];
      if (depth == kAbsent) continue;
      value = mode == 7 ? mode7_value(ppu, L, prio, x) : bg_value(ppu, L, prio, x, y, sub, mode, depth);
    }
    if (value) layer = L;
  }
  if (!value) {
    split(ppu->cgram[0], red, green, blue);
    return kLegacyBackdrop;
  }
  // Direct colour: the pixel is BBGGGRRR and the palette adds one lower bit to each channel. Value
  // 0x1FF gives red 30, green 28, blue 24. The layer test is needed because depth may be left over
  // from a background slot tried before a sprite won.
  if (layer < 4 && depth == 8 && (ppu->cgwsel & 1)) {
    *red = ((value << 2) & 0x1C) | ((value >> 7) & 2);
    *green = ((value >> 1) & 0x1C) | ((value >> 8) & 2);
    *blue = ((value >> 3) & 0x18) | ((value >> 8) & 4);
    return layer;
  }
  split(ppu->cgram[value & 0xFF], red, green, blue);
  // Sprite palettes 0 to 3 (colours 0x80 to 0xBF) take no part in colour math, so they are
  // reported apart from the other sprites.
  if (layer == kSprites && value < 0xC0) return kLegacySpriteLow;
  return layer;
}

void ppu_draw_whole_line_legacy(Ppu* ppu, int y) {
  if (!ppu || !ppu->pixels || !ppu->pitch || y < 1 || y > 224) return;
  if ((ppu->bgmode & 7) == 7) mode7_start(ppu, y);
  // Points at screen column 0, extraSpace pixels into the row. The caps on left and right keep
  // row[x] within that margin for negative x.
  uint32_t* row = ppu->pixels + static_cast<size_t>(y - 1) * (ppu->pitch / 4) + ppu->extraSpace;
  const int left = std::min<int>(ppu->extraLeftCur, ppu->extraSpace);
  const int right = std::min<int>(ppu->extraRightCur, ppu->extraSpace);
  const bool blank = ppu->inidisp & 0x80;
  const int bright = ppu->inidisp & 15;
  const uint8_t cgwsel = ppu->cgwsel, cgadsub = ppu->cgadsub;
  int fr, fg, fb;
  split(ppu->fixedColor, &fr, &fg, &fb);
  for (int x = -left; x < 256 + right; ++x) {
    if (blank) {
      row[x] = 0;
      continue;
    }
    int c[3];
    const int L = ppu_resolve_pixel(ppu, x, y, 0, &c[0], &c[1], &c[2]);
    const bool cw = ppu_window_contains(ppu, kColorWindow, x);
    // Blackens the main colour but keeps L, so colour math can still add to the black.
    if (region(cgwsel >> 6, cw)) c[0] = c[1] = c[2] = 0;
    if (L < 6 && ((cgadsub >> L) & 1) && !region((cgwsel >> 4) & 3, cw)) {
      int op[3] = {fr, fg, fb};
      int S = kLegacyBackdrop;
      if (cgwsel & 2) {
        int t[3];
        S = ppu_resolve_pixel(ppu, x, y, 1, &t[0], &t[1], &t[2]);
        // Where the sub screen is transparent the fixed colour stays as the operand, and the half
        // flag below is ignored for that pixel.
        if (S != kLegacyBackdrop) std::copy(t, t + 3, op);
      }
      const bool half = (cgadsub & 0x40) && !((cgwsel & 2) && S == kLegacyBackdrop);
      for (int k = 0; k < 3; ++k) {
        int v = (cgadsub & 0x80) ? c[k] - op[k] : c[k] + op[k];
        // Halving comes before the clamp: 31 + 21 = 52 gives 26, while clamping first would give
        // 15.
        if (half) v >>= 1;
        c[k] = std::clamp(v, 0, 31);
      }
    }
    uint32_t out = 0;
    // Copying the top bits into the low ones stretches 5 bits to 8, so 31 becomes 255. Level 16
    // becomes 132, and at brightness 8 it ends as 132 * 8 / 15 = 70. Red ends up in bits 16 to 23.
    for (int k = 0; k < 3; ++k) out = out << 8 | static_cast<uint32_t>(((c[k] << 3) | (c[k] >> 2)) * bright / 15);
    row[x] = out;
  }
}
