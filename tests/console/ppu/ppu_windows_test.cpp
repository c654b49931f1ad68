// Window segment lists, widescreen spans, segment rearrangements and the side merges.
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_windows.h"
#include "console/ppu/ppu_widescreen.h"

namespace {

struct Seg {
  int x0, x1;
  bool inside;
};

std::vector<Seg> segments(const PpuWindows& w) {
  std::vector<Seg> out;
  for (int i = 0; i < w.count; ++i) out.push_back({w.edges[i], w.edges[i + 1], bool((w.insideBits >> i) & 1)});
  return out;
}

bool operator==(const Seg& a, const Seg& b) { return a.x0 == b.x0 && a.x1 == b.x1 && a.inside == b.inside; }
void PrintTo(const Seg& s, std::ostream* os) { *os << "[" << s.x0 << "," << s.x1 << (s.inside ? " in]" : "]"); }

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    PpuSetExtraSpace(ppu, 64);
  }
  void TearDown() override { ppu_free(ppu); }
  std::vector<Seg> calc(int layer, int left = 64, int right = 64, int line = 10) {
    PpuWindows w{};
    PpuWindows_CalcWithExtra(&w, ppu, layer, line, left, right);
    return segments(w);
  }
  Ppu* ppu = nullptr;
};

TEST_F(Windows, LayersSpanTheExtraWidthUnlessAPolicyKeepsThemCentred) {
  PpuWindows w{};
  PpuWindows_Clear(&w, ppu, 0, 10);
  EXPECT_EQ(segments(w), (std::vector<Seg>{{-64, 320, false}}));
  EXPECT_EQ(calc(0), (std::vector<Seg>{{-64, 320, false}}));  // no window enabled

  PpuSetExtraSideSpace(ppu, 16, 40, 0);
  EXPECT_EQ(calc(1), (std::vector<Seg>{{-16, 296, false}}));
  // BG3 widens only from its widen line on.
  EXPECT_EQ(calc(2), (std::vector<Seg>{{0, 256, false}}));
  PpuSetWidescreenBg3Widen(ppu, 20);
  EXPECT_EQ(calc(2, 64, 64, 19), (std::vector<Seg>{{0, 256, false}}));
  EXPECT_EQ(calc(2, 64, 64, 20), (std::vector<Seg>{{-16, 296, false}}));
  // Sprites and the colour window take their side widths from the caller.
  EXPECT_EQ(calc(kPpuLayerSprites, 8, 0), (std::vector<Seg>{{-8, 256, false}}));
  PpuWindows_Clear(&w, ppu, kPpuLayerSprites, 10);
  EXPECT_EQ(segments(w), (std::vector<Seg>{{-16, 296, false}}));

  PpuSetWidescreenLayerRepeat(ppu, 0x01);
  EXPECT_EQ(calc(0), (std::vector<Seg>{{0, 256, false}}));
  PpuSetWidescreenLayerRepeat(ppu, 0);
  PpuSetWidescreenLayerStretchBand(ppu, 0, 5, 15);
  EXPECT_EQ(calc(0, 64, 64, 14), (std::vector<Seg>{{0, 256, false}}));
  EXPECT_EQ(calc(0, 64, 64, 15), (std::vector<Seg>{{-16, 296, false}}));
  PpuSetWidescreenLayerMask(ppu, 0x02);
  EXPECT_EQ(calc(0, 64, 64, 15), (std::vector<Seg>{{0, 256, false}}));
  EXPECT_EQ(calc(1, 64, 64, 15), (std::vector<Seg>{{-16, 296, false}}));
}

TEST_F(Windows, OneWindowOverTheWidenedSpan) {
  struct Case {
    uint8_t wh0, wh1, sel;  // sel: BG1's nibble of W12SEL
    std::vector<Seg> expect;
  };
  const Case cases[] = {
      {0, 255, 0x2, {{-64, 320, true}}},
      {10, 20, 0x2, {{-64, 10, false}, {10, 21, true}, {21, 320, false}}},
      {10, 20, 0x3, {{-64, 10, true}, {10, 21, false}, {21, 320, true}}},
      {0, 20, 0x2, {{-64, 21, true}, {21, 320, false}}},
      {200, 255, 0x2, {{-64, 200, false}, {200, 320, true}}},
      {20, 10, 0x2, {{-64, 320, false}}},  // right end below left end: empty
      {20, 10, 0x3, {{-64, 320, true}}},   // ... and inverted it covers everything
      {10, 20, 0x0, {{-64, 320, false}}},  // not enabled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.wh0) << ".." << int(c.wh1) << " sel " << int(c.sel));
    ppu->wh[0] = c.wh0;
    ppu->wh[1] = c.wh1;
    ppu->w12sel = c.sel;
    EXPECT_EQ(calc(0), c.expect);
  }
  // Window 2 through BG4's nibble, on the sprite layer's nibble and on the colour window's.
  ppu->wh[2] = 30;
  ppu->wh[3] = 40;
  ppu->w34sel = 0x80;
  ppu->wobjsel = 0x08;
  const std::vector<Seg> w2 = {{-64, 30, false}, {30, 41, true}, {41, 320, false}};
  EXPECT_EQ(calc(3), w2);
  EXPECT_EQ(calc(kPpuLayerSprites), w2);
  EXPECT_EQ(calc(kPpuLayerColor), (std::vector<Seg>{{-64, 320, false}}));
  ppu->wobjsel = 0x80;
  EXPECT_EQ(calc(kPpuLayerColor), w2);
}

TEST_F(Windows, TwoWindowsCombineByTheLayersLogic) {
  ppu->wh[0] = 10;  // window 1 [10, 21)
  ppu->wh[1] = 20;
  ppu->wh[2] = 15;  // window 2 [15, 31)
  ppu->wh[3] = 30;
  ppu->w12sel = 0xA0;  // BG2: both enabled
  ppu->wobjsel = 0x0A;
  // Segments [-64,10) [10,15) [15,21) [21,31) [31,320): window 1 = 01100, window 2 = 00110.
  const struct {
    uint8_t logic;
    uint8_t bits;
  } cases[] = {{0, 0b01110}, {1, 0b00100}, {2, 0b01010}, {3, 0b10101}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.logic));
    ppu->wbglog = static_cast<uint8_t>(c.logic << 2);
    ppu->wobjlog = c.logic;
    for (int layer : {1, kPpuLayerSprites}) {
      PpuWindows w{};
      PpuWindows_CalcWithExtra(&w, ppu, layer, 10, 64, 64);
      ASSERT_EQ(w.count, 5);
      EXPECT_EQ(w.edges[1], 10);
      EXPECT_EQ(w.edges[4], 31);
      EXPECT_EQ(w.insideBits, c.bits);
    }
  }
  // An inverted window enters the logic inverted: NOT window 1 AND window 2 = [21, 31).
  ppu->w12sel = 0xB0;
  ppu->wbglog = 1 << 2;
  PpuWindows w{};
  PpuWindows_CalcWithExtra(&w, ppu, 1, 10, 64, 64);
  EXPECT_EQ(w.insideBits, 0b01000);
}

TEST_F(Windows, ExpansionWidensAWindowByTheSideWidths) {
  ppu->wh[0] = 10;
  ppu->wh[1] = 20;
  ppu->w12sel = 0x02;
  PpuSetWidescreenWindowExpansion(ppu, 0x01, 0x01);
  EXPECT_EQ(calc(0, 30, 40), (std::vector<Seg>{{-64, -20, false}, {-20, 61, true}, {61, 320, false}}));
  // Never past the span on the left.
  EXPECT_EQ(calc(0, 200, 40), (std::vector<Seg>{{-64, 61, true}, {61, 320, false}}));
  // Mode bit 1 expands window 2 only; window 1 stays as it is.
  PpuSetWidescreenWindowExpansion(ppu, 0x01, 0x02);
  EXPECT_EQ(calc(0, 30, 40), (std::vector<Seg>{{-64, 10, false}, {10, 21, true}, {21, 320, false}}));
  // Another layer's bit does nothing for BG1.
  PpuSetWidescreenWindowExpansion(ppu, 0x02, 0x01);
  EXPECT_EQ(calc(0, 30, 40), (std::vector<Seg>{{-64, 10, false}, {10, 21, true}, {21, 320, false}}));
}

TEST_F(Windows, SplitOnlyInsideASegment) {
  PpuWindows w{};
  ppu->wh[0] = 10;
  ppu->wh[1] = 20;
  ppu->w12sel = 0x02;
  PpuWindows_CalcWithExtra(&w, ppu, 0, 10, 64, 64);
  int16_t off[kPpuWindowMaxSegments] = {1, 2, 3};
  PpuWindowsSplit(&w, off, 10);    // an existing edge
  PpuWindowsSplit(&w, off, -64);   // the span's own edge
  PpuWindowsSplit(&w, off, 400);   // outside every segment
  EXPECT_EQ(w.count, 3);
  PpuWindowsSplit(&w, off, 15);
  EXPECT_EQ(segments(w), (std::vector<Seg>{{-64, 10, false}, {10, 15, true}, {15, 21, true}, {21, 320, false}}));
  EXPECT_EQ(off[1], 2);
  EXPECT_EQ(off[2], 2);
  EXPECT_EQ(off[3], 3);
}

TEST_F(Windows, MarginGapMovesTheOuterSegments) {
  PpuWindows w{};
  int16_t off[kPpuWindowMaxSegments] = {};
  PpuWindows_Clear(&w, ppu, 0, 10);
  EXPECT_EQ(PpuApplyMarginGap(ppu, 0, &w, off), 0);  // no gap set
  PpuSetWidescreenLayerMarginGap(ppu, 0, 3, 5);
  ASSERT_EQ(PpuApplyMarginGap(ppu, 0, &w, off), 3);
  EXPECT_EQ(segments(w), (std::vector<Seg>{{-64, 0, false}, {0, 256, false}, {256, 320, false}}));
  EXPECT_EQ(off[0], -3);
  EXPECT_EQ(off[1], 0);
  EXPECT_EQ(off[2], 5);

  PpuSetExtraSideSpace(ppu, 0, 0, 0);  // no extra width drawn
  PpuWindows_Clear(&w, ppu, 0, 10);
  EXPECT_EQ(PpuApplyMarginGap(ppu, 0, &w, off), 0);
}

TEST_F(Windows, AnchorBandPinsTheSidesOfTheLineToTheScreenEdges) {
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 1, 0, 50, 40, 200);
  PpuWindows w{};
  int16_t off[kPpuWindowMaxSegments] = {};
  PpuWindows_Clear(&w, ppu, 1, 10);
  ASSERT_EQ(PpuApplyLayerAnchorBand(ppu, 1, 10, &w, off), 1);
  EXPECT_EQ(segments(w), (std::vector<Seg>{{-32, 8, false},
                                           {8, 40, true},
                                           {40, 200, false},
                                           {200, 248, true},
                                           {248, 304, false}}));
  const int16_t expect_off[5] = {32, 0, 0, 0, -48};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(off[i], expect_off[i]) << i;

  PpuWindows_Clear(&w, ppu, 1, 50);  // outside the band's lines
  EXPECT_EQ(PpuApplyLayerAnchorBand(ppu, 1, 50, &w, off), 0);
  EXPECT_EQ(w.count, 1);
  // The HUD's always-visible bit shifts both sides by the whole extra width.
  PpuSetWidescreenHudAlwaysVisible(ppu, true);
  PpuWindows_Clear(&w, ppu, 1, 10);
  ASSERT_EQ(PpuApplyLayerAnchorBand(ppu, 1, 10, &w, off), 1);
  EXPECT_EQ(w.edges[0], -64);
  EXPECT_EQ(w.edges[5], 320);
  EXPECT_EQ(off[4], -64);
  PpuSetWidescreenHudAlwaysVisible(ppu, false);
  // An elastic band on the same line takes precedence.
  const PpuElasticSegment seg{0, 256, -32, 304};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 4, 1, 5, 20, &seg, 1);
  PpuWindows_Clear(&w, ppu, 1, 10);
  EXPECT_EQ(PpuApplyLayerAnchorBand(ppu, 1, 10, &w, off), 0);
  // A list the windows already cut is left alone.
  ppu->elasticBand[1][4].count = 0;
  ppu->wh[0] = 10;
  ppu->wh[1] = 20;
  ppu->w12sel = 0x20;
  PpuWindows_CalcWithExtra(&w, ppu, 1, 10, 32, 48);
  EXPECT_EQ(PpuApplyLayerAnchorBand(ppu, 1, 10, &w, off), 0);
}

// A source line whose entry at x is 0x1000 + (x + 272): the value tells the source column.
std::vector<uint16_t> column_line() {
  std::vector<uint16_t> v(kPpuLineLen);
  for (int i = 0; i < kPpuLineLen; ++i) v[i] = static_cast<uint16_t>(0x1000 + i);
  return v;
}
int source_of(uint16_t e) { return e ? int(e) - 0x1000 - kPpuLineOrigin : -9999; }

TEST_F(Windows, PaddedMergeRepeatsOrMirrorsTheCentre) {
  const std::vector<uint16_t> src = column_line();
  std::vector<uint16_t> dst(kPpuLineLen, 0);
  PpuMergePaddedBackground(ppu, dst.data(), src.data(), true, false);
  for (int x = -64; x < 0; ++x) ASSERT_EQ(source_of(dst[x + 272]), x + 256) << x;
  EXPECT_EQ(source_of(dst[-64 + 272]), 192);
  EXPECT_EQ(source_of(dst[100 + 272]), 100);
  EXPECT_EQ(source_of(dst[319 + 272]), 63);
  EXPECT_EQ(dst[-65 + 272], 0);
  EXPECT_EQ(dst[320 + 272], 0);

  std::fill(dst.begin(), dst.end(), 0);
  PpuSetExtraSideSpace(ppu, 8, 4, 0);
  PpuMergePaddedBackground(ppu, dst.data(), src.data(), false, false);
  EXPECT_EQ(source_of(dst[-1 + 272]), 1);
  EXPECT_EQ(source_of(dst[-8 + 272]), 8);
  EXPECT_EQ(dst[-9 + 272], 0);
  EXPECT_EQ(source_of(dst[256 + 272]), 254);
  EXPECT_EQ(source_of(dst[259 + 272]), 251);
  EXPECT_EQ(dst[260 + 272], 0);
  // Symmetric fills the configured width on both sides, whatever is drawn this frame.
  PpuMergePaddedBackground(ppu, dst.data(), src.data(), false, true);
  EXPECT_EQ(source_of(dst[-64 + 272]), 64);
  EXPECT_EQ(source_of(dst[319 + 272]), 191);

  // A merge keeps an entry that is already larger.
  dst[-1 + 272] = 0xFFFF;
  PpuMergePaddedBackground(ppu, dst.data(), src.data(), true, true);
  EXPECT_EQ(dst[-1 + 272], 0xFFFF);
}

TEST_F(Windows, WorldMirrorReflectsAtTheBandsWorldColumns) {
  const std::vector<uint16_t> src = column_line();
  std::vector<uint16_t> dst(kPpuLineLen, 0);
  // World columns [100, 200) with scroll 50 are screen columns [50, 150).
  PpuMergeWorldMirroredBackground(ppu, dst.data(), src.data(), 100, 200, 50);
  const struct {
    int x, from;
  } cases[] = {{60, 60}, {50, 50}, {49, 51}, {40, 60}, {-10, 110}, {149, 149}, {150, 148}, {200, 98}, {319, -21}};
  for (const auto& c : cases) EXPECT_EQ(source_of(dst[c.x + 272]), c.from) << c.x;

  // Source positions outside the drawn span are skipped.
  std::fill(dst.begin(), dst.end(), 0);
  PpuMergeWorldMirroredBackground(ppu, dst.data(), src.data(), 250, 260, 0);
  EXPECT_EQ(dst[-64 + 272], 0);  // would read 564
  EXPECT_EQ(source_of(dst[240 + 272]), 260);
  EXPECT_EQ(source_of(dst[300 + 272]), 218);
}

TEST_F(Windows, ElasticMergeTakesTheCentreOfEachSourceInterval) {
  const std::vector<uint16_t> src = column_line();
  std::vector<uint16_t> dst(kPpuLineLen, 0);
  PpuSetExtraSideSpace(ppu, 32, 32, 0);
  const PpuElasticSegment segs[] = {
      {0, 128, -64, 0},   // 128 source columns over 64 destination columns (clipped at -32)
      {128, 256, 0, 320},  // 128 over 320, clipped at 288
      {10, 10, 0, 5},      // empty source: skipped
  };
  PpuMergeElasticBackground(ppu, dst.data(), src.data(), segs, 3);
  EXPECT_EQ(dst[-33 + 272], 0);
  // Destination -32 is the 33rd of 64: source interval [64, 66), centre 65.
  EXPECT_EQ(source_of(dst[-32 + 272]), 65);
  EXPECT_EQ(source_of(dst[-1 + 272]), 127);
  // Destination i of the second: 128 + (2i + 1) * 128 / 640.
  EXPECT_EQ(source_of(dst[0 + 272]), 128);
  EXPECT_EQ(source_of(dst[10 + 272]), 132);
  EXPECT_EQ(source_of(dst[287 + 272]), 243);
  EXPECT_EQ(dst[288 + 272], 0);
}

TEST_F(Windows, OverlayLineGoesToItsBoundSurfaceOnly) {
  const int side = 16, width = 256 + 2 * side;
  std::vector<uint32_t> surface(static_cast<size_t>(width) * 4, 0xDEADBEEF);
  ppu->layerLine[1][-16 + 272] = 0x7105;
  ppu->layerLine[1][0 + 272] = 0x7100;  // colour index 0: transparent
  ppu->cgram[5] = 0x7FFF;
  ppu->brightnessFull[31] = 255;
  PpuWriteOverlayRenderLine(ppu, 1, 3);  // not bound: nothing
  ASSERT_EQ(PpuBindOverlaySurface(ppu, 1, surface.data(), width * 4), 1);
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 1, -100, 0, 200, 10, false));
  PpuWriteOverlayRenderLine(ppu, 1, 3);
  uint32_t* row = surface.data() + 2 * width;
  EXPECT_EQ(row[0], 0xFFFFFFFFu);  // x = -16
  EXPECT_EQ(row[side], 0u);        // x = 0
  EXPECT_EQ(row[side + 99], 0u);
  EXPECT_EQ(row[side + 100], 0xDEADBEEFu);  // past the rectangle
  EXPECT_EQ(surface[0], 0xDEADBEEFu);       // other rows untouched
  PpuWriteOverlayRenderLine(ppu, 1, 11);    // row 10 is outside the rectangle
  EXPECT_EQ(surface[3 * width], 0xDEADBEEFu);
}

}  // namespace
