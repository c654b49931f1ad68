/*
 * Turns the 128 OAM entries into the sprite pixels of one line and merges them into the main or
 * sub screen line. PpuEvaluateSprites looks up the line's sprites in an index kept in the Ppu,
 * then draws their slivers into spriteLine, which PpuDrawSprites later composites through the
 * windows. PpuSpriteHistoryPass keeps a per-sprite movement counter that evaluation reads for the
 * left hints, so PpuSpriteHistoryTrack has to run before a line is evaluated. All state lives in
 * the Ppu, and the sprite x comes from PpuSpriteX in both history and evaluation so that the two
 * agree.
 */
#include "console/ppu/ppu_sprites.h"

#include <algorithm>
#include <cstring>

#include "console/ppu/ppu_pixels.h"
#include "console/ppu/ppu_windows.h"

namespace {

constexpr int kSprites = 128;
constexpr int kMaxSpritesPerLine = 32;
constexpr int kMaxSliversPerLine = 34;
// This bit in renderFlags lifts both limits, and rangeOver and timeOver are then not raised
// either.
constexpr uint32_t kNoSpriteLimits = 1u << 3;

constexpr PpuSpriteSize kSizes[8] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};

bool mask_bit(const uint8_t* mask, int i) { return (mask[i >> 3] >> (i & 7)) & 1; }

struct Oam {
  int xlow, y, tile, attr;
  bool xhigh, large;
};

// Two words hold x, y, tile and attributes, and highOam packs two more bits per sprite, four
// sprites to a byte. Sprite 5 uses highOam[1] shifted right by 2: bit 2 is x bit 8 and bit 3 the
// large flag.
Oam oam_entry(const Ppu* ppu, int i) {
  const uint16_t w0 = ppu->oam[2 * i], w1 = ppu->oam[2 * i + 1];
  const uint8_t hi = static_cast<uint8_t>(ppu->highOam[i >> 2] >> ((i & 3) * 2));
  return Oam{w0 & 0xFF, w0 >> 8, w1 & 0xFF, w1 >> 8, bool(hi & 1), bool(hi & 2)};
}

// A count of zero makes its range empty, so unused ranges match nothing.
bool in_hud_range(const Ppu* ppu, int i) {
  return (i >= ppu->hudOamFirst && i < ppu->hudOamFirst + ppu->hudOamCount) ||
         (i >= ppu->hudOamFirst2 && i < ppu->hudOamFirst2 + ppu->hudOamCount2);
}

struct Selected {
  uint8_t index;
  bool hud;
  int16_t x;
  uint8_t row;
  int16_t left, right;  // the side limits that apply to this sprite
};

// Brings the sprite line index up to date. Anything may have written OAM or the registers
// since the last line (ports, DMA, snapshots, direct stores), so the index is checked against
// the values it was built from rather than invalidated by the writers.
void refresh_sprite_index(Ppu* ppu) {
  const uint8_t sizes_sel = ppu->obsel >> 5;
  const uint8_t interlace = ppu->setini & 2;
  // Everything the index depends on is compared here. A new input to the index must join this test
  // and the copies below, or stale lines would be drawn.
  if (ppu->spriteIndexValid && ppu->spriteIndexSizes == sizes_sel && ppu->spriteIndexInterlace == interlace &&
      std::memcmp(ppu->spriteIndexOam, ppu->oam, sizeof ppu->oam) == 0 &&
      std::memcmp(ppu->spriteIndexHighOam, ppu->highOam, sizeof ppu->highOam) == 0)
    return;
  std::memcpy(ppu->spriteIndexOam, ppu->oam, sizeof ppu->oam);
  std::memcpy(ppu->spriteIndexHighOam, ppu->highOam, sizeof ppu->highOam);
  ppu->spriteIndexSizes = sizes_sel;
  ppu->spriteIndexInterlace = interlace;
  std::memset(ppu->spriteIndexLines, 0, sizeof ppu->spriteIndexLines);
  const PpuSpriteSize sizes = kSizes[sizes_sel];
  for (int i = 0; i < kSprites; ++i) {
    const Oam o = oam_entry(ppu, i);
    const int size = o.large ? sizes.large : sizes.small;
    // With interlace each line shows every second sprite row, so a sprite covers half as many
    // lines.
    const int rows = interlace ? size / 2 : size;
    // Row r of the sprite is on line y + r + 1 (modulo 256).
    for (int r = 0; r < rows; ++r) ppu->spriteIndexLines[(o.y + r) & 0xFF][i >> 6] |= uint64_t{1} << (i & 63);
  }
  ppu->spriteIndexValid = 1;
}

// Bits [lo, hi) of a 64-bit word, the bounds taken relative to the word's first index.
uint64_t bit_range(int lo, int hi) {
  // Shifting a 64-bit value by a negative count or by 64 and more is undefined, hence the two
  // guards. For first = 40, the range 40 to 128 gives bits 40-63 of word 0 and, with bounds -24
  // and 64, all of word 1.
  auto from = [](int a) { return a <= 0 ? ~uint64_t{0} : a >= 64 ? uint64_t{0} : ~uint64_t{0} << a; };
  return from(lo) & ~from(hi);
}

// The sprites on a line in evaluation order: from first up to 127, then from 0.
int sprites_on_line(const Ppu* ppu, int line, int first, uint8_t* out) {
  const uint64_t* mask = ppu->spriteIndexLines[(line - 1) & 0xFF];
  int n = 0;
  // When first is 0 the second range is empty and no sprite is listed twice.
  const int ranges[2][2] = {{first, kSprites}, {0, first}};
  for (const auto& range : ranges)
    for (int w = 0; w < 2; ++w) {
      uint64_t bits = mask[w] & bit_range(range[0] - 64 * w, range[1] - 64 * w);
      while (bits) {
        out[n++] = static_cast<uint8_t>(64 * w + __builtin_ctzll(bits));
        bits &= bits - 1;
      }
    }
  return n;
}

}  // namespace

PpuSpriteSize PpuSpriteSizes(uint8_t obsel) { return kSizes[obsel >> 5]; }

// With extraRightCur 64, a raw x of 300 stays at 300, while 400 becomes -112. If right hints are
// on and the sprite's bit is clear, 300 becomes -212 as well. Values below 256 are never wrapped.
int PpuSpriteX(const Ppu* ppu, int index) {
  const Oam o = oam_entry(ppu, index);
  int x = (o.xhigh ? 256 : 0) | o.xlow;
  if (x > ppu->extraRightCur + 255) return x - 512;
  if (x >= 256 && ppu->oamRightHintsOn && !mask_bit(ppu->oamRightHints, index)) return x - 512;
  return x;
}

// A move in x sets the counter to 4, and four passes without movement bring it back to 0. The
// first sight of a sprite, or a change of its y, tile, attributes or size, restarts at 0 even if x
// changed too, so a purely vertical move does not count as moving.
void PpuSpriteHistoryPass(Ppu* ppu) {
  for (int i = 0; i < kSprites; ++i) {
    const Oam o = oam_entry(ppu, i);
    const uint32_t key = uint32_t(o.y) | uint32_t(o.tile) << 8 | uint32_t(o.attr) << 16 | uint32_t(o.large) << 24;
    const int x = PpuSpriteX(ppu, i);
    uint8_t& seen = ppu->spriteSeen[i >> 3];
    const uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
    if (!(seen & bit) || key != ppu->spriteKey[i]) {
      ppu->spriteStable[i] = 0;
      seen |= bit;
    } else if (x == ppu->spriteX[i]) {
      if (ppu->spriteStable[i]) --ppu->spriteStable[i];
    } else {
      ppu->spriteStable[i] = 4;  // moved: counts down over the following still frames
    }
    ppu->spriteX[i] = static_cast<int16_t>(x);
    ppu->spriteKey[i] = key;
  }
}

// Lines must rise within a frame. Passing the same line twice also runs the pass again and counts
// the movement counters down early.
void PpuSpriteHistoryTrack(Ppu* ppu, int line) {
  if (ppu->historyLine < 0 || ppu->historyLine >= line) PpuSpriteHistoryPass(ppu);
  ppu->historyLine = static_cast<int16_t>(line);
}

void PpuEvaluateSprites(Ppu* ppu, int line) {
  ppu->lineHasSprites = 0;
  if (line <= 0 || (ppu->inidisp & 0x80)) return;
  const bool no_limits = ppu->renderFlags & kNoSpriteLimits;
  const PpuSpriteSize sizes = PpuSpriteSizes(ppu->obsel);
  const bool obj_interlace = ppu->setini & 2;
  const bool hud_on = ppu->hudOamLine != 0;
  const bool hud_wide = (ppu->hudSplit & 0x80) != 0;

  // Room for all 128 sprites, since the 32-sprite limit may be lifted.
  Selected sel[kSprites];
  int n = 0;
  // With bit 7 of oamaddh set, evaluation starts at the addressed sprite: oamaddl 0x50 gives
  // sprite 40.
  const int first = (ppu->oamaddh & 0x80) ? (ppu->oamaddl & 0xFE) / 2 : 0;
  refresh_sprite_index(ppu);
  uint8_t on_line[kSprites];
  const int candidates = sprites_on_line(ppu, line, first, on_line);
  for (int k = 0; k < candidates; ++k) {
    const int i = on_line[k];
    const Oam o = oam_entry(ppu, i);
    const int size = o.large ? sizes.large : sizes.small;
    const int r = (line - 1 - o.y) & 0xFF;

    const bool hud = hud_on && in_hud_range(ppu, i) && (o.y < ppu->hudOamLine || o.y >= 0xE0);
    const int L = hud && hud_wide ? ppu->extraSpace : ppu->extraLeftCur;
    const int R = hud && hud_wide ? ppu->extraSpace : ppu->extraRightCur;
    const int x = PpuSpriteX(ppu, i);
    // A sprite wholly inside the left margin is drawn only if its hint bit is set or its movement
    // counter is still running.
    if (x + size < 1 && ppu->oamLeftHintsOn && x + size > -L && !mask_bit(ppu->oamLeftHints, i) &&
        ppu->spriteStable[i] == 0)
      continue;  // parked just off the left edge and not moving
    if (x + size <= -L) continue;
    // This reduces to x + size <= 0: a HUD sprite entirely left of the 256-pixel picture is
    // dropped even where the margin would show it.
    if (hud && x < ppu->hudXLeft && x - L + size <= -L) continue;

    // Tested after the skips above, so dropped sprites do not use up the limit; the 33rd one that
    // remains raises the flag.
    if (n == kMaxSpritesPerLine && !no_limits) {
      ppu->rangeOver = 1;
      break;
    }
    sel[n++] = Selected{static_cast<uint8_t>(i), hud, static_cast<int16_t>(x), static_cast<uint8_t>(r),
                        static_cast<int16_t>(L), static_cast<int16_t>(R)};
  }

  const uint16_t name_base = static_cast<uint16_t>((ppu->obsel & 7) << 13);
  const uint16_t name_second = static_cast<uint16_t>((((ppu->obsel >> 3) & 3) + 1) << 12);
  const uint16_t* vram = ppu->altVram ? ppu->altVram : ppu->vram;
  const bool overlay = ppu->overlayPixels[4] && ppu->overlayPitch[4];
  const PpuOverlayRect& orc = ppu->overlayRect[4];
  int slivers = 0;
  bool any = false;
  // Last selected first, so the first selected ends up on top.
  for (int s = n - 1; s >= 0; --s) {
    const Selected& sp = sel[s];
    const Oam o = oam_entry(ppu, sp.index);
    const int size = o.large ? sizes.large : sizes.small;
    int x = sp.x;
    // HUD sprites move outwards by the margin on their side and those between the two bounds stay.
    // With a left margin of 64 and hudXLeft 80, x = 20 lands at -44.
    if (sp.hud && x >= 0) {
      if (x < ppu->hudXLeft) x -= sp.left;
      else if (x >= ppu->hudXRight && x <= 255) x += sp.right;
    }
    int r = sp.row;
    // Row 3 becomes row 6 or 7 depending on the field. The vertical flip must come after this,
    // because it mirrors over the full size.
    if (obj_interlace) r = 2 * r + (1 - (ppu->evenFrame & 1));
    if (o.attr & 0x80) r = size - 1 - r;
    const bool hflip = o.attr & 0x40;
    const uint16_t base = static_cast<uint16_t>(name_base + ((o.attr & 1) ? name_second : 0));
    const int palette = (o.attr >> 1) & 7;
    // The priority sits in the top nibble and the colour index in the low byte. Priority 3 with
    // palette 5 gives 0xE4D0. Adding a pixel value of 1-15 cannot carry out of the low byte, as
    // the highest palette starts at 240.
    const uint16_t entry = static_cast<uint16_t>(((2 + 4 * ((o.attr >> 4) & 3)) << 12) | (palette >= 4 ? 4 : 6) << 8 |
                                                 (128 + palette * 16));
    // Only the sprite's left edge, after the HUD shift, is tested against the rectangle, so a
    // sprite is captured whole or not at all.
    const bool to_overlay = overlay && sp.index >= orc.oamFirst && sp.index < orc.oamFirst + orc.oamCount &&
                            x >= orc.x0 && x < orc.x1;
    const bool to_line = !(to_overlay && (orc.flags & 1));

    for (int c = 0; c < size / 8; ++c) {
      const int sx = x + 8 * c;
      if (sx <= -8 - sp.left || sx > sp.right + 255) continue;
      // Slivers are counted in drawing order, so running out loses those of the first selected
      // sprites. What is already drawn stays, which is why lineHasSprites is set before returning.
      if (++slivers > kMaxSliversPerLine && !no_limits) {
        ppu->timeOver = 1;
        ppu->lineHasSprites = 1;
        return;
      }
      any = true;
      const int k = hflip ? size - 1 - 8 * c : 8 * c;
      // The column wraps within a row of 16 tiles: the second column of tile 0x1F is tile 0x10,
      // not 0x20.
      const int chr = ((o.tile + k / 8) & 0xF) + ((o.tile >> 4) + r / 8) * 16;
      const uint16_t adr = static_cast<uint16_t>((base + chr * 16 + (r & 7)) & 0x7FFF);
      const uint16_t p01 = vram[adr], p23 = vram[(adr + 8) & 0x7FFF];
      // An empty sliver is skipped only after it has been counted, so it still uses the sliver
      // limit.
      if (!(p01 | p23)) continue;
      // The eight-pixel store needs the whole sliver inside the line buffer; slivers crossing its
      // ends, or going to the overlay, take the pixel loop.
      if (!to_overlay && sx >= -kPpuExtraMax && sx + 8 <= kPpuLineLen - kPpuExtraMax) {
        PpuStoreOpaque8(ppu->spriteLine + sx + kPpuLineOrigin, PpuRowColours<4>(p01 | uint32_t(p23) << 16, hflip),
                        entry);
        continue;
      }
      for (int p = 0; p < 8; ++p) {
        const int b = hflip ? p : 7 - p;
        const int v = ((p01 >> b) & 1) | ((p01 >> (b + 8)) & 1) << 1 | ((p23 >> b) & 1) << 2 |
                      ((p23 >> (b + 8)) & 1) << 3;
        const int px = sx + p;
        if (!v || px < -kPpuExtraMax || px >= kPpuLineLen - kPpuExtraMax) continue;
        if (to_line) ppu->spriteLine[px + kPpuLineOrigin] = static_cast<uint16_t>(entry + v);
        if (to_overlay) ppu->overlaySpriteLine[px + kPpuLineOrigin] = static_cast<uint16_t>(entry + v);
      }
    }
  }
  ppu->lineHasSprites = any ? 1 : 0;
}

void PpuDrawSprites(Ppu* ppu, int line, int sub, bool copy) {
  PpuWindows w{};
  const uint8_t win_enable = sub ? ppu->tsw : ppu->tmw;
  if (win_enable & 0x10) {
    PpuWindows_CalcWithExtra(&w, ppu, kPpuLayerSprites, line, ppu->extraLeftCur, ppu->extraRightCur);
  } else {
    w.edges[0] = static_cast<int16_t>(-std::min<int>(ppu->extraLeftCur, kPpuExtraMax));
    w.edges[1] = static_cast<int16_t>(256 + std::min<int>(ppu->extraRightCur, kPpuExtraMax));
    w.count = 1;
    w.insideBits = 0;
  }
  const bool hud_line = (ppu->hudSplit & 0x80) && ppu->hudOamLine && (line >= 224 || line < ppu->hudOamLine);
  // HUD sprites may have been moved into margins wider than the current ones, so the single span
  // is widened to match. Lines split by a window keep their spans.
  if (hud_line && (ppu->hudOamCount || ppu->hudOamCount2) && ppu->extraSpace && w.count == 1) {
    const int E = std::min<int>(ppu->extraSpace, kPpuExtraMax);
    w.edges[0] = static_cast<int16_t>(-E);
    w.edges[1] = static_cast<int16_t>(256 + E);
  }
  uint16_t* dst = sub ? ppu->subLine : ppu->mainLine;
  const uint16_t* src = ppu->spriteLine;
  for (int i = 0; i < w.count; ++i) {
    if ((w.insideBits >> i) & 1) continue;  // sprites are masked inside the window
    int x0 = w.edges[i], x1 = w.edges[i + 1];
    if (ppu->clampBits & 0x10) {
      x0 = std::max(x0, 0);
      x1 = std::min(x1, 256);
    }
    for (int x = x0 + kPpuLineOrigin; x < x1 + kPpuLineOrigin; ++x) {
      // With the priority in the top nibble, comparing whole entries decides which pixel is in
      // front.
      if (copy) dst[x] = src[x];
      else if (src[x] > dst[x]) dst[x] = src[x];
    }
  }
}
