/*
 * Draws one line of a tiled background into a line buffer of 16-bit values, each made of a
 * priority, a palette offset and a colour number. The public functions ask the window code for the
 * line's segments, let the widescreen policies shift or replace them, then walk the drawn segments
 * tile by tile, block by block or pixel by pixel. Colour 0 is transparent, and the pixel loops
 * here store only over a smaller value, so layers are settled by priority. Tilemap entries may be
 * replaced by the shadow world, and a gate can limit columns while a line enhancer is set. The
 * offset-per-tile and capture functions also record BG1 or BG2 colours and palettes for the 256
 * console columns.
 */
#include "console/ppu/ppu_bg.h"

#include <algorithm>

#include "console/ppu/ppu_pixels.h"
#include "console/ppu/ppu_windows.h"
#include "console/ppu/ws_shadow.h"

namespace {

// A set bit in insideBits marks a segment to leave out.
bool span_drawn(const PpuWindows& w, int i) { return !((w.insideBits >> i) & 1); }

// Each layer has four bits counting steps of 0x1000 words, the even layer of a pair in the low
// half: bg12nba 0x42 puts BG1's characters at 0x2000 and BG2's at 0x4000.
uint16_t char_base(const Ppu* ppu, int layer) {
  const uint8_t nba = layer < 2 ? ppu->bg12nba : ppu->bg34nba;
  return static_cast<uint16_t>(((nba >> ((layer & 1) * 4)) & 15) << 12);
}

// VRAM word address of the tilemap entry at scroll position (h, v), 8x8 tiles.
uint16_t map_adr8(uint8_t sc, int h, int v) {
  // Bits 2 to 7 of sc give the base, bit 0 a second screen to the right and bit 1 one below. With
  // sc 0x13, h 264 and v 256 the result is 0x1000 + 1 + 0x800 + 0x400 = 0x1C01. Negative h also
  // works, since the masks wrap it round the map.
  int a = ((sc & 0xFC) << 8) + ((v >> 3) & 31) * 32 + ((h >> 3) & 31);
  if ((v & 0x100) && (sc & 2)) a += (sc & 1) ? 0x800 : 0x400;
  if ((h & 0x100) && (sc & 1)) a += 0x400;
  return static_cast<uint16_t>(a & 0x7FFF);
}

// The same for 16x16 tiles.
uint16_t map_adr16(uint8_t sc, int h, int v) {
  int a = ((sc & 0xFC) << 8) + ((v >> 4) & 31) * 32 + ((h >> 4) & 31);
  // The lower screen follows the upper row of screens, so it sits 0x800 words on when the map is
  // two screens wide and 0x400 when it is one. Bit 9 selects it here because a screen of 16-pixel
  // tiles spans 512 pixels.
  if ((v & 0x200) && (sc & 2)) a += (sc & 1) ? 0x800 : 0x400;
  if ((h & 0x200) && (sc & 1)) a += 0x400;
  return static_cast<uint16_t>(a & 0x7FFF);
}

// Colour 0-15 of the pixel at fine position (fx, fy) inside the tile of a tilemap entry;
// tile_mask is 7 for 8x8 tiles and 15 for 16x16 ones.
int tile_pixel(const uint16_t* vram, uint16_t base, int bpp, uint16_t entry, int fx, int fy, int tile_mask) {
  // Flips come before the quadrant is chosen below, so a flipped 16x16 tile swaps its four
  // characters as well as the pixels inside them.
  if (entry & 0x4000) fx = tile_mask - fx;
  if (entry & 0x8000) fy = tile_mask - fy;
  int chr = entry & 0x3FF;
  // The right half is the next character and the lower half is 16 further: character 0x20 at (9,
  // 12) uses 0x20 + 1 + 16 = 0x31.
  if (tile_mask == 15) chr = (chr + (fx >> 3) + (fy >> 3) * 16) & 0x3FF;
  const int b = 7 - (fx & 7);
  const int a = (base + chr * (bpp == 4 ? 16 : 8) + (fy & 7)) & 0x7FFF;
  const uint16_t p01 = vram[a];
  // Each word holds two bit planes, the lower in its low byte, with the leftmost pixel in bit 7.
  // Four-plane characters keep the other two planes eight words later.
  int c = ((p01 >> b) & 1) | ((p01 >> (b + 8)) & 1) << 1;
  if (bpp == 4) {
    const uint16_t p23 = vram[(a + 8) & 0x7FFF];
    c |= ((p23 >> b) & 1) << 2 | ((p23 >> (b + 8)) & 1) << 3;
  }
  return c;
}

// Palette 3 starts at 48 with 16-colour tiles and at 12 with 4-colour ones.
int palette_offset(uint16_t entry, int bpp) { return ((entry >> 10) & 7) * (bpp == 4 ? 16 : 4); }

// The line-enhancer gate: with a viewport inset the pixel's source column must lie inside
// it; without one BG1 and BG3 stay within the console's columns.
struct Gate {
  bool on = false;
  int left = 0, right = 0;
  bool centre_only = false;
  bool allows(int x, int offset) const {
    if (!on) return true;
    // An inset takes precedence over centre_only and is tested on the source column: left 8 and
    // right 16 let columns 8 to 239 through, wherever offset has moved them.
    if (left || right) {
      const int s = x + offset;
      return s >= left && s < 256 - right;
    }
    return !centre_only || (x >= 0 && x < 256);
  }
};

Gate make_gate(const Ppu* ppu, int layer) {
  Gate g;
  // Without an enhancer the gate stays off, which is what lets draw_tiles choose its plain path.
  if (!ppu->lineEnhancer) return g;
  g.on = true;
  g.left = ppu->viewportInset[layer].left;
  g.right = ppu->viewportInset[layer].right;
  g.centre_only = layer == 0 || layer == 2;
  return g;
}

// The plain case of draw_tiles below (no shadow world, no gate): the tilemap row is looked up
// once per span, keys come from a table by palette and priority, and whole tiles go out as
// eight-entry stores.
template <int kBpp>
void draw_tiles_plain(const Ppu* ppu, uint16_t* dst, int layer, int v, int x0, int x1, int h, uint16_t prio_high,
                      uint16_t prio_low) {
  const uint8_t sc = ppu->bgsc[layer];
  const uint16_t* vram = ppu->vram;
  // Row word of character 0; a character's row word is its offset plus this, with the row
  // (the low three bits) mirrored for a vertical flip.
  const int row_base = char_base(ppu, layer) + (v & 7);
  constexpr int kChrWords = kBpp == 4 ? 16 : 8;
  // Both 32-column screens of the tilemap row (as map_adr8 finds them).
  const int left = map_adr8(sc, 0, v), right = map_adr8(sc, 0x100, v);
  // Built from made-up entries holding only bits 10 to 13, so a tile needs one lookup. Index 11 is
  // palette 3 with priority set: prio_high + 48 for four planes.
  uint16_t keys[16];  // by tilemap entry bits 10-13: palette, then priority
  for (int k = 0; k < 16; ++k)
    keys[k] = static_cast<uint16_t>(((k & 8) ? prio_high : prio_low) + palette_offset(static_cast<uint16_t>(k << 10), kBpp));
  // The row's planes of a tilemap entry, 0 when the row is clear.
  auto planes_of = [&](uint16_t entry) {
    // Character offsets are multiples of 8, so the low three bits of the sum are the row alone and
    // XOR with 7 mirrors it: row 2 becomes 5 without touching the character.
    const int a = (((entry & 0x3FF) * kChrWords + row_base) ^ ((entry >> 15) * 7)) & 0x7FFF;
    uint32_t planes = vram[a];
    if (kBpp == 4) planes |= uint32_t(vram[a + 8]) << 16;  // a is at most 7 into its character: no wrap
    return planes;
  };
  // A partial tile: n columns from fine column first of the tile at scroll column col.
  auto part = [&](int col, int at, int first, int n) {
    const uint16_t entry = vram[((col & 0x100) ? right : left) + ((col >> 3) & 31)];
    const uint32_t planes = planes_of(entry);
    if (planes)
      PpuStoreRowPart(dst + at + kPpuLineOrigin, PpuRowColours<kBpp>(planes, entry & 0x4000), first, n,
                      keys[(entry >> 10) & 15]);
  };
  int x = x0;
  if ((h & 7) && x < x1) {
    // Finishes the tile the span starts in: h 13 begins at fine column 5 and takes 3 columns.
    // Afterwards h is a multiple of 8, or the span is already used up.
    const int n = std::min(8 - (h & 7), x1 - x);
    part(h, x, h & 7, n);
    x += n;
    h += n;
  }
  // Whole tiles, in runs along one 32-column screen.
  while (x + 8 <= x1) {
    const uint16_t* map = vram + ((h & 0x100) ? right : left);
    int col = (h >> 3) & 31;
    // A run stops at the edge of the 32-column screen, because the next tile lies in the other
    // one. At h 240, col is 30, so two tiles are drawn and h 256 then selects the right screen.
    const int tiles = std::min(32 - col, (x1 - x) >> 3);
    uint16_t* out = dst + x + kPpuLineOrigin;
    for (const int end = col + tiles; col < end; ++col, out += 8) {
      const uint16_t entry = map[col];
      const uint32_t planes = planes_of(entry);
      // A clear row writes nothing, but the loop header still moves out on by eight columns.
      if (!planes) continue;
#if defined(__SSE2__)
      PpuStoreRow8V(out, PpuRowColoursV<kBpp>(planes, entry & 0x4000), keys[(entry >> 10) & 15]);
#else
      PpuStoreRow8(out, PpuRowColours<kBpp>(planes, entry & 0x4000), keys[(entry >> 10) & 15]);
#endif
    }
    x += 8 * tiles;
    h += 8 * tiles;
  }
  if (x < x1) part(h, x, 0, x1 - x);
}

// Draws columns [x0, x1) of 8x8 tiles starting at scroll column h, tile by tile.
template <int kBpp>
void draw_tiles(const Ppu* ppu, uint16_t* dst, int layer, int v, int x0, int x1, int h, int offset, uint16_t prio_high,
                uint16_t prio_low, bool shadow, const Gate& gate) {
  // The plain path never consults the shadow world or the gate, so it is taken only when neither
  // applies.
  if (!shadow && !gate.on) {
    draw_tiles_plain<kBpp>(ppu, dst, layer, v, x0, x1, h, prio_high, prio_low);
    return;
  }
  const uint8_t sc = ppu->bgsc[layer];
  const uint16_t base = char_base(ppu, layer);
  const int fy = v & 7;
  const int hofs = ppu->hofs[layer];
  int x = x0;
  while (x < x1) {
    const int fine = h & 7;
    const int n = std::min(8 - fine, x1 - x);
    const uint16_t adr = map_adr8(sc, h, v);
    uint16_t entry = ppu->vram[adr];
    // The replacement must come before the row, character, palette and flips are worked out, since
    // all of them are taken from the entry.
    if (shadow) entry = WsShadowTile(layer, x, v, hofs, adr, entry);
    const int row = (entry & 0x8000) ? 7 - fy : fy;
    const int a = (base + row + (entry & 0x3FF) * (kBpp == 4 ? 16 : 8)) & 0x7FFF;
    uint32_t planes = ppu->vram[a];
    if (kBpp == 4) planes |= uint32_t(ppu->vram[(a + 8) & 0x7FFF]) << 16;
    if (planes) {
      const uint16_t key = static_cast<uint16_t>(((entry & 0x2000) ? prio_high : prio_low) + palette_offset(entry, kBpp));
      const uint64_t colours = PpuRowColours<kBpp>(planes, entry & 0x4000);
      uint16_t* out = dst + x + kPpuLineOrigin;
      if (gate.on) {
        for (int k = 0; k < n; ++k) {
          // colours holds one byte per tile column, already flipped and leftmost lowest, so the
          // first visible column is byte fine.
          const uint32_t c = (colours >> (8 * (fine + k))) & 0xFF;
          if (c && out[k] < key && gate.allows(x + k, offset)) out[k] = static_cast<uint16_t>(key + c);
        }
      } else if (n == 8) {
        PpuStoreRow8(out, colours, key);
      } else {
        PpuStoreRowPart(out, colours, fine, n, key);
      }
    }
    x += n;
    h += n;
  }
}

template <int kBpp>
void draw_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high, uint16_t prio_low) {
  if (!PpuLayerEnabled(ppu, sub, layer)) return;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, layer, y, &w);
  // The table snaps the line to the top of its mosaic block, so the lines of a block read the same
  // tile row.
  const int v = ppu->vofs[layer] + ppu->mosaicTable[y & 0xFF];
  const int hofs = ppu->hofs[layer];
  const int block = (ppu->mosaic >> 4) + 1;
  const uint16_t base = char_base(ppu, layer);
  const uint8_t sc = ppu->bgsc[layer];
  // The shadow world and the gate apply to 16-colour layers only; 4-colour ones are drawn straight
  // from VRAM.
  const bool shadow = kBpp == 4 && WsShadowLayerActive(layer);
  const Gate gate = kBpp == 4 ? make_gate(ppu, layer) : Gate{};
  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    const int x1 = w.edges[i + 1];
    int x = w.edges[i];
    // A segment may begin inside a block, so its first piece is shortened to meet the grid and
    // later pieces use the full width.
    int width = PpuMosaicFirstBlock(ppu, x);
    while (x < x1) {
      // A mosaic table out of step with MOSAIC must not stall the line.
      const int n = std::clamp(width, 1, x1 - x);
      const int h = x + hofs;
      const uint16_t adr = map_adr8(sc, h, v);
      uint16_t entry = ppu->vram[adr];
      if (shadow) entry = WsShadowTile(layer, x, v, hofs, adr, entry);
      // One sample at x colours all n columns; the priority and gate tests are still made for each
      // column.
      const int c = tile_pixel(ppu->vram, base, kBpp, entry, h & 7, v & 7, 7);
      if (c) {
        const uint16_t prio = (entry & 0x2000) ? prio_high : prio_low;
        const uint16_t value = static_cast<uint16_t>(prio + palette_offset(entry, kBpp) + c);
        uint16_t* out = dst + kPpuLineOrigin;
        for (int j = x; j < x + n; ++j)
          if (out[j] < prio && gate.allows(j, 0)) out[j] = value;
      }
      x += n;
      width = block;
    }
  }
}

// The five fixed spans of the HUD split: the status bar's left part at the left screen
// edge, its right part at the right edge.
bool hud_split(const Ppu* ppu, const uint16_t* dst, int y, int sub, int layer, PpuWindows* w, int16_t* off) {
  const uint16_t* screen = sub ? ppu->subLine : ppu->mainLine;
  const int E = std::min<int>(ppu->extraSpace, kPpuExtraMax);
  // Applies only when drawing BG3 straight into the main or sub line, above the split line and
  // with extra columns present. Otherwise w and off are left as they were.
  if (dst != screen || layer != 2 || y >= (ppu->hudSplit & 0x7F) || !E) return false;
  // Unless bit 7 forces the split, it needs a line with one drawn segment, because the fixed edges
  // below replace whatever the windows had cut.
  if (!((ppu->hudSplit & 0x80) || (w->count == 1 && !(w->insideBits & 1)))) return false;
  const int a = ppu->hudXLeft, b = ppu->hudXRight;
  // With E 64, a 80 and b 176 the edges are -64, 16, 80, 176, 240 and 320. The first segment with
  // offset 64 shows source columns 0 to 79, the last with -64 shows 176 to 255, and the middle
  // stays put. Segments 1 and 3 are the gaps and are skipped.
  const int edges[6] = {-E, a - E, a, b, b + E, 256 + E};
  for (int i = 0; i < 6; ++i) w->edges[i] = static_cast<int16_t>(edges[i]);
  w->count = 5;
  w->insideBits = 0b01010;
  off[0] = static_cast<int16_t>(E);
  off[1] = off[2] = off[3] = 0;
  off[4] = static_cast<int16_t>(-E);
  return true;
}

}  // namespace

int PpuMosaicFirstBlock(const Ppu* ppu, int x0) {
  const int block = (ppu->mosaic >> 4) + 1;
  if (x0 > 255) {
    // Past the console's columns the block grid simply continues, so a block is never
    // narrower than one column.
    return block - (x0 - ppu->mosaicTable[255]) % block;
  }
  // The clamp keeps the index valid left of the picture. With 4-wide blocks and a table that maps
  // 6 to 4, x0 6 gives 4 - 2 = 2 columns, so the next block starts at 8.
  const int xc = std::max(x0, 0);
  return block - (x0 - ppu->mosaicTable[xc]);
}

void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                            uint16_t prio_low) {
  if (!PpuLayerEnabled(ppu, sub, layer)) return;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, layer, y, &w);
  int16_t off[kPpuWindowMaxSegments] = {};
  // The margin gap is a fallback, used only when no anchor band has already set the segments and
  // offsets for this line.
  if (!PpuApplyLayerAnchorBand(ppu, layer, y, &w, off)) PpuApplyMarginGap(ppu, layer, &w, off);
  const int v = y + ppu->vofs[layer];
  const bool shadow = WsShadowLayerActive(layer) != 0;
  const Gate gate = make_gate(ppu, layer);
  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    const int x0 = w.edges[i];
    // off[i] shifts the source, not the destination: the segment still lands at x0 but reads the
    // tilemap off[i] columns further on.
    draw_tiles<4>(ppu, dst, layer, v, x0, w.edges[i + 1], x0 + ppu->hofs[layer] + off[i], off[i], prio_high, prio_low,
                  shadow, gate);
  }
}

void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                            uint16_t prio_low) {
  if (!PpuLayerEnabled(ppu, sub, layer)) return;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, layer, y, &w);
  int16_t off[kPpuWindowMaxSegments] = {};
  // The HUD split sets its own segments and offsets, so the margin gap is applied only when it
  // declines.
  if (!hud_split(ppu, dst, y, sub, layer, &w, off)) PpuApplyMarginGap(ppu, layer, &w, off);
  const int v = y + ppu->vofs[layer];
  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    const int x0 = w.edges[i];
    draw_tiles<2>(ppu, dst, layer, v, x0, w.edges[i + 1], x0 + ppu->hofs[layer] + off[i], off[i], prio_high, prio_low,
                  false, Gate{});
  }
}

void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low) {
  draw_mosaic<4>(ppu, dst, y, sub, layer, prio_high, prio_low);
}

void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, uint16_t prio_high,
                                   uint16_t prio_low) {
  draw_mosaic<2>(ppu, dst, y, sub, layer, prio_high, prio_low);
}

void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int y, int sub, int layer, int bpp, uint16_t prio_high,
                          uint16_t prio_low, bool mosaic) {
  if (!PpuLayerEnabled(ppu, sub, layer)) return;
  // Values other than 2 count as 4, so the helpers see just the two depths they know.
  bpp = bpp == 2 ? 2 : 4;
  PpuWindows w{};
  PpuLayerSpans(ppu, sub, layer, y, &w);
  const int hofs = ppu->hofs[layer];
  const int v = (mosaic ? ppu->mosaicTable[y & 0xFF] : y) + ppu->vofs[layer];
  const uint8_t sc = ppu->bgsc[layer];
  const uint16_t base = char_base(ppu, layer);
  const bool shadow = WsShadowLayerActive(layer) != 0;
  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    for (int x = w.edges[i]; x < w.edges[i + 1]; ++x) {
      // The table covers the 256 console columns; the clamp makes margin columns in mosaic use the
      // nearest edge's entry.
      const int h = (mosaic ? ppu->mosaicTable[std::clamp(x, 0, 255)] : x) + hofs;
      const uint16_t adr = map_adr16(sc, h, v);
      uint16_t entry = ppu->vram[adr];
      int fx = h & 15, fy = v & 15;
      if (shadow && (x < 0 || x > 255)) {
        // The world knows the tile; its fine position comes from the world coordinates.
        entry = WsShadowTile(layer, x, v, hofs, adr, entry);
        // Unsigned arithmetic lets a negative x wrap, and the mask then still gives the right
        // position inside a 16-pixel tile: x -1 with world x 0 gives 15.
        fx = static_cast<int>((static_cast<uint32_t>(x) + WsShadowWorldX(layer)) & 15);
        fy = static_cast<int>(((static_cast<uint32_t>(v) - WsShadowScrollY(layer)) & 0x3FF) +
                              WsShadowPresentWorldY(layer)) &
             15;
      }
      const int c = tile_pixel(ppu->vram, base, bpp, entry, fx, fy, 15);
      if (!c) continue;
      const uint16_t key =
          static_cast<uint16_t>(((entry & 0x2000) ? prio_high : prio_low) + palette_offset(entry, bpp));
      uint16_t& out = dst[x + kPpuLineOrigin];
      if (out < key) out = static_cast<uint16_t>(key + c);
    }
  }
}

void PpuDrawBackground_4bpp_opt(Ppu* ppu, int y, int sub, int layer, uint16_t prio_high, uint16_t prio_low) {
  const bool capture = sub == 0 && ppu->mode2Capture && y >= 1 && y <= kPpuCaptureRows;
  uint8_t* colour_row = capture && layer == ppu->mode2Capture - 1 ? ppu->mode2CaptureColor[y - 1] : nullptr;
  uint8_t* palette_row = capture && layer == 0 ? ppu->mode2CapturePalette[y - 1] : nullptr;
  // Clearing comes before the enabled test, so a layer that is switched off leaves zeros and not
  // the previous frame's row.
  if (colour_row) std::fill(colour_row, colour_row + 256, 0);
  if (palette_row) std::fill(palette_row, palette_row + 256, 0);
  if (!PpuLayerEnabled(ppu, sub, layer)) return;

  PpuWindows w{};
  PpuLayerSpans(ppu, sub, layer, y, &w);
  int16_t off[kPpuWindowMaxSegments] = {};
  PpuApplyLayerAnchorBand(ppu, layer, y, &w, off);
  uint16_t* dst = sub ? ppu->subLine : ppu->mainLine;
  const Gate gate = make_gate(ppu, layer);

  const bool big = (ppu->bgmode >> (4 + layer)) & 1;
  const int s = big ? 4 : 3, m = big ? 0x3FF : 0x1FF, tmask = (1 << s) - 1;
  const bool big3 = (ppu->bgmode >> 6) & 1;
  const int s3 = big3 ? 4 : 3, m3 = big3 ? 0x3FF : 0x1FF;
  // Horizontal offsets come from one BG3 row and vertical ones from the row 8 lines below. A BG3
  // scroll of 1 gives rows 0 and 1 with 8-pixel tiles, but row 0 for both with 16-pixel tiles.
  const int hrow = ((ppu->vofs[2] - 1) & m3) >> s3;
  const int vrow = ((ppu->vofs[2] + 7) & m3) >> s3;
  const uint8_t sc = ppu->bgsc[layer], sc3 = ppu->bgsc[2];
  const uint16_t base = char_base(ppu, layer);
  // The offset word carries one enable bit per layer: 0x2000 for BG1 and 0x4000 for BG2.
  const uint16_t valid = static_cast<uint16_t>(0x2000 << layer);
  const int hofs = ppu->hofs[layer], vofs = ppu->vofs[layer];

  // BG3 tilemap word in offset column col, row row (both 0-63).
  auto bg3_word = [&](int col, int row) {
    int a = ((sc3 & 0xFC) << 8) + (row & 31) * 32 + (col & 31);
    if ((row & 32) && (sc3 & 2)) a += (sc3 & 1) ? 0x800 : 0x400;
    if ((col & 32) && (sc3 & 1)) a += 0x400;
    return ppu->vram[a & 0x7FFF];
  };

  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    const int x1 = w.edges[i + 1];
    int x = w.edges[i];
    while (x < x1) {
      const int xs = x + off[i];
      int H = hofs, V = vofs;
      // The tile at the left edge keeps the plain scroll. With hofs 3 that is columns 0 to 4, and
      // column 5 is the first to use BG3 column 0 when BG3 is unscrolled.
      if (xs >= 8 - (hofs & 7)) {
        const int col = ((ppu->hofs[2] - 1 + xs) & m3) >> s3;
        const uint16_t hw = bg3_word(col, hrow), vw = bg3_word(col, vrow);
        // The layer's own fine scroll is kept and only whole 8-pixel steps are replaced. Flag bits
        // left in H and V lie above m and vanish in the masking below.
        if (hw & valid) H = (hofs & 7) | (hw & 0xFFF8);
        if (vw & valid) V = vw + 1;
      }
      const int hp = (H + xs) & m, vp = (V + y) & m;
      // Steps end every 8 columns even with 16-pixel tiles, because each 8-column strip has its
      // own offset words.
      const int n = std::min(8 - (hp & 7), x1 - x);
      int ma = ((sc & 0xFC) << 8) + ((vp >> s) & 31) * 32;
      if ((((vp >> s) >> 5) & 1) && (sc & 2)) ma += (sc & 1) ? 0x800 : 0x400;
      for (int k = 0; k < n; ++k) {
        const int hk = (hp + k) & m;
        int a = ma + ((hk >> s) & 31);
        if ((((hk >> s) >> 5) & 1) && (sc & 1)) a += 0x400;
        const uint16_t entry = ppu->vram[a & 0x7FFF];
        const int c = tile_pixel(ppu->vram, base, 4, entry, hk & tmask, vp & tmask, tmask);
        const int pal = palette_offset(entry, 4);
        const int col = x + k;
        // Recorded before the priority and gate tests, so the capture also holds pixels that
        // another layer covers. The largest value is 7 * 16 + 15 = 127.
        if (col >= 0 && col < 256) {
          if (colour_row) colour_row[col] = static_cast<uint8_t>(c ? pal + c : 0);
          if (palette_row) palette_row[col] = static_cast<uint8_t>(pal);
        }
        if (!c) continue;
        const uint16_t prio = (entry & 0x2000) ? prio_high : prio_low;
        uint16_t& out = dst[col + kPpuLineOrigin];
        if (out < prio && gate.allows(col, off[i])) out = static_cast<uint16_t>(prio + pal + c);
      }
      x += n;
    }
  }
}

void PpuCaptureBackground_4bpp(Ppu* ppu, int y, int sub, int layer) {
  if (sub != 0 || !ppu->mode2Capture || y < 1 || y > kPpuCaptureRows) return;
  uint8_t* colour_row = layer == ppu->mode2Capture - 1 ? ppu->mode2CaptureColor[y - 1] : nullptr;
  uint8_t* palette_row = layer == 0 ? ppu->mode2CapturePalette[y - 1] : nullptr;
  if (!colour_row && !palette_row) return;
  if (colour_row) std::fill(colour_row, colour_row + 256, 0);
  if (palette_row) std::fill(palette_row, palette_row + 256, 0);
  if (!((ppu->tm >> layer) & 1)) return;

  PpuWindows w{};
  PpuLayerSpans(ppu, 0, layer, y, &w);
  const bool big = (ppu->bgmode >> (4 + layer)) & 1;
  const int tmask = big ? 15 : 7;
  const uint8_t sc = ppu->bgsc[layer];
  const uint16_t base = char_base(ppu, layer);
  const int v = y + ppu->vofs[layer];
  for (int i = 0; i < w.count; ++i) {
    if (!span_drawn(w, i)) continue;
    // Segments can reach into the margins, while a capture row has just 256 entries, so both ends
    // are cut to the picture.
    const int x1 = std::min<int>(w.edges[i + 1], 256);
    for (int x = std::max<int>(w.edges[i], 0); x < x1; ++x) {
      const int h = x + ppu->hofs[layer];
      const uint16_t entry = ppu->vram[big ? map_adr16(sc, h, v) : map_adr8(sc, h, v)];
      const int pal = palette_offset(entry, 4);
      const int c = tile_pixel(ppu->vram, base, 4, entry, h & tmask, v & tmask, tmask);
      // Transparent pixels need no store, as the row was cleared above; the palette is recorded
      // for them all the same.
      if (colour_row && c) colour_row[x] = static_cast<uint8_t>(pal + c);
      if (palette_row) palette_row[x] = static_cast<uint8_t>(pal);
    }
  }
}
