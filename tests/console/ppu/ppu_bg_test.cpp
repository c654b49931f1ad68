// Background line drawers: line entries built from hand-made VRAM against values worked
// out by hand from the tilemap and character layouts.
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_bg.h"
#include "console/ppu/ppu_windows.h"
#include "console/ppu/ppu_widescreen.h"

namespace {

constexpr uint16_t kBackdrop = 0x0500;
constexpr int kMap = 0x0000;    // BG1SC = $00: tilemap at word 0
constexpr int kChars = 0x2000;  // BG12NBA = $02: BG1 characters at word $2000

// Colour of pixel p in row r of character chr in the test pattern (never 0).
int pattern(int chr, int r, int p, int bpp) { return (chr * 3 + r * 5 + p) % (bpp == 4 ? 15 : 3) + 1; }

class Backgrounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    ppu->bgsc[0] = kMap >> 8;
    ppu->bg12nba = kChars >> 12;
    ppu->tm = 0x01;
    clear_line();
  }
  void TearDown() override {
    ppu_free(ppu);
    g_snes_ppu_dbg_layer_mask = 0xFF;
  }
  void clear_line() { std::fill(std::begin(ppu->mainLine), std::end(ppu->mainLine), kBackdrop); }
  void pixel(int base, int bpp, int chr, int r, int p, int c) {
    const int b = 7 - p;
    uint16_t& w01 = ppu->vram[(base + chr * (bpp == 4 ? 16 : 8) + r) & 0x7FFF];
    w01 = static_cast<uint16_t>((w01 & ~(0x101 << b)) | (c & 1) << b | ((c >> 1) & 1) << (b + 8));
    if (bpp == 4) {
      uint16_t& w23 = ppu->vram[(base + chr * 16 + r + 8) & 0x7FFF];
      w23 = static_cast<uint16_t>((w23 & ~(0x101 << b)) | ((c >> 2) & 1) << b | ((c >> 3) & 1) << (b + 8));
    }
  }
  void patterned(int base, int bpp, int chr) {
    for (int r = 0; r < 8; ++r)
      for (int p = 0; p < 8; ++p) pixel(base, bpp, chr, r, p, pattern(chr, r, p, bpp));
  }
  void solid(int base, int bpp, int chr, int c) {
    for (int r = 0; r < 8; ++r)
      for (int p = 0; p < 8; ++p) pixel(base, bpp, chr, r, p, c);
  }
  // Every map column c of rows 0-31 (both screens of a 64-column map) shows character
  // c % 15 + 1, solid in that colour, with palette = row & 7.
  void column_map(int bpp, int map = kMap, int chars = kChars) {
    for (int c = 1; c <= 15; ++c) solid(chars, bpp, c, bpp == 4 ? c : (c % 3) + 1);
    for (int screen = 0; screen < 2; ++screen)
      for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c)
          ppu->vram[map + screen * 0x400 + r * 32 + c] = static_cast<uint16_t>(((screen * 32 + c) % 15 + 1) | (r & 7) << 10);
  }
  // The map column shown at screen column x of a column_map, from its solid colour.
  int shown_column(int x) const { return (ppu->mainLine[x + kPpuLineOrigin] & 0x0F) - 1; }
  uint16_t at(int x) const { return ppu->mainLine[x + kPpuLineOrigin]; }

  Ppu* ppu = nullptr;
};

TEST_F(Backgrounds, EightByEightTilesInBothDepthsAndAllFlips) {
  const struct {
    int bpp;
    uint16_t flags;  // palette, priority and flip bits of the tilemap entry
  } cases[] = {{4, 0x0000}, {4, 0x4000}, {4, 0x8000}, {4, 0xC000}, {4, 0x2C00},
               {2, 0x0000}, {2, 0x4000}, {2, 0x8000}, {2, 0xE400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpp << " bpp, entry flags " << std::hex << c.flags);
    std::fill(std::begin(ppu->vram), std::end(ppu->vram), 0);
    clear_line();
    patterned(kChars, c.bpp, 0x45);
    ppu->vram[kMap + 2 * 32 + 3] = static_cast<uint16_t>(0x45 | c.flags);  // row 2, column 3
    ppu->hofs[0] = 5;
    ppu->vofs[0] = 12;  // line 5: v = 17, row 2, fine row 1
    if (c.bpp == 4) PpuDrawBackground_4bpp(ppu, ppu->mainLine, 5, 0, 0, 0xC000, 0x8000);
    else PpuDrawBackground_2bpp(ppu, ppu->mainLine, 5, 0, 0, 0xC000, 0x8000);
    const int r = (c.flags & 0x8000) ? 6 : 1;
    const uint16_t key = static_cast<uint16_t>(((c.flags & 0x2000) ? 0xC000 : 0x8000) +
                                               ((c.flags >> 10) & 7) * (c.bpp == 4 ? 16 : 4));
    // Map column 3 covers h 24..31, screen columns 19..26.
    for (int x = 19; x < 27; ++x) {
      const int p = (c.flags & 0x4000) ? 7 - (x - 19) : x - 19;
      ASSERT_EQ(at(x), key + pattern(0x45, r, p, c.bpp)) << "column " << x;
    }
    EXPECT_EQ(at(18), kBackdrop);
    EXPECT_EQ(at(27), kBackdrop);
  }
}

TEST_F(Backgrounds, SixteenBySixteenTiles) {
  for (int bpp : {4, 2}) {
    SCOPED_TRACE(bpp);
    std::fill(std::begin(ppu->vram), std::end(ppu->vram), 0);
    for (int chr : {0x20, 0x21, 0x30, 0x31}) patterned(kChars, bpp, chr);
    ppu->bgmode = 0x10;
    ppu->vram[kMap + 1 * 32 + 2] = 0x4020;  // row 1, column 2 (h 32..47, v 16..31), h-flipped
    ppu->vofs[0] = 20;                      // line 5: v = 25, fine y 9
    for (int mosaic : {0, 1}) {
      clear_line();
      PpuDrawBackgroundBig(ppu, ppu->mainLine, 5, 0, 0, bpp, 0xC000, 0x8000, mosaic);
      for (int x = 32; x < 48; ++x) {
        const int fx = 15 - (x - 32);
        const int chr = 0x20 + fx / 8 + 16;  // lower half of the tile
        ASSERT_EQ(at(x), 0x8000 + pattern(chr, 1, fx % 8, bpp)) << x;
      }
      EXPECT_EQ(at(31), kBackdrop);
      EXPECT_EQ(at(48), kBackdrop);
      // Mosaic size 0 (the table is the identity) changes nothing.
      for (int i = 0; i < 256; ++i) ppu->mosaicTable[i] = static_cast<uint8_t>(i);
    }
  }
}

TEST_F(Backgrounds, MapWidthDecidesWhatAScrollOf256Shows) {
  column_map(4);
  const struct {
    uint8_t sc;
    int hofs;
    int column0;  // map column at screen column 0
  } cases[] = {
      {0x00, 0, 0}, {0x00, 256, 0},  // 32 columns: wraps every 256
      {0x01, 0, 0}, {0x01, 256, 32},  // 64 columns: the right screen
      {0x01, 512, 0}, {0x01, 264, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sc " << int(c.sc) << " hofs " << c.hofs);
    clear_line();
    ppu->bgsc[0] = c.sc;
    ppu->hofs[0] = static_cast<uint16_t>(c.hofs);
    PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
    EXPECT_EQ(shown_column(0), c.column0 % 15);
    EXPECT_EQ(shown_column(8), (c.column0 + 1) % 15);
  }
  // 64 rows: v bit 8 moves to the lower screens.
  ppu->bgsc[0] = 0x02;
  ppu->hofs[0] = 0;
  ppu->vram[0x400] = 0x0005;  // lower screen, row 0, column 0
  ppu->vofs[0] = 255;          // line 1: v = 256
  clear_line();
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(at(0), 0x8005);
}

TEST_F(Backgrounds, MapWrapsIntoTheExtraColumns) {
  column_map(4);
  PpuSetExtraSpace(ppu, 64);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  for (int x = -16; x <= -9; ++x) EXPECT_EQ(shown_column(x), 30 % 15) << x;
  EXPECT_EQ(shown_column(-17), 29 % 15);
  EXPECT_EQ(shown_column(-64), 24 % 15);
  EXPECT_EQ(shown_column(319), 7 % 15);  // 319 = 256 + 63: map column 7 again
  EXPECT_EQ(at(-65), kBackdrop);
  EXPECT_EQ(at(320), kBackdrop);
}

TEST_F(Backgrounds, EmptyTilesAndTransparentPixelsLeaveEntriesAlone) {
  ppu->vram[kMap + 0] = 0x0002;  // character 2: all planes zero
  ppu->vram[kMap + 1] = 0x0003;  // character 3: only pixel 4 of row 1 opaque
  pixel(kChars, 4, 3, 1, 4, 7);
  ppu->mainLine[3 + kPpuLineOrigin] = 0x0000;  // a lower entry is not overwritten by an empty tile
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(at(3), 0x0000);
  for (int x : {0, 7, 8, 11, 13, 15}) EXPECT_EQ(at(x), kBackdrop) << x;
  EXPECT_EQ(at(12), 0x8007);
}

TEST_F(Backgrounds, HigherRankWinsWhateverTheOrder) {
  column_map(4);
  // BG1: map columns 0-1 high priority, columns 2-3 low.
  ppu->vram[kMap + 0] |= 0x2000;
  ppu->vram[kMap + 1] |= 0x2000;
  ppu->bgsc[1] = 0x08;  // BG2 map at word $800, characters at $3000
  ppu->bg12nba = 0x32;
  ppu->tm = 0x03;
  for (int c = 0; c < 4; ++c) ppu->vram[0x800 + c] = 0x2001;  // BG2 high priority everywhere
  solid(0x3000, 4, 1, 9);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 1, 0xB100, 0x7100);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x) >> 8, 0xC0) << x;  // stays BG1 high
  for (int x = 16; x < 32; ++x) EXPECT_EQ(at(x), 0xB109) << x;    // covers BG1 low
  // Drawn the other way round the result is the same.
  clear_line();
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 1, 0xB100, 0x7100);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(at(x) >> 8, 0xC0) << x;
  for (int x = 16; x < 32; ++x) EXPECT_EQ(at(x), 0xB109) << x;
}

TEST_F(Backgrounds, ScreenEnablesAndTheDebugMask) {
  column_map(4);
  ppu->ts = 0x01;
  ppu->wh[0] = 0;
  ppu->wh[1] = 255;
  ppu->w12sel = 0x02;
  ppu->tsw = 0x01;  // on the sub screen the window covers the whole line
  const struct {
    uint8_t tm, mask;
    int sub;
    bool drawn;
  } cases[] = {
      {0x01, 0xFF, 0, true}, {0x02, 0xFF, 0, false}, {0x01, 0xFE, 0, false}, {0x00, 0xFF, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tm " << int(c.tm) << " mask " << int(c.mask) << " sub " << c.sub);
    clear_line();
    ppu->tm = c.tm;
    g_snes_ppu_dbg_layer_mask = c.mask;
    PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, c.sub, 0, 0xC000, 0x8000);
    PpuDrawBackground_2bpp(ppu, ppu->mainLine, 1, c.sub, 0, 0xC000, 0x8000);
    PpuDrawBackgroundBig(ppu, ppu->mainLine, 1, c.sub, 0, 4, 0xC000, 0x8000, false);
    PpuDrawBackground_4bpp_mosaic(ppu, ppu->mainLine, 1, c.sub, 0, 0xC000, 0x8000);
    int drawn = 0;
    for (int x = 0; x < 256; ++x) drawn += at(x) != kBackdrop;
    EXPECT_EQ(drawn, c.drawn ? 256 : 0);
  }
  // A window on the main screen cuts the layer's line.
  clear_line();
  g_snes_ppu_dbg_layer_mask = 0xFF;
  ppu->tm = 0x01;
  ppu->tmw = 0x01;
  ppu->wh[0] = 10;
  ppu->wh[1] = 19;
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_NE(at(9), kBackdrop);
  for (int x = 10; x < 20; ++x) EXPECT_EQ(at(x), kBackdrop) << x;
  EXPECT_NE(at(20), kBackdrop);
}

void mosaic_table(Ppu* ppu, int size) {
  ppu->mosaic = static_cast<uint8_t>(size << 4 | 0x01);
  for (int x = 0; x < 256; ++x) ppu->mosaicTable[x] = static_cast<uint8_t>(x - x % (size + 1));
}

TEST_F(Backgrounds, MosaicBlocksTakeTheirFirstColumnsPixel) {
  for (int bpp : {4, 2}) {
    SCOPED_TRACE(bpp);
    std::fill(std::begin(ppu->vram), std::end(ppu->vram), 0);
    clear_line();
    for (int c = 0; c < 32; ++c) ppu->vram[kMap + c] = 0x0040;
    patterned(kChars, bpp, 0x40);
    mosaic_table(ppu, 3);
    ppu->vofs[0] = 0;
    // Line 7: v = table[7] = 4, fine row 4.
    if (bpp == 4) PpuDrawBackground_4bpp_mosaic(ppu, ppu->mainLine, 7, 0, 0, 0xC000, 0x8000);
    else PpuDrawBackground_2bpp_mosaic(ppu, ppu->mainLine, 7, 0, 0, 0xC000, 0x8000);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x), 0x8000 + pattern(0x40, 4, 0, bpp)) << x;
    for (int x = 4; x < 8; ++x) EXPECT_EQ(at(x), 0x8000 + pattern(0x40, 4, 4, bpp)) << x;
    EXPECT_EQ(at(255), 0x8000 + pattern(0x40, 4, 4, bpp));
  }
}

TEST_F(Backgrounds, MosaicSpansOutsideTheConsoleColumns) {
  column_map(4);
  PpuSetExtraSpace(ppu, 64);
  mosaic_table(ppu, 3);
  // Left of column 0 the first block runs from the span's start up to column 3.
  PpuDrawBackground_4bpp_mosaic(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  for (int x = -64; x < 4; ++x) ASSERT_EQ(shown_column(x), 24 % 15) << x;
  EXPECT_EQ(shown_column(4), 0);
  // A window edge in the right extra columns: the span [265, 320) keeps the block grid.
  clear_line();
  ppu->tmw = 0x01;
  ppu->w12sel = 0x02;
  ppu->wh[0] = 100;
  ppu->wh[1] = 200;
  PpuSetWidescreenWindowExpansion(ppu, 0x01, 0x01);  // window 1 becomes [36, 265)
  ppu->hofs[0] = 5;
  PpuDrawBackground_4bpp_mosaic(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(at(264), kBackdrop);
  // Block 265..267 shows h = 270 (map column 33 & 31), even where h reaches 272.
  for (int x = 265; x < 268; ++x) EXPECT_EQ(shown_column(x), 1) << x;
  for (int x = 268; x < 272; ++x) EXPECT_EQ(shown_column(x), 2) << x;
  // Every first block right of column 255 is one to size + 1 columns wide.
  for (int size = 0; size < 16; ++size) {
    mosaic_table(ppu, size);
    for (int x0 = 256; x0 < 528; ++x0) {
      const int w = PpuMosaicFirstBlock(ppu, x0);
      ASSERT_GE(w, 1) << size << " " << x0;
      ASSERT_LE(w, size + 1) << size << " " << x0;
      ASSERT_EQ((x0 + w) % (size + 1), 0) << size << " " << x0;
    }
  }
}

TEST_F(Backgrounds, SpanOffsetsOfTheAnchorBandAndMarginGap) {
  column_map(4);
  PpuSetExtraSpace(ppu, 16);
  PpuSetWidescreenLayerAnchorBand(ppu, 0, 0, 10, 16, 240);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  // [-16, 0) shows picture columns [0, 16); [0, 16) and [240, 256) are blank gaps.
  EXPECT_EQ(shown_column(-16), 0);
  EXPECT_EQ(shown_column(-8), 1);
  EXPECT_EQ(at(0), kBackdrop);
  EXPECT_EQ(at(15), kBackdrop);
  EXPECT_EQ(shown_column(16), 2);
  EXPECT_EQ(at(255), kBackdrop);
  EXPECT_EQ(shown_column(256), 30 % 15);  // picture column 240
  // On another line the margin gap moves the left side by 8 columns.
  clear_line();
  PpuSetWidescreenLayerMarginGap(ppu, 0, 8, 0);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 20, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(shown_column(-8), 30 % 15);  // -8 - 8 = -16: map column 30
  EXPECT_EQ(shown_column(0), 0);
}

TEST_F(Backgrounds, OffsetPerTileInModeTwo) {
  column_map(4);
  ppu->bgmode = 0x02;
  ppu->bgsc[2] = 0x10;  // BG3 map at word $1000
  ppu->hofs[0] = 3;
  // hrow = (BG3VOFS - 1) >> 3 = 63 (row 31), vrow = (BG3VOFS + 7) >> 3 = 0.
  auto bg3 = [&](int col, int row) -> uint16_t& { return ppu->vram[0x1000 + row * 32 + col]; };
  const struct {
    uint16_t hword, vword;  // BG3 words of offset column 0 (screen columns 5..8)
    int column5, row5;      // map column and row (palette) at screen column 5
  } cases[] = {
      {0x0000, 0x0000, 1, 0},    // no valid bits: own scroll, h = 8
      {0x2040, 0x0000, 9, 0},    // BG1's bit: H = 0x40 | 3, h = 72
      {0x4040, 0x0000, 1, 0},    // BG2's bit only: ignored by BG1
      {0x0000, 0x2008, 1, 1},    // vertical: V = 9, v = 10
      {0x2040, 0x2010, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hword << " " << c.vword);
    clear_line();
    bg3(0, 31) = c.hword;
    bg3(0, 0) = c.vword;
    PpuDrawBackground_4bpp_opt(ppu, 1, 0, 0, 0xC000, 0x8000);
    // The first 8 - (BG1HOFS & 7) = 5 columns ignore the table.
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(shown_column(x), 0) << x;
      EXPECT_EQ((at(x) >> 4) & 7, 0) << x;
    }
    EXPECT_EQ(shown_column(5), c.column5);
    EXPECT_EQ((at(5) >> 4) & 7, c.row5);
    EXPECT_EQ(shown_column(12), c.column5);  // the chunk runs to the layer's next tile edge
    // Offset column 1 holds no valid bits: h = 16.
    EXPECT_EQ(shown_column(13), 2);
    EXPECT_EQ((at(13) >> 4) & 7, 0);
  }
  // BG2 reads bit 14.
  ppu->bgsc[1] = 0x00;
  ppu->bg12nba = 0x22;
  ppu->tm = 0x02;
  ppu->hofs[1] = 3;
  bg3(0, 31) = 0x4040;
  bg3(0, 0) = 0;
  clear_line();
  PpuDrawBackground_4bpp_opt(ppu, 1, 0, 1, 0xB100, 0x7100);
  EXPECT_EQ(shown_column(5), 9);
  EXPECT_EQ(at(5) >> 8, 0x71);
}

TEST_F(Backgrounds, HudSplitMovesTheStatusBarSidesToTheScreenEdges) {
  column_map(2);
  ppu->bg34nba = kChars >> 12;  // BG3 shares BG1's map and characters
  ppu->tm = 0x04;
  PpuSetExtraSpace(ppu, 16);
  PpuSetWidescreenHudSplit(ppu, 10, 40, 200);
  PpuDrawBackground_2bpp(ppu, ppu->mainLine, 5, 0, 2, 0x3200, 0x1200);
  auto col = [&](int x) { return at(x) == kBackdrop ? -1 : (at(x) & 3); };
  // Picture columns [0, 40) at [-16, 24), [40, 200) in place, [200, 256) at [216, 272).
  const struct {
    int x, map_column;  // -1: not drawn
  } cases[] = {{-16, 0}, {23, 4}, {24, -1}, {39, -1}, {40, 5}, {199, 24}, {200, -1}, {215, -1}, {216, 25}, {271, 31}};
  for (const auto& c : cases)
    EXPECT_EQ(col(c.x), c.map_column < 0 ? -1 : (c.map_column % 15 + 1) % 3 + 1) << c.x;
  // Below the split line, or drawn into a scratch line, BG3 keeps its plain span.
  clear_line();
  PpuDrawBackground_2bpp(ppu, ppu->mainLine, 10, 0, 2, 0x3200, 0x1200);
  EXPECT_EQ(at(-16), kBackdrop);
  EXPECT_EQ(col(24), (3 % 15 + 1) % 3 + 1);
  std::vector<uint16_t> scratch(kPpuLineLen, 0);
  PpuDrawBackground_2bpp(ppu, scratch.data(), 5, 0, 2, 0x3200, 0x1200);
  EXPECT_EQ(scratch[-16 + kPpuLineOrigin], 0);
  EXPECT_NE(scratch[30 + kPpuLineOrigin], 0);
}

void enhancer(Ppu*, int, int, void*) {}

TEST_F(Backgrounds, LineEnhancerGatesTheExtraColumns) {
  column_map(4);
  ppu->bgsc[1] = kMap >> 8;
  ppu->bg12nba = 0x22;
  ppu->tm = 0x03;
  PpuSetExtraSpace(ppu, 16);
  PpuSetWidescreenLineEnhancer(ppu, enhancer, nullptr);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(at(-1), kBackdrop);  // BG1 only within the console's columns
  EXPECT_NE(at(0), kBackdrop);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 1, 0xB100, 0x7100);
  EXPECT_EQ(at(-1) >> 8, 0x71);  // BG2 everywhere
  // With a viewport inset the source column must lie inside it.
  clear_line();
  PpuSetWidescreenLayerViewportInset(ppu, 0, 8, 16);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(at(7), kBackdrop);
  EXPECT_NE(at(8), kBackdrop);
  EXPECT_NE(at(239), kBackdrop);
  EXPECT_EQ(at(240), kBackdrop);
  // Without the enhancer no gate applies.
  clear_line();
  PpuSetWidescreenLineEnhancer(ppu, nullptr, nullptr);
  PpuDrawBackground_4bpp(ppu, ppu->mainLine, 1, 0, 0, 0xC000, 0x8000);
  EXPECT_NE(at(-16), kBackdrop);
}

TEST_F(Backgrounds, CaptureRowsHoldPaletteAndColour) {
  column_map(4);
  ppu->vram[kMap + 3 * 32 + 2] = 0x0000;  // row 3, column 2: character 0, all transparent
  PpuSetMode2LayerCapture(ppu, 0);
  // Line 24: v = 24, tilemap row 3 (palette 3).
  PpuCaptureBackground_4bpp(ppu, 24, 0, 0);
  const uint8_t* colour = ppu->mode2CaptureColor[23];
  const uint8_t* palette = ppu->mode2CapturePalette[23];
  EXPECT_EQ(colour[0], 3 * 16 + 1);
  EXPECT_EQ(colour[16], 0);  // transparent
  EXPECT_EQ(palette[16], 0);
  EXPECT_EQ(colour[255], 3 * 16 + 32 % 15);
  EXPECT_EQ(palette[255], 3 * 16);
  // Mode 2's drawer clears and refills the same rows.
  ppu->mode2CaptureColor[23][0] = 0xEE;
  ppu->bgmode = 0x02;
  PpuDrawBackground_4bpp_opt(ppu, 24, 0, 0, 0xC000, 0x8000);
  EXPECT_EQ(colour[0], 3 * 16 + 1);
  EXPECT_EQ(at(0), 0x8000 + 3 * 16 + 1);
  // The sub screen never captures.
  ppu->mode2CaptureColor[23][0] = 0xEE;
  PpuCaptureBackground_4bpp(ppu, 24, 1, 0);
  EXPECT_EQ(colour[0], 0xEE);
}

}  // namespace
