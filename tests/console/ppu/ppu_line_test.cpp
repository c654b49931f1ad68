// Scanline runner: frame setup on line 0, master brightness, forced blank, colour math with
// the sub screen and the fixed colour, and which output columns a widescreen line writes.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_widescreen.h"

namespace {

constexpr uint32_t kUntouched = 0xDEADBEEF;

uint16_t bgr(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    bind(0);
    ppu->inidisp = 0x0F;
  }
  void TearDown() override { ppu_free(ppu); }
  // The extra columns are per side, so 64 gives a width of 256 + 128 = 384. The PPU holds a raw
  // pointer into pixels and assign may move the storage, so both must change together. The pitch
  // is in bytes, four per pixel.
  void bind(int extra) {
    width = 256 + 2 * extra;
    pixels.assign(static_cast<size_t>(width) * 224, kUntouched);
    PpuBeginDrawing(ppu, pixels.data(), width * 4, 1);
  }
  uint32_t px(int row, int column) const { return pixels[static_cast<size_t>(row) * width + column]; }
  // BG1 shows a solid 4-bit tile of colour index c everywhere (mode 1).
  void solid_bg1(int c) {
    ppu->bgmode = 1;
    // Characters start at $1000 and a 4-bit one takes 16 words, so character 1 begins at $1010:
    // planes 0 and 1 in its first eight words, planes 2 and 3 in the next eight.
    ppu->bg12nba = 0x01;
    for (int r = 0; r < 8; ++r) {
      ppu->vram[0x1010 + r] = static_cast<uint16_t>(((c & 1) ? 0x00FF : 0) | ((c & 2) ? 0xFF00 : 0));
      ppu->vram[0x1018 + r] = static_cast<uint16_t>(((c & 4) ? 0x00FF : 0) | ((c & 8) ? 0xFF00 : 0));
    }
    // The map base is still 0, so these $400 words are the whole 32 x 32 map.
    std::fill(ppu->vram, ppu->vram + 0x400, 0x0001);
  }

  Ppu* ppu = nullptr;
  std::vector<uint32_t> pixels;
  int width = 256;
};

TEST_F(Runner, LineZeroWritesNoPixelsAndTogglesTheFieldBit) {
  const uint8_t before = ppu_read(ppu, 0x3F) & 0x80;
  ppu_runLine(ppu, 0);
  EXPECT_NE(ppu_read(ppu, 0x3F) & 0x80, before);
  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x80, before);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == kUntouched; }));
}

TEST_F(Runner, MasterBrightnessScalesTheBackdrop) {
  ppu->cgram[0] = 0x7FFF;
  const struct {
    uint8_t inidisp;
    uint32_t expect;
  } cases[] = {{0x0F, 0x00FFFFFF}, {0x08, 0x00888888}, {0x00, 0x00000000}};
  // White at brightness 8 gives 255 * 8 / 15 = 136, which is $88 in each component.
  for (const auto& c : cases) {
    ppu->inidisp = c.inidisp;
    ppu_runLine(ppu, 1);
    EXPECT_EQ(px(0, 0), c.expect) << "INIDISP " << std::hex << int(c.inidisp);
    EXPECT_EQ(px(0, 255), c.expect);
  }
}

TEST_F(Runner, ForcedBlankClearsTheWholeRowWithTheExtraColumns) {
  PpuSetExtraSpace(ppu, 64);
  // Just 16 of the 64 extra columns per side are in use here, yet forced blank must zero all 384.
  PpuSetExtraSideSpace(ppu, 16, 16, 0);
  bind(64);
  ppu->cgram[0] = 0x7FFF;
  ppu->inidisp = 0x8F;
  ppu_runLine(ppu, 3);
  for (int x = 0; x < width; ++x) ASSERT_EQ(px(2, x), 0u) << x;
  EXPECT_EQ(px(1, 0), kUntouched);
  EXPECT_EQ(px(3, 0), kUntouched);
}

TEST_F(Runner, ColourMathAddsSubtractsAndHalves) {
  // Main: BG1 colour 1. Second operand: the sub screen's BG1 (colour 1 as well) or the fixed colour.
  solid_bg1(1);
  ppu->tm = 0x01;
  const struct {
    const char* name;
    uint16_t main_colour;
    uint8_t ts, cgwsel, cgadsub;
    uint16_t fixed;
    uint32_t expect_red;
  } cases[] = {
      {"half add of sub 31 + 31", bgr(31, 0, 0), 0x01, 0x02, 0x41, 0, 255},
      {"half add of fixed 31 + 31", bgr(31, 0, 0), 0x00, 0x00, 0x41, bgr(31, 0, 0), 255},
      {"add saturates", bgr(20, 0, 0), 0x01, 0x02, 0x01, 0, 255},
      {"subtract of 20 from 10", bgr(10, 0, 0), 0x00, 0x00, 0x81, bgr(20, 0, 0), 0},
      {"subtract 4 from 10", bgr(10, 0, 0), 0x00, 0x00, 0x81, bgr(4, 0, 0), (6 << 3) | (6 >> 2)},
      {"layer without math", bgr(10, 0, 0), 0x00, 0x00, 0x02, bgr(4, 0, 0), (10 << 3) | (10 >> 2)},
      {"math nowhere", bgr(10, 0, 0), 0x00, 0x30, 0x01, bgr(4, 0, 0), (10 << 3) | (10 >> 2)},
      {"clipped everywhere", bgr(10, 0, 0), 0x00, 0xC0, 0x01, bgr(4, 0, 0), (4 << 3) | (4 >> 2)},
  };
  // Half add gives (31 + 31) / 2 = 31, so the sum must not be clamped before it is halved; plain
  // 20 + 20 = 40 is clamped to 31. With $30 in CGWSEL no column gets math, and with $C0 the main
  // colour turns black, leaving just the fixed 4.
  for (const auto& c : cases) {
    ppu->cgram[1] = c.main_colour;
    ppu->ts = c.ts;
    ppu->cgwsel = c.cgwsel;
    ppu->cgadsub = c.cgadsub;
    ppu->fixedColor = c.fixed;
    ppu_runLine(ppu, 10);
    EXPECT_EQ(px(9, 100) >> 16, c.expect_red) << c.name;
  }
}

TEST_F(Runner, HalfMathOverASubBackdropUsesTheFixedColourUnhalved) {
  solid_bg1(1);
  ppu->tm = 0x01;
  ppu->ts = 0x00;  // the sub screen is all backdrop
  ppu->cgram[1] = bgr(10, 0, 0);
  ppu->fixedColor = bgr(10, 0, 0);
  ppu->cgwsel = 0x02;
  ppu->cgadsub = 0x41;
  ppu_runLine(ppu, 10);
  // 10 + 10 = 20 expands to 165; halving would give 10, which expands to 82.
  EXPECT_EQ(px(9, 0) >> 16, uint32_t((20 << 3) | (20 >> 2)));
}

TEST_F(Runner, WidescreenLineWritesTheDrawnColumnsOnlyUnlessInARepeatBand) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 32, 0);
  bind(64);
  ppu->cgram[0] = 0x7FFF;
  ppu_runLine(ppu, 5);
  for (int x = 0; x < width; ++x) {
    // Of the 64 extra columns per side 32 are drawn, so the range starts at 64 - 32 = 32 and ends
    // before 64 + 256 + 32 = 352.
    const bool drawn = x >= 32 && x < 352;
    ASSERT_EQ(px(4, x), drawn ? 0x00FFFFFFu : kUntouched) << x;
  }
  PpuSetWidescreenLayerRepeatBand(ppu, 0, 0, 20);
  ppu_runLine(ppu, 6);
  for (int x = 0; x < width; ++x) {
    const bool drawn = x >= 32 && x < 352;
    ASSERT_EQ(px(5, x), drawn ? 0x00FFFFFFu : 0u) << x;
  }
}

TEST_F(Runner, WindowedColourMathAppliesOnlyInsideTheWindow) {
  ppu->cgram[0] = bgr(10, 0, 0);
  ppu->fixedColor = bgr(5, 0, 0);
  ppu->wobjsel = 0x20;  // colour window: window 1
  ppu->wh[0] = 100, ppu->wh[1] = 149;
  ppu->cgwsel = 0x10;   // math inside the window only
  ppu->cgadsub = 0x20;  // backdrop
  ppu_runLine(ppu, 7);
  EXPECT_EQ(px(6, 99) >> 16, uint32_t((10 << 3) | (10 >> 2)));
  // Both window edges count as inside: columns 100 and 149 get 10 + 5 = 15, their outer neighbours
  // keep 10.
  EXPECT_EQ(px(6, 100) >> 16, uint32_t((15 << 3) | (15 >> 2)));
  EXPECT_EQ(px(6, 149) >> 16, uint32_t((15 << 3) | (15 >> 2)));
  EXPECT_EQ(px(6, 150) >> 16, uint32_t((10 << 3) | (10 >> 2)));
}

TEST_F(Runner, MosaicBlocksFollowTheSizeOfEachFrame) {
  // BG1 (mode 1, no scroll): pixel (x, y) has colour index ((x + 3y) mod 8) + 1, whose red
  // component is 3 x the index.
  ppu->bgmode = 1;
  ppu->bg12nba = 0x01;
  ppu->tm = 0x01;
  const auto colour = [](int x, int y) { return ((x + 3 * y) & 7) + 1; };
  for (int r = 0; r < 8; ++r) {
    uint8_t plane[4] = {};
    for (int x = 0; x < 8; ++x)
      for (int b = 0; b < 4; ++b) plane[b] |= static_cast<uint8_t>((colour(x, r) >> b & 1) << (7 - x));
    ppu->vram[0x1010 + r] = static_cast<uint16_t>(plane[0] | plane[1] << 8);
    ppu->vram[0x1018 + r] = static_cast<uint16_t>(plane[2] | plane[3] << 8);
  }
  std::fill(ppu->vram, ppu->vram + 0x400, 0x0001);
  for (int c = 1; c <= 8; ++c) ppu->cgram[c] = bgr(3 * c, 0, 0);
  // Each frame's size takes effect at its line 0; a block shows its top-left pixel.
  for (int size : {3, 1, 5, 3}) {
    SCOPED_TRACE(size);
    ppu->mosaic = static_cast<uint8_t>(size << 4 | 0x01);
    // Size 5 gives blocks of 6, which divide neither the 8-pixel tile nor the 256-pixel line, so
    // blocks straddle tiles and the last one is cut short.
    const int block = size + 1;
    for (int y = 0; y <= 40; ++y) ppu_runLine(ppu, y);
    for (int y = 1; y <= 40; ++y) {
      for (int x = 0; x < 256; ++x) {
        const uint32_t red = 3 * colour(x - x % block, y - y % block);
        ASSERT_EQ(px(y - 1, x) >> 16, (red << 3) | (red >> 2)) << "x " << x << ", y " << y;
      }
    }
  }
}

TEST_F(Runner, RenderFlagBit0ClearHandsTheLineToThePerPixelRenderer) {
  PpuBeginDrawing(ppu, pixels.data(), width * 4, 0);
  ppu->cgram[0] = 0x7FFF;
  ppu_runLine(ppu, 2);
  for (int x = 0; x < width; ++x) ASSERT_EQ(px(1, x), 0x00FFFFFFu);
  EXPECT_EQ(px(0, 0), kUntouched);
}

}  // namespace
