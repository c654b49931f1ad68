// Widescreen configuration setters of the PPU.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu_widescreen.h"

namespace {

// Each test gets a fresh Ppu, calls the setters and reads the resulting fields straight from the
// struct. The setters treat bad input in different ways: sizes are clamped, an invalid band
// empties its slot, and an index outside the arrays leaves everything as it was.
class Widescreen : public ::testing::Test {
 protected:
  void SetUp() override { ppu = ppu_init(); }
  void TearDown() override { ppu_free(ppu); }
  Ppu* ppu = nullptr;
};

TEST_F(Widescreen, ExtraSpaceIsClampedToTheLineBuffers) {
  PpuSetExtraSpace(ppu, 300);
  EXPECT_EQ(ppu->extraSpace, 272);
  EXPECT_EQ(ppu->extraLeftCur, 272);
  EXPECT_EQ(ppu->extraRightCur, 272);
  PpuSetExtraSpace(ppu, -8);
  EXPECT_EQ(ppu->extraSpace, 0);
  // The centred form reserves the width but leaves both current margins at 0, so the picture is
  // not extended until side space is set.
  PpuSetExtraSpaceCentered(ppu, 64);
  EXPECT_EQ(ppu->extraSpace, 64);
  EXPECT_EQ(ppu->extraLeftCur, 0);
  EXPECT_EQ(ppu->extraRightCur, 0);
}

TEST_F(Widescreen, SideSpaceIsClampedToTheConfiguredWidth) {
  PpuSetExtraSpace(ppu, 64);
  // The limit for each side is the width configured just before, here 64, so the width has to be
  // set first. The edge has its own limit of 16.
  PpuSetExtraSideSpace(ppu, 400, -5, 20);
  EXPECT_EQ(ppu->extraLeftCur, 64);
  EXPECT_EQ(ppu->extraRightCur, 0);
  EXPECT_EQ(ppu->extraEdge, 16);
  PpuSetExtraSideSpace(ppu, 10, 20, -1);
  EXPECT_EQ(ppu->extraLeftCur, 10);
  EXPECT_EQ(ppu->extraRightCur, 20);
  EXPECT_EQ(ppu->extraEdge, 0);
}

// A caller that changes the width must set its layer policies again afterwards, because they do
// not survive the call.
TEST_F(Widescreen, SettingTheWidthClearsEveryLayerPolicy) {
  PpuSetWidescreenLayerRepeat(ppu, 0x05);
  PpuSetWidescreenLayerClamp(ppu, 0x02);
  PpuSetWidescreenLayerMirror(ppu, 0x08);
  PpuSetWidescreenLayerRepeatBand(ppu, 2, 10, 20);
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 0, 30, 8, 200);
  PpuSetWidescreenLayerMarginGap(ppu, 0, 3, 4);
  PpuSetWidescreenLayerViewportInset(ppu, 3, 1, 2);
  PpuSetWidescreenWindowExpansion(ppu, 0xFF, 0xFF);
  const PpuElasticSegment seg{0, 256, -16, 272};
  PpuSetWidescreenLayerElasticBand(ppu, 0, 0, 224, &seg, 1);
  PpuSetExtraSpace(ppu, 32);
  EXPECT_EQ(ppu->repeatBits, 0);
  EXPECT_EQ(ppu->clampBits, 0);
  EXPECT_EQ(ppu->mirrorBits, 0);
  EXPECT_EQ(ppu->repeatBand[2].end, 0);
  EXPECT_EQ(ppu->anchorBand[1][0].xEnd, 0);
  EXPECT_EQ(ppu->marginGap[0].left, 0);
  EXPECT_EQ(ppu->viewportInset[3].right, 0);
  EXPECT_EQ(ppu->windowExpansion, 0);
  EXPECT_EQ(ppu->elasticBand[0][0].count, 0);
}

TEST_F(Widescreen, OutOfRangeLayersAndSlotsChangeNothing) {
  std::vector<uint8_t> before(sizeof(Ppu));
  std::memcpy(before.data(), ppu, sizeof(Ppu));
  PpuSetWidescreenLayerRepeatBand(ppu, 4, 1, 2);
  PpuSetWidescreenLayerClampBand(ppu, -1, 1, 2);
  // Slot functions take the slot before the layer, while the band arrays are indexed by layer,
  // then slot. Here slot 2 is out of range; in the next call it is layer 4.
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 2, 0, 0, 10, 5, 9);
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, 4, 0, 10, 5, 9);
  const PpuElasticSegment seg{0, 256, 0, 256};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 6, 0, 0, 10, &seg, 1);
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 5, 0, 10, 10, 20, 30, 40));
  // Comparing the whole struct also catches a stray write into a neighbouring array.
  EXPECT_EQ(std::memcmp(before.data(), ppu, sizeof(Ppu)), 0);
}

TEST_F(Widescreen, BandsNeedNonEmptyRanges) {
  EXPECT_EQ(PpuSetWidescreenLayerAnchorBand(ppu, 1, 10, 20, 8, 100), 1);
  EXPECT_EQ(ppu->anchorBand[1][0].xStart, 8);
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 10, 20, 0, 100);  // x start 0: stored as empty
  EXPECT_EQ(ppu->anchorBand[1][0].lineEnd, 0);
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 2, 5, 50, 300, 700);
  EXPECT_EQ(ppu->worldMirrorBand[2][1].xHigh, 700);
  // A reversed range is not ignored: it wipes the valid band stored in this slot by the previous
  // call.
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 2, 5, 50, 700, 300);
  EXPECT_EQ(ppu->worldMirrorBand[2][1].xHigh, 0);
}

TEST_F(Widescreen, ElasticBandsValidateTheirSegments) {
  // Each segment maps source columns x0 to x1 onto screen columns sx0 to sx1. The two halves meet
  // at 128 on both sides, with no overlap.
  const PpuElasticSegment good[2] = {{0, 128, -32, 128}, {128, 256, 128, 288}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, 0, 100, good, 2);
  EXPECT_EQ(ppu->elasticBand[1][3].count, 2);
  EXPECT_EQ(ppu->elasticBand[1][3].seg[1].sx1, 288);

  // The first segment ends at screen column 140, but the second starts at 128.
  const PpuElasticSegment overlapping[2] = {{0, 128, -32, 140}, {128, 256, 128, 288}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, 0, 100, overlapping, 2);
  EXPECT_EQ(ppu->elasticBand[1][3].count, 0);
  // Source columns end at 256, so 257 is refused even though the target range is valid.
  const PpuElasticSegment past_picture{0, 257, 0, 300};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, 0, 100, &past_picture, 1);
  EXPECT_EQ(ppu->elasticBand[1][3].count, 0);
  // The array holds two segments, so a count of 9 must be rejected before any segment is read.
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, 0, 100, good, 9);
  EXPECT_EQ(ppu->elasticBand[1][3].count, 0);
}

TEST_F(Widescreen, SplitBandBuildsFiveSegmentsAroundTheCentre) {
  PpuSetExtraSpace(ppu, 64);
  // The outer segments use these current margins, 32 and 48, not the configured width of 64.
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  EXPECT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 0, 0, 224, 40, 60, 200, 220));
  const PpuElasticBand& b = ppu->elasticBand[0][0];
  ASSERT_EQ(b.count, 5);
  // Columns are x0, x1, sx0, sx1. The left part moves by -32 (40 to 8) and the right part by +48
  // (220 to 268). The centre stays put, so the gaps stretch: 20 source columns cover 52 on the
  // left and 68 on the right.
  const int16_t expect[5][4] = {{0, 40, -32, 8}, {40, 60, 8, 60}, {60, 200, 60, 200}, {200, 220, 200, 268},
                                {220, 256, 268, 304}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.seg[i].x0, expect[i][0]);
    EXPECT_EQ(b.seg[i].x1, expect[i][1]);
    EXPECT_EQ(b.seg[i].sx0, expect[i][2]);
    EXPECT_EQ(b.seg[i].sx1, expect[i][3]);
  }
  // No split at all: the identity segment.
  EXPECT_TRUE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 0, 0, 224, 50, 50, 90, 90));
  EXPECT_EQ(ppu->elasticBand[0][1].count, 1);
  EXPECT_EQ(ppu->elasticBand[0][1].seg[0].x1, 256);
  // A centre that ends before it starts clears the slot.
  EXPECT_FALSE(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 0, 0, 224, 40, 100, 90, 220));
  EXPECT_EQ(ppu->elasticBand[0][0].count, 0);
}

TEST_F(Widescreen, HudOamRangesAreClamped) {
  // There are 128 sprites, so a range starting at 120 has room for 8 of the 20 requested.
  PpuSetWsHudOamShiftRange(ppu, 120, 20);
  EXPECT_EQ(ppu->hudOamFirst, 120);
  EXPECT_EQ(ppu->hudOamCount, 8);
  PpuSetWsHudOamShiftRange(ppu, 128, 5);
  EXPECT_EQ(ppu->hudOamFirst, 0);
  EXPECT_EQ(ppu->hudOamCount, 0);
  PpuSetWsHudOamShiftRange2(ppu, 3, 0);
  EXPECT_EQ(ppu->hudOamCount2, 0);
  // Setting the shift also resets the range to all 128 sprites, replacing the empty one from
  // before. A narrower range must therefore be set after the shift.
  PpuSetWsHudOamShift(ppu, 500);
  EXPECT_EQ(ppu->hudOamFirst, 0);
  EXPECT_EQ(ppu->hudOamCount, 128);
}

TEST_F(Widescreen, HudSplitKeepsTheAlwaysVisibleBit) {
  PpuSetWidescreenHudAlwaysVisible(ppu, true);
  EXPECT_EQ(PpuSetWidescreenHudSplit(ppu, 0xA0, 16, 240), 0x80 | 0x20);
  EXPECT_EQ(ppu->hudOamLine, 0x20);
  // A left bound of 0 is not accepted, so the split line is cleared while the flag stays.
  EXPECT_EQ(PpuSetWidescreenHudSplit(ppu, 0x20, 0, 240), 0x80);
  PpuSetWidescreenHudAlwaysVisible(ppu, false);
  EXPECT_EQ(ppu->hudSplit, 0);
}

TEST_F(Widescreen, OverlaySurfacesCheckTheirPitchAndRectangles) {
  std::vector<uint32_t> px(800 * 240);
  // The pitch is in bytes: 1026 is not a whole number of 4-byte pixels, and 1020 is less than the
  // 1024 needed for 256 pixels.
  EXPECT_EQ(PpuBindOverlaySurface(ppu, 0, px.data(), 1026), 0);
  EXPECT_EQ(PpuBindOverlaySurface(ppu, 0, px.data(), 1020), 0);
  EXPECT_EQ(PpuBindOverlaySurface(ppu, 5, px.data(), 1024), 0);
  EXPECT_EQ(PpuBindOverlaySurface(ppu, 4, px.data(), 2048), 1);
  EXPECT_EQ(ppu->overlayPitch[4], 2048u);

  // Edges are worked out before clamping: x runs from -300 to 700 and becomes -272 to 528, the
  // picture plus 272 columns per side. y runs from -10 to 990 and becomes 0 to 240.
  EXPECT_TRUE(PpuSetOverlayCapture(ppu, 4, -300, -10, 1000, 1000, true));
  const PpuOverlayRect& r = ppu->overlayRect[4];
  EXPECT_EQ(r.x0, -272);
  EXPECT_EQ(r.x1, 528);
  EXPECT_EQ(r.y0, 0);
  EXPECT_EQ(r.y1, 240);
  EXPECT_EQ(r.flags, 1);
  EXPECT_EQ(r.oamCount, 128);
  // Starting at 600, past the right limit of 528, nothing is left after clamping.
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 1, 600, 0, 10, 10, false));
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 1, 0, 0, 0, 10, false));

  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 100, 28), 1);
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 100, 29), 0);
  PpuBindOverlaySurface(ppu, 4, nullptr, 0);
  EXPECT_EQ(ppu->overlayPixels[4], nullptr);
  EXPECT_EQ(ppu->overlayRect[4].x1, 0);
  // One sprite from 0 fits the 128, so the refusal comes from surface 4 no longer being bound.
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 0, 1), 0);
}

TEST_F(Widescreen, RollbackResidueRoundTrips) {
  ppu->oamAdr = 0x42;
  ppu->oamInHigh = 1;
  ppu->oamSecondWrite = 1;
  ppu->oamBuffer = 0x99;
  ppu->historyLine = -1;
  ppu->spriteX[127] = -200;
  ppu->spriteKey[5] = 0xDEADBEEF;
  ppu->spriteSeen[15] = 0x80;
  ppu->spriteStable[64] = 7;
  uint8_t a[kPpuRbResidueSize];
  ppu_rb_residue_get(ppu, a);
  // historyLine is stored as 16 bits, low byte first, so -1 reads back as 0xFFFF.
  EXPECT_EQ(a[4] | a[5] << 8, 0xFFFF);
  // The sprite keys start at offset 264 with 4 bytes each, so key 5 begins 20 bytes in with its
  // lowest byte.
  EXPECT_EQ(a[264 + 20], 0xEF);

  Ppu* other = ppu_init();
  a[1] = 5;  // flags come back as 0/1
  ppu_rb_residue_set(other, a);
  EXPECT_EQ(other->oamAdr, 0x42);
  EXPECT_EQ(other->oamInHigh, 1);
  EXPECT_EQ(other->spriteX[127], -200);
  EXPECT_EQ(other->spriteKey[5], 0xDEADBEEFu);
  EXPECT_EQ(other->spriteSeen[15], 0x80);
  EXPECT_EQ(other->spriteStable[64], 7);
  uint8_t b[kPpuRbResidueSize];
  ppu_rb_residue_get(other, b);
  // The altered flag was normalised to 1 on loading, so the source buffer is put back to match.
  a[1] = 1;
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

  // The reset drops the sprite history but must leave the OAM port state, such as the address,
  // alone.
  PpuResetWidescreenOamHistory(other);
  EXPECT_EQ(other->historyLine, -1);
  EXPECT_EQ(other->spriteKey[5], 0u);
  EXPECT_EQ(other->oamAdr, 0x42);
  ppu_free(other);
}

TEST_F(Widescreen, CaptureSelectorAndLayerMask) {
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  // The result does not echo the selector: 1 gives 2, and the unsupported 7 gives 0.
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 1), 2);
  EXPECT_NE(PpuGetMode2LayerCapture(ppu), nullptr);
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 7), 0);
  PpuSetWidescreenLayerMask(ppu, 0xFF);
  // The mask keeps its low four bits, one for each layer from 0 to 3.
  EXPECT_EQ(ppu->wsLayerMask, 0x0F);
}

}  // namespace
