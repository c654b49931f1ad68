// Sprite evaluation, tile fetch, limits, priority rotation, flips, history and compositing,
// checked against sprite lines computed by hand from hand-made OAM and VRAM.
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_windows.h"
#include "console/ppu/ppu_widescreen.h"

namespace {

constexpr uint16_t kBackdrop = 0x0500;

class Sprites : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    PpuSetExtraSpace(ppu, 64);
    // Park every sprite on a line that is never drawn.
    for (int i = 0; i < 128; ++i) put(i, 0, 0xF0, 0, 0);
  }
  void TearDown() override { ppu_free(ppu); }

  // OAM entry i: x (9 bits, negative allowed), y, tile, attribute byte, large flag.
  void put(int i, int x, int y, int tile, int attr, bool large = false) {
    ppu->oam[2 * i] = static_cast<uint16_t>((x & 0xFF) | (y & 0xFF) << 8);
    ppu->oam[2 * i + 1] = static_cast<uint16_t>(tile | attr << 8);
    uint8_t& hi = ppu->highOam[i >> 2];
    const int sh = (i & 3) * 2;
    hi = static_cast<uint8_t>((hi & ~(3 << sh)) | (((x >> 8) & 1) | (large ? 2 : 0)) << sh);
  }
  // Writes colour c (0-15) of pixel p in row r of 4bpp character chr at word base.
  void pixel(int base, int chr, int r, int p, int c) {
    uint16_t& w01 = ppu->vram[(base + chr * 16 + r) & 0x7FFF];
    uint16_t& w23 = ppu->vram[(base + chr * 16 + r + 8) & 0x7FFF];
    const int b = 7 - p;
    w01 = static_cast<uint16_t>((w01 & ~(0x101 << b)) | (c & 1) << b | ((c >> 1) & 1) << (b + 8));
    w23 = static_cast<uint16_t>((w23 & ~(0x101 << b)) | ((c >> 2) & 1) << b | ((c >> 3) & 1) << (b + 8));
  }
  // A character whose every pixel is colour c.
  void solid(int base, int chr, int c) {
    for (int r = 0; r < 8; ++r)
      for (int p = 0; p < 8; ++p) pixel(base, chr, r, p, c);
  }
  void evaluate(int line) {
    std::fill(std::begin(ppu->spriteLine), std::end(ppu->spriteLine), kBackdrop);
    PpuEvaluateSprites(ppu, line);
  }
  uint16_t at(int x) const { return ppu->spriteLine[x + kPpuLineOrigin]; }
  uint8_t stat77() { return ppu_read(ppu, 0x3E); }

  Ppu* ppu = nullptr;
};

TEST_F(Sprites, SizesFromObsel) {
  const PpuSpriteSize expect[8] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
  for (int s = 0; s < 8; ++s) {
    const PpuSpriteSize got = PpuSpriteSizes(static_cast<uint8_t>(s << 5 | 0x1F));
    EXPECT_EQ(got.small, expect[s].small) << s;
    EXPECT_EQ(got.large, expect[s].large) << s;
  }
}

TEST_F(Sprites, LinesCoveredFollowTheRowRule) {
  solid(0, 0, 1);
  for (int c = 0; c < 64; ++c) solid(0, c, 1);
  struct Case {
    uint8_t obsel;
    int y;
    bool large;
    int first, last;  // visible lines covered; first 0 = none
  } cases[] = {
      {0x60, 10, true, 11, 42},   // 16/32: large is 32 high
      {0x60, 10, false, 11, 26},  // small is 16 high
      {0x00, 0, false, 1, 8},
      {0x00, 248, true, 1, 8},    // the row wraps modulo 256
      {0x00, 240, true, 0, 0},    // rows 0-15 fall on lines 241-256: none visible
      {0x00, 223, false, 224, 224},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "obsel " << int(c.obsel) << " y " << c.y);
    ppu->obsel = c.obsel;
    put(0, 20, c.y, 0, 0, c.large);
    for (int line = 1; line <= 224; ++line) {
      evaluate(line);
      const bool expect = c.first && line >= c.first && line <= c.last;
      ASSERT_EQ(ppu->lineHasSprites != 0, expect) << "line " << line;
    }
  }
}

TEST_F(Sprites, XWrapsUnlessTheRightExtraWidthHoldsIt) {
  solid(0, 0, 3);
  put(5, 300, 0, 0, 0);
  EXPECT_EQ(PpuSpriteX(ppu, 5), 300);
  evaluate(1);
  EXPECT_TRUE(ppu->lineHasSprites);
  EXPECT_EQ(at(300), 0x2683);
  EXPECT_EQ(at(307), 0x2683);
  EXPECT_EQ(at(308), kBackdrop);

  PpuSetExtraSideSpace(ppu, 64, 0, 0);
  EXPECT_EQ(PpuSpriteX(ppu, 5), -212);
  evaluate(1);
  EXPECT_FALSE(ppu->lineHasSprites);
  for (int x = -272; x < 528; ++x) ASSERT_EQ(at(x), kBackdrop) << x;

  // A sprite reaching into the drawn left extra columns is drawn there.
  put(5, -20, 0, 0, 0);
  evaluate(1);
  EXPECT_EQ(at(-20), 0x2683);
  PpuSetExtraSideSpace(ppu, 16, 0, 0);  // columns -16..-13 still show
  evaluate(1);
  EXPECT_EQ(at(-16), 0x2683);
  PpuSetExtraSideSpace(ppu, 12, 0, 0);  // now it lies wholly left of the drawn area
  evaluate(1);
  EXPECT_FALSE(ppu->lineHasSprites);
}

TEST_F(Sprites, EntryCarriesPriorityRankLayerCodeAndColour) {
  solid(0, 0, 9);
  const struct {
    int attr;
    uint16_t entry;
  } cases[] = {
      {0x00, 0x2689},                      // priority 0, palette 0: code 6
      {0x30, 0xE689},                      // priority 3
      {0x1E, 0x64F9},                      // priority 1, palette 7: code 4, colour 128 + 112 + 9
      {0x28, 0xA4C9},                      // priority 2, palette 4
  };
  for (const auto& c : cases) {
    put(0, 0, 0, 0, c.attr);
    evaluate(1);
    EXPECT_EQ(at(0), c.entry) << c.attr;
  }
}

TEST_F(Sprites, ThirtyThreeSpritesOnALineSetTheRangeFlag) {
  solid(0, 0, 1);
  for (int i = 0; i < 40; ++i) put(i, i * 8, 0, 0, 0);
  evaluate(1);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(at(i * 8) != kBackdrop, i < 32) << i;
  EXPECT_EQ(stat77(), 0x41);
  ppu->rangeOver = 0;
  ppu->renderFlags |= 1u << 3;
  evaluate(1);
  for (int i = 0; i < 40; ++i) EXPECT_NE(at(i * 8), kBackdrop) << i;
  EXPECT_EQ(stat77(), 0x01);
}

TEST_F(Sprites, ThirtyFiveSliversLoseTheFirstSelectedSprite) {
  ppu->obsel = 0x60;  // 16/32
  for (int c : {0, 1, 16, 17}) solid(0, c, 2);
  for (int i = 0; i < 18; ++i) put(i, i * 16, 0, 0, 0);
  evaluate(1);
  EXPECT_EQ(stat77(), 0x81);
  EXPECT_TRUE(ppu->lineHasSprites);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x), kBackdrop) << x;
  for (int x = 16; x < 288; ++x) ASSERT_EQ(at(x), 0x2682) << x;

  ppu->timeOver = 0;
  ppu->renderFlags |= 1u << 3;
  evaluate(1);
  EXPECT_EQ(stat77(), 0x01);
  for (int x = 0; x < 288; ++x) ASSERT_EQ(at(x), 0x2682) << x;
  // Slivers outside the drawn area do not count.
  ppu->renderFlags = 0;
  PpuSetExtraSideSpace(ppu, 0, 0, 0);
  for (int i = 0; i < 18; ++i) put(i, 16 * i - 64, 0, 0, 0);  // sprites 0-3 lie left of column 0
  evaluate(1);
  EXPECT_EQ(stat77(), 0x01);
}

TEST_F(Sprites, LowerIndexAfterRotationIsInFront) {
  solid(0, 0, 1);
  put(5, 100, 0, 0, 0x02);  // palette 1
  put(8, 104, 0, 0, 0x04);  // palette 2, overlapping columns 104-107
  const struct {
    uint8_t oamaddh, oamaddl;
    uint16_t front;
  } cases[] = {
      {0x00, 0x10, 0x2691},  // no rotation: sprite 5
      {0x80, 0x10, 0x26A1},  // rotation starts at sprite 8
      {0x80, 0x11, 0x26A1},  // bit 0 of OAMADDL is ignored
      {0x80, 0x0A, 0x2691},  // starts at 5
      {0x80, 0x0C, 0x26A1},  // starts at 6: 8 comes before 5
  };
  for (const auto& c : cases) {
    ppu->oamaddh = c.oamaddh;
    ppu->oamaddl = c.oamaddl;
    evaluate(1);
    SCOPED_TRACE(int(c.oamaddl));
    EXPECT_EQ(at(104), c.front);
    EXPECT_EQ(at(100), 0x2691);
    EXPECT_EQ(at(111), 0x26A1);
  }
  // Rotation also decides which sprites the 32-sprite limit keeps.
  for (int i = 0; i < 40; ++i) put(i, i * 8, 0, 0, 0);
  ppu->oamaddh = 0x80;
  ppu->oamaddl = 0x10;  // 8..39 are the 32 kept
  evaluate(1);
  EXPECT_EQ(at(0), kBackdrop);
  EXPECT_NE(at(8 * 8), kBackdrop);
  EXPECT_NE(at(39 * 8), kBackdrop);
}

// Pixel colour of 4bpp character chr, row r, pixel p in the test pattern: never 0.
int pattern(int chr, int r, int p) { return (chr * 3 + r * 5 + p) % 15 + 1; }

TEST_F(Sprites, FlipsAndNameSelect) {
  ppu->obsel = 0x00 | (1 << 3) | 1;  // 8/16; name base $2000 words, second table at +$2000
  const int base = 0x2000, second = 0x2000 + 0x2000;
  for (int t : {base, second})
    for (int chr : {0x20, 0x21, 0x30, 0x31})
      for (int r = 0; r < 8; ++r)
        for (int p = 0; p < 8; ++p) pixel(t, chr, r, p, pattern(chr + (t == second ? 7 : 0), r, p));
  struct Case {
    int attr;
    int line;
  } cases[] = {{0x00, 3}, {0x40, 3}, {0x80, 3}, {0xC0, 12}, {0x01, 12}, {0x41, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr " << c.attr << " line " << c.line);
    put(0, 50, 0, 0x20, c.attr, true);  // 16x16 at (50, 0): rows 0-15 on lines 1-16
    evaluate(c.line);
    int r = c.line - 1;
    if (c.attr & 0x80) r = 15 - r;
    for (int q = 0; q < 16; ++q) {
      const int k = (c.attr & 0x40) ? 15 - q : q;
      const int chr = 0x20 + k / 8 + (r / 8) * 16;
      const int colour = pattern(chr + ((c.attr & 1) ? 7 : 0), r % 8, k % 8);
      ASSERT_EQ(at(50 + q), 0x2680 + colour) << "column " << q;
    }
  }
}

TEST_F(Sprites, ObjInterlaceHalvesTheHeightAndTakesEveryOtherRow) {
  for (int r = 0; r < 8; ++r)
    for (int p = 0; p < 8; ++p)
      for (int chr : {0x10, 0x20}) pixel(0, chr, r, p, pattern(chr, r, p));
  ppu->setini = 0x02;
  put(0, 0, 0, 0x10, 0x00, true);  // 16x16: lines 1-8 only
  const struct {
    int line, even, chr, row;
  } cases[] = {{1, 0, 0x10, 1}, {1, 1, 0x10, 0}, {4, 0, 0x10, 7}, {5, 1, 0x20, 0}, {8, 0, 0x20, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line << " even " << c.even);
    ppu->evenFrame = static_cast<uint8_t>(c.even);
    evaluate(c.line);
    EXPECT_EQ(at(3), 0x2680 + pattern(c.chr, c.row, 3));
  }
  evaluate(9);
  EXPECT_FALSE(ppu->lineHasSprites);
}

TEST_F(Sprites, ParkedSpritesLeftOfTheScreenNeedMovementOrAHint) {
  solid(0, 0, 1);
  put(2, -8, 0, 0, 0);  // ends at column -1: wholly left of the console columns
  uint8_t hints[16] = {};
  PpuWsSetOamLeftHints(ppu, hints);
  PpuSpriteHistoryPass(ppu);  // first seen: stable 0
  evaluate(1);
  EXPECT_EQ(at(-8), kBackdrop);
  ppu->spriteStable[2] = 3;  // moved recently
  evaluate(1);
  EXPECT_NE(at(-8), kBackdrop);
  ppu->spriteStable[2] = 0;
  hints[0] = 1 << 2;
  PpuWsSetOamLeftHints(ppu, hints);
  evaluate(1);
  EXPECT_NE(at(-8), kBackdrop);
}

TEST_F(Sprites, HistoryCountsDownAfterAMove) {
  put(3, 10, 20, 4, 0);
  ppu->historyLine = -1;
  PpuSpriteHistoryTrack(ppu, 0);
  EXPECT_EQ(ppu->spriteStable[3], 0);  // first seen
  EXPECT_EQ(ppu->spriteX[3], 10);
  put(3, 12, 20, 4, 0);
  PpuSpriteHistoryTrack(ppu, 5);  // not the frame's first line: no pass
  EXPECT_EQ(ppu->spriteX[3], 10);
  PpuSpriteHistoryTrack(ppu, 0);  // next frame
  EXPECT_EQ(ppu->spriteStable[3], 4);
  for (int expect : {3, 2, 1, 0, 0}) {
    PpuSpriteHistoryTrack(ppu, 0);
    EXPECT_EQ(ppu->spriteStable[3], expect);
  }
  put(3, 30, 20, 4, 0);
  PpuSpriteHistoryPass(ppu);
  EXPECT_EQ(ppu->spriteStable[3], 4);
  put(3, 30, 20, 5, 0);  // a new tile is a different sprite: starts over
  PpuSpriteHistoryPass(ppu);
  EXPECT_EQ(ppu->spriteStable[3], 0);
}

TEST_F(Sprites, CompositingCopiesOrMergesOverTheVisibleSpans) {
  for (int i = 0; i < kPpuLineLen; ++i) {
    ppu->spriteLine[i] = kBackdrop;
    ppu->mainLine[i] = 0x8001;
    ppu->subLine[i] = 0x1001;
  }
  ppu->spriteLine[-10 + 272] = 0xE681;
  ppu->spriteLine[15 + 272] = 0x2681;
  PpuDrawSprites(ppu, 5, 0, false);
  EXPECT_EQ(ppu->mainLine[-10 + 272], 0xE681);
  EXPECT_EQ(ppu->mainLine[15 + 272], 0x8001);  // merge keeps the larger entry
  EXPECT_EQ(ppu->mainLine[0 + 272], 0x8001);
  PpuDrawSprites(ppu, 5, 1, true);
  EXPECT_EQ(ppu->subLine[15 + 272], 0x2681);
  EXPECT_EQ(ppu->subLine[0 + 272], kBackdrop);    // copy is verbatim
  EXPECT_EQ(ppu->subLine[-65 + 272], 0x1001);     // outside the drawn span

  // Inside the sprite window nothing is copied; the sub screen's own enable decides.
  for (int i = 0; i < kPpuLineLen; ++i) ppu->subLine[i] = ppu->mainLine[i] = 0x1001;
  ppu->wh[0] = 10;
  ppu->wh[1] = 20;
  ppu->wobjsel = 0x02;
  ppu->tmw = 0x10;
  PpuDrawSprites(ppu, 5, 0, true);
  PpuDrawSprites(ppu, 5, 1, true);
  EXPECT_EQ(ppu->mainLine[15 + 272], 0x1001);
  EXPECT_EQ(ppu->mainLine[-10 + 272], 0xE681);
  EXPECT_EQ(ppu->subLine[15 + 272], 0x2681);
  // The sprite clamp bit keeps sprites out of the extra columns.
  for (int i = 0; i < kPpuLineLen; ++i) ppu->mainLine[i] = 0x1001;
  PpuSetWidescreenLayerClamp(ppu, 0x10);
  PpuDrawSprites(ppu, 5, 0, true);
  EXPECT_EQ(ppu->mainLine[-10 + 272], 0x1001);
  EXPECT_EQ(ppu->mainLine[0 + 272], kBackdrop);
}

}  // namespace
