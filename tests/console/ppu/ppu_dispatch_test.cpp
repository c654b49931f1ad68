// Background layer dispatch: which layers each BG mode draws with which priority words, the
// inline 8-bit and Mode 7 drawers, and the widescreen fill policies.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_bg.h"
#include "console/ppu/ppu_dispatch.h"
#include "console/ppu/ppu_windows.h"
#include "console/ppu/ppu_widescreen.h"

namespace {

constexpr uint16_t kBackdrop = 0x0500;

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    fill(ppu->mainLine, kBackdrop);
  }
  void TearDown() override { ppu_free(ppu); }
  static void fill(uint16_t* line, uint16_t v) { std::fill(line, line + kPpuLineLen, v); }
  // Character chr at word base, every pixel colour c (2, 4 or 8 bits per pixel).
  void solid(int base, int bpp, int chr, int c) {
    const int words = bpp * 4;
    for (int r = 0; r < 8; ++r)
      for (int plane = 0; plane < bpp; plane += 2) {
        const uint16_t lo = ((c >> plane) & 1) ? 0x00FF : 0, hi = ((c >> (plane + 1)) & 1) ? 0xFF00 : 0;
        ppu->vram[(base + chr * words + r + plane * 4) & 0x7FFF] = lo | hi;
      }
  }
  // The whole 32x32 tilemap at word map shows entry e.
  void map_all(int map, uint16_t e) { std::fill(ppu->vram + map, ppu->vram + map + 0x400, e); }
  uint16_t at(int x) const { return ppu->mainLine[x + kPpuLineOrigin]; }

  Ppu* ppu = nullptr;
};

TEST_F(Dispatch, ModeZeroPriorityWordsCarryTheColourBlockAndBg4DrawsAsBg2) {
  // Each layer alone: map at word L*0x400, characters at 0x1000 * (L + 1), colour 2, palette 1.
  ppu->bgsc[0] = 0x00, ppu->bgsc[1] = 0x04, ppu->bgsc[2] = 0x08, ppu->bgsc[3] = 0x0C;
  ppu->bg12nba = 0x21, ppu->bg34nba = 0x43;
  for (int L = 0; L < 4; ++L) solid(0x1000 * (L + 1), 2, 1, 2);
  const uint16_t expect_low[4] = {0x8000, 0x7120, 0x1240, 0x1160};
  const uint16_t expect_high[4] = {0xC000, 0xB120, 0x3240, 0x3160};
  for (int L = 0; L < 4; ++L) {
    for (uint16_t prio : {0x0000, 0x2000}) {
      SCOPED_TRACE(testing::Message() << "layer " << L << " prio " << prio);
      std::fill(ppu->vram, ppu->vram + 0x1000, 0);
      map_all(L * 0x400, static_cast<uint16_t>(0x0401 | prio));
      ppu->tm = static_cast<uint8_t>(1 << L);
      fill(ppu->mainLine, kBackdrop);
      PpuDrawBackgrounds(ppu, 10, 0);
      const uint16_t word = prio ? expect_high[L] : expect_low[L];
      EXPECT_EQ(at(0), word + 4 + 2);
      EXPECT_EQ(at(255), word + 4 + 2);
    }
  }
}

TEST_F(Dispatch, ModeOneBg3InFrontOfBg1OnlyWithBgmodeBit3) {
  ppu->bgsc[0] = 0x00, ppu->bgsc[2] = 0x08;
  ppu->bg12nba = 0x01, ppu->bg34nba = 0x02;
  solid(0x1000, 4, 1, 5);
  solid(0x2000, 2, 1, 3);
  map_all(0x000, 0x2001);
  map_all(0x800, 0x2001);
  ppu->tm = 0x05;
  for (uint8_t mode : {0x01, 0x09}) {
    ppu->bgmode = mode;
    fill(ppu->mainLine, kBackdrop);
    PpuDrawBackgrounds(ppu, 20, 0);
    EXPECT_EQ(at(100), mode == 0x09 ? 0xF200 + 3 : 0xC000 + 5) << "BGMODE " << int(mode);
  }
}

TEST_F(Dispatch, ModesFourToSevenShowOnlyBg1sModeSevenPicture) {
  // Mode 7 plane: every map byte is character 1, whose pixels are all colour 0x42. BG2 has
  // a solid 4-bit tile everywhere that must not show.
  for (int i = 0; i < 0x4000; ++i) ppu->vram[i] = 0x0001;
  for (int i = 0; i < 64; ++i) ppu->vram[64 + i] = 0x4201;
  ppu->m7matrix[0] = ppu->m7matrix[3] = 0x0100;
  ppu->bgsc[1] = 0x78, ppu->bg12nba = 0x70;
  solid(0x7000, 4, 1, 9);
  std::fill(ppu->vram + 0x7800, ppu->vram + 0x7C00, 0x2001);
  ppu->tm = 0x03;
  for (uint8_t mode : {4, 5, 6, 7}) {
    ppu->bgmode = mode;
    fill(ppu->mainLine, kBackdrop);
    PpuDrawBackgrounds(ppu, 30, 0);
    for (int x : {0, 77, 255}) EXPECT_EQ(at(x), 0x5042) << "mode " << int(mode) << " x " << x;
  }
}

TEST_F(Dispatch, ModeThreeDrawsEightBitPixelsAsCgramIndices) {
  // Character 2 (words 64..95 from base 0x2000): row 0 pixel 0 = 0xA5 in planes 0..7, the
  // rest of the row 0x5A. Tile at map column 0 with h-flip and priority in column 1.
  ppu->bgmode = 3;
  ppu->bg12nba = 0x02;
  ppu->tm = 0x01;
  for (int k = 0; k < 4; ++k) {
    const int lo = (0xA5 >> (2 * k)) & 1, hi = (0xA5 >> (2 * k + 1)) & 1;
    const int lo_rest = (0x5A >> (2 * k)) & 1, hi_rest = (0x5A >> (2 * k + 1)) & 1;
    uint16_t w = 0;
    for (int p = 0; p < 8; ++p) {
      const int b = 7 - p;
      w |= static_cast<uint16_t>((p == 0 ? lo : lo_rest) << b | (p == 0 ? hi : hi_rest) << (b + 8));
    }
    ppu->vram[0x2000 + 2 * 32 + 8 * k] = w;
  }
  ppu->vram[0] = 0x0002;
  ppu->vram[1] = 0x6002;
  PpuDrawBackgrounds(ppu, 0, 0);  // line 0 with VOFS 0: tile row 0
  EXPECT_EQ(at(0), 0x8000 + 0xA5);
  EXPECT_EQ(at(1), 0x8000 + 0x5A);
  EXPECT_EQ(at(8), 0xC000 + 0x5A);
  EXPECT_EQ(at(15), 0xC000 + 0xA5);
  EXPECT_EQ(at(16), kBackdrop);  // character 0 is empty
}

class Mode7 : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    ppu->bgmode = 7;
    ppu->tm = 0x01;
    ppu->m7matrix[0] = ppu->m7matrix[3] = 0x0100;  // identity
    // Plane map: character (column & 0x7F) + 1 at every row; character c's pixels are colour c,
    // except character 0, whose pixels are colour 0xEE.
    for (int row = 0; row < 128; ++row)
      for (int col = 0; col < 128; ++col) {
        uint16_t& w = ppu->vram[row * 128 + col];
        w = static_cast<uint16_t>((w & 0xFF00) | ((col + 1) & 0xFF));
      }
    for (int c = 0; c < 256; ++c)
      for (int i = 0; i < 64; ++i) {
        uint16_t& w = ppu->vram[c * 64 + i];
        w = static_cast<uint16_t>((w & 0x00FF) | (c ? c : 0xEE) << 8);
      }
  }
  void draw(int y) {
    fill(ppu->mainLine, kBackdrop);
    PpuDrawBackgroundMode7(ppu, ppu->mainLine, y, 0);
  }
};

TEST_F(Mode7, IdentityMatrixWrapsThePlaneAndFillsTheExtraColumns) {
  PpuSetExtraSpace(ppu, 16);
  draw(5);
  EXPECT_EQ(at(0), 0x5000 + 1);
  EXPECT_EQ(at(8), 0x5000 + 2);
  EXPECT_EQ(at(255), 0x5000 + 32);
  EXPECT_EQ(at(-1), 0x5000 + 128);  // plane column 1023: character column 127
  EXPECT_EQ(at(-16), 0x5000 + 127);
  EXPECT_EQ(at(271), 0x5000 + 34);
  EXPECT_EQ(at(-17), kBackdrop);
}

TEST_F(Mode7, HorizontalFlipReadsTheLineBackwards) {
  ppu->m7sel = 0x01;
  draw(5);
  EXPECT_EQ(at(0), 0x5000 + 32);
  EXPECT_EQ(at(255), 0x5000 + 1);
}

TEST_F(Mode7, OutsideThePlaneIsTransparentOrCharacterZero) {
  ppu->m7hofs = 0x1F00;  // -256: columns 0..255 lie left of the plane
  const struct {
    uint8_t m7sel;
    uint16_t expect;
  } cases[] = {{0x00, 0x5000 + 97}, {0x80, kBackdrop}, {0xC0, 0x50EE}};
  for (const auto& c : cases) {
    ppu->m7sel = c.m7sel;
    draw(5);
    EXPECT_EQ(at(0), c.expect) << "M7SEL " << std::hex << int(c.m7sel);
  }
}

TEST_F(Mode7, MosaicRepeatsTheFirstPixelOfEachBlock) {
  ppu->mosaic = 0x71;  // size 8, BG1
  for (int x = 0; x < 256; ++x) ppu->mosaicTable[x] = static_cast<uint8_t>(x - x % 8);
  ppu->m7hofs = 4;
  draw(5);
  // Block 0 takes plane column 4 (character 1), block 1 plane column 12 (character 2).
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x), 0x5001) << x;
  for (int x = 8; x < 16; ++x) EXPECT_EQ(at(x), 0x5002) << x;
}

class Policies : public Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    ppu->bgmode = 1;
    ppu->tm = 0x01;
    ppu->bg12nba = 0x01;
    // Map column 0 shows colour 3, column 31 colour 7, every other column colour 1.
    solid(0x1000, 4, 1, 1);
    solid(0x1000, 4, 2, 3);
    solid(0x1000, 4, 3, 7);
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c) ppu->vram[r * 32 + c] = static_cast<uint16_t>(c == 0 ? 2 : c == 31 ? 3 : 1);
  }
  void policy(uint16_t* dst) { PpuDrawBackground_4bpp_policy(ppu, dst, 40, 0, 0, 0xC000, 0x8000, false); }
};

TEST_F(Policies, StretchBandSpreadsTheConsoleColumnsOverTheWholeWidth) {
  PpuSetExtraSpace(ppu, 16);
  PpuSetWidescreenLayerStretchBand(ppu, 0, 30, 50);
  policy(ppu->mainLine);
  EXPECT_EQ(at(-16), 0x8000 + 3);  // source column 0
  EXPECT_EQ(at(271), 0x8000 + 7);  // source column 255
  EXPECT_EQ(at(128), 0x8000 + 1);
}

TEST_F(Policies, ElasticSlotWinsOverWorldMirrorSlot) {
  PpuSetExtraSpace(ppu, 64);
  const PpuElasticSegment segs[2] = {{0, 8, -64, 0}, {0, 256, 0, 256}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, 0, 0, 100, segs, 2);
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, 0, 0, 100, 0, 128);

  std::vector<uint16_t> src(kPpuLineLen, kBackdrop), elastic(kPpuLineLen, kBackdrop), mirror(kPpuLineLen, kBackdrop);
  PpuDrawBackground_4bpp(ppu, src.data(), 40, 0, 0, 0xC000, 0x8000);
  PpuMergeElasticBackground(ppu, elastic.data(), src.data(), segs, 2);
  PpuMergeWorldMirroredBackground(ppu, mirror.data(), src.data(), 0, 128, 0);
  ASSERT_NE(elastic, mirror);
  policy(ppu->mainLine);
  EXPECT_EQ(std::vector<uint16_t>(ppu->mainLine, ppu->mainLine + kPpuLineLen), elastic);
}

TEST_F(Policies, LayerOutsideTheMaskGetsNoPolicyAndKeepsItsExtraColumns) {
  PpuSetExtraSpace(ppu, 64);
  const PpuElasticSegment segs[1] = {{0, 256, -64, 320}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, 0, 0, 100, segs, 1);
  PpuSetWidescreenLayerMask(ppu, 0x02);
  fill(ppu->mainLine, 0x0123);
  policy(ppu->mainLine);
  EXPECT_EQ(at(-1), 0x0123);
  EXPECT_EQ(at(-64), 0x0123);
  EXPECT_EQ(at(256), 0x0123);
  EXPECT_EQ(at(0), 0x8000 + 3);  // drawn directly: column 0 is column 0
  EXPECT_EQ(at(255), 0x8000 + 7);
}

TEST_F(Policies, RepeatBitPadsTheSidesFromTheOppositeEnd) {
  PpuSetExtraSpace(ppu, 16);
  PpuSetWidescreenLayerRepeat(ppu, 0x01);
  std::vector<uint16_t> src(kPpuLineLen, kBackdrop), padded(kPpuLineLen, kBackdrop);
  PpuDrawBackground_4bpp(ppu, src.data(), 40, 0, 0, 0xC000, 0x8000);
  PpuMergePaddedBackground(ppu, padded.data(), src.data(), true, false);
  policy(ppu->mainLine);
  EXPECT_EQ(std::vector<uint16_t>(ppu->mainLine, ppu->mainLine + kPpuLineLen), padded);
  EXPECT_EQ(at(-1), 0x8000 + 7);  // wrapped from column 255
}

}  // namespace
