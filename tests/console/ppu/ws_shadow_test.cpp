// Widescreen shadow world: VRAM-write mapping, tile lookups for the extra columns (world,
// periodic fold, blank tile), the game-write respect window, prefill/force/invalidate and
// their statistics, the snapshot score, the frame capture and the bounds of every operation.
#include "console/ppu/ws_shadow.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/ppu/ppu.h"

namespace {

uint32_t s_frame = 0;

struct WsShadow : testing::Test {
  Ppu* ppu = nullptr;
  void SetUp() override {
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
    s_frame = 0;
    WsShadowSetFrameSource([] { return s_frame; });
  }
  void TearDown() override {
    WsShadowSetFrameSource(nullptr);
    ppu_free(ppu);
  }
  // Enables BG1 at world (x, y) with its tilemap at `base` words and runs the frame step.
  void Enable(uint32_t x, uint32_t y, uint16_t base = 0x1000, bool wide = false) {
    ppu->bgsc[0] = static_cast<uint8_t>((base >> 8) | (wide ? 1 : 0));
    WsShadowSetWorld(0, x, y);
    WsShadowFrame(ppu);
  }
  uint16_t Cell(int col, int row) {
    uint16_t t = 0xFFFF;
    return WsShadowLookupWorldTile(0, col, row, &t) ? t : 0xFFFF;
  }
  std::vector<uint64_t> Stats(int layer = 0) {
    std::vector<uint64_t> s(kWsStatCount);
    WsShadowGetMarginStats(layer, s.data());
    return s;
  }
};

TEST_F(WsShadow, NothingHappensWithoutAnEnabledLayer) {
  WsShadowOnVramWrite(0x1000, 0x1234);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  EXPECT_EQ(WsShadowLayerActive(1), 0);
  EXPECT_EQ(WsShadowLayerActive(2), 0);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1000, 0x55), 0x55);
  // A requested layer is not active until the frame step; its maps see no writes before.
  WsShadowSetWorld(0, 0, 0);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  WsShadowOnVramWrite(0x1000, 0x1234);
  uint16_t t;
  EXPECT_EQ(WsShadowLookupWorldTile(0, 0, 0, &t), 0);
  // The request lasts one frame only.
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowLayerActive(0), 1);
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
}

TEST_F(WsShadow, VramWritesMapInto32ColumnWorld) {
  Enable(768, 320);  // world block 3, top row 40
  WsShadowOnVramWrite(0x1000 + 5 * 32 + 7, 0x2301);
  EXPECT_EQ(Cell(96 + 7, 69), 0x2301);  // row of phase 5 at or after row 40
  WsShadowOnVramWrite(0x1000 + 31 * 32 + 31, 0x2302);
  EXPECT_EQ(Cell(127, 63), 0x2302);
  WsShadowOnVramWrite(0x1000 + 1024, 0x2303);  // beyond a 32-column map: ignored
  EXPECT_EQ(Cell(96, 72), 0xFFFF);
  WsShadowOnVramWrite(0x0FFF, 0x2304);  // below the map base
  EXPECT_EQ(Cell(96 + 31, 40 + 31), 0xFFFF);
  EXPECT_EQ(WsShadowDebugCell(0, 103, 69, nullptr), 1);
}

TEST_F(WsShadow, VramWritesMapInto64ColumnWorldInBothDirections) {
  Enable(900, 0, 0x1000, true);  // block 3, moving east
  WsShadowOnVramWrite(0x1000 + 0x400 + 2, 0x3001);  // screen 1 = block 3's parity
  EXPECT_EQ(Cell(96 + 2, 0), 0x3001);
  WsShadowOnVramWrite(0x1000 + 2, 0x3002);  // screen 0: the next block east
  EXPECT_EQ(Cell(128 + 2, 0), 0x3002);
  Enable(800, 0, 0x1000, true);  // still block 3, moving west
  WsShadowOnVramWrite(0x1000 + 32 + 2, 0x3003);
  EXPECT_EQ(Cell(64 + 2, 1), 0x3003);  // the next block west
}

TEST_F(WsShadow, WestOfWorldBlockZeroIsDropped) {
  Enable(100, 8, 0x1000, true);
  Enable(50, 8, 0x1000, true);  // moving west in block 0
  const auto before = Cell(4064 + 2, 0);
  WsShadowOnVramWrite(0x1000 + 0x400 + 32 + 2, 0x4444);  // screen 1: column -30
  EXPECT_EQ(Cell(4064 + 2, 0), before);
  for (int row = 0; row < 3; ++row)
    for (int col : {0, 2, 4064 + 2, 4095}) EXPECT_NE(Cell(col, row), 0x4444) << col << "," << row;
}

TEST_F(WsShadow, ExtraColumnsComeFromTheWorld) {
  Enable(0, 0);
  WsShadowForceTile(0, 31, 0, 0x2222);
  WsShadowForceTile(0, 4095, 0, 0x1111);  // never reached from x = -8 at world x 0
  EXPECT_EQ(WsShadowTile(0, 248, 0, 0, 0x1000, 0x0AAA), 0x0AAA);
  EXPECT_EQ(WsShadowTile(0, 249, 0, 0, 0x1000, 0x0AAA), 0x2222);
  EXPECT_EQ(WsShadowTile(0, 0, 0, 0, 0x1000, 0x0AAA), 0x0AAA);
  // Left of the world: a miss that passes the entry through, then the blank tile.
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1000, 0x0AAA), 0x0AAA);
  WsShadowSetBlankTile(0, 0x0123);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1000, 0x0AAA), 0x0123);
  WsShadowSetBlankTile(0, 0x10000);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, 0x1000, 0x0AAA), 0x0AAA);
  // Right of the viewport but not yet known: a miss.
  EXPECT_EQ(WsShadowTile(0, 264, 0, 0, 0x1000, 0x0BBB), 0x0BBB);
  const auto s = Stats();
  EXPECT_EQ(s[kWsStatRightHits], 1u);
  EXPECT_EQ(s[kWsStatLeftMisses], 3u);
  EXPECT_EQ(s[kWsStatRightMisses], 1u);
  EXPECT_EQ(s[kWsStatLeftBlank], 1u);
  EXPECT_EQ(s[kWsStatLeftPassThrough], 2u);
  EXPECT_EQ(s[kWsStatRightPassThrough], 1u);
  EXPECT_EQ(Stats(1), std::vector<uint64_t>(kWsStatCount, 0));
  EXPECT_EQ(Stats(2), std::vector<uint64_t>(kWsStatCount, 0));
}

TEST_F(WsShadow, LeftColumnsUseWorldPositionAndRows) {
  Enable(800, 160);
  WsShadowForceTile(0, 99, 20 + 3, 0x0777);  // one tile left of world column 100, row 3 of the view
  EXPECT_EQ(WsShadowWorldX(0), 800u);
  EXPECT_EQ(WsShadowPresentWorldY(0), 160u);
  EXPECT_EQ(WsShadowTile(0, -8, 160 + 24, 0, 0x1000, 0), 0x0777);
  EXPECT_EQ(WsShadowTile(0, -1, 160 + 31, 0, 0x1000, 0), 0x0777);
  EXPECT_EQ(Stats()[kWsStatLeftHits], 2u);
}

TEST_F(WsShadow, PeriodicFoldAnswersFortyModEight) {
  const uint16_t base = 0x2000;
  ppu->bgsc[0] = base >> 8;
  const int t = 3, m = 2;
  for (int col = 0; col < 64; ++col)
    ppu->vram[base + t * 32 + (col & 31) + ((col & 32) ? 1024 : 0)] = static_cast<uint16_t>(0x100 + col % 8);
  ppu->vram[base + t * 32 + 1024 + 10] = 0x0777;  // column 42, outside the checked stretch
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(ppu);
  EXPECT_EQ(WsShadowLayerActive(0), 1);
  const uint16_t adr42 = base + 1024 + t * 32 + 10;
  EXPECT_EQ(WsShadowTile(0, 320, 0, m * 8, adr42, 0x0777), 0x100 + (m + 40 % 8) % 8);
  // Within the 32 columns from the first visible one the tilemap's own entry stands.
  const uint16_t adr7 = base + t * 32 + 7;
  EXPECT_EQ(WsShadowTile(0, 300, 0, m * 8, adr7, 0x0105), 0x0105);
  // A row without a period falls back.
  ppu->vram[base + 4 * 32 + 5] = 0x0999;
  EXPECT_EQ(WsShadowTile(0, 320, 0, m * 8, base + 1024 + 4 * 32 + 10, 0x0888), 0x0888);
  const auto s = Stats();
  EXPECT_EQ(s[kWsStatRightPeriodicHits], 1u);
  EXPECT_EQ(s[kWsStatRightMisses], 3u);
}

TEST_F(WsShadow, ForcedTileRespectsTheGamesRecentWrite) {
  WsShadowSetRespectGameWrites(0, 10);
  s_frame = 100;
  Enable(0, 0);
  WsShadowOnVramWrite(0x1000 + 2 * 32 + 4, 0x0A0A);  // the game writes column 4, row 2
  s_frame = 105;
  WsShadowSetWorld(0, 0, 0);
  WsShadowForceTile(0, 4, 2, 0x0B0B);
  EXPECT_EQ(Cell(4, 2), 0x0A0A);
  s_frame = 111;
  WsShadowForceTile(0, 4, 2, 0x0B0B);
  EXPECT_EQ(Cell(4, 2), 0x0B0B);
  WsShadowSetRespectGameWrites(0, 999);  // clamped to 250
  WsShadowSetRespectGameWrites(0, -5);   // clamped to 0: no window
  WsShadowOnVramWrite(0x1000 + 2 * 32 + 4, 0x0C0C);
  WsShadowForceTile(0, 4, 2, 0x0D0D);
  EXPECT_EQ(Cell(4, 2), 0x0D0D);
}

TEST_F(WsShadow, PrefillForceInvalidateLookupAndDebugCell) {
  // Ignored without an enable request or active flag.
  WsShadowPrefillTile(0, 200, 10, 0x0101);
  Enable(0, 0);
  WsShadowFrame(ppu);  // request not renewed: inactive
  WsShadowPrefillTile(0, 200, 10, 0x0101);
  WsShadowForceTile(0, 200, 10, 0x0101);
  EXPECT_EQ(WsShadowDebugCell(0, 200, 10, nullptr), 0);

  WsShadowSetWorld(0, 0, 0);  // requested again
  WsShadowPrefillTile(0, 200, 10, 0x0101);
  uint16_t t = 0;
  EXPECT_EQ(WsShadowDebugCell(0, 200, 10, &t), 2);
  EXPECT_EQ(t, 0x0101);
  WsShadowPrefillTile(0, 200, 10, 0x0101);  // same value: nothing
  WsShadowPrefillTile(0, 200, 10, 0x0102);  // replaced
  EXPECT_EQ(Cell(200, 10), 0x0102);
  WsShadowForceTile(0, 200, 10, 0x0103);
  EXPECT_EQ(WsShadowDebugCell(0, 200, 10, &t), 1);
  WsShadowPrefillTile(0, 200, 10, 0x0104);  // a captured tile stays
  EXPECT_EQ(Cell(200, 10), 0x0103);
  WsShadowInvalidateTile(0, 200, 10);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 200, 10, &t), 0);
  EXPECT_EQ(WsShadowDebugCell(0, 200, 10, &t), 0);
  auto s = Stats();
  EXPECT_EQ(s[kWsStatPrefillWrites], 1u);
  EXPECT_EQ(s[kWsStatPrefillReplacements], 1u);

  // Retained history blocks prefill and force but allows the west-viewport forms.
  WsShadowSetRetainHistory(0, 1);
  WsShadowSetWorld(0, 800, 0);  // world column 100
  WsShadowPrefillTile(0, 50, 5, 0x0201);
  WsShadowForceTile(0, 50, 5, 0x0201);
  EXPECT_EQ(Cell(50, 5), 0xFFFF);
  WsShadowPrefillWestViewportTile(0, 50, 5, 0x0202);
  WsShadowPrefillWestViewportTile(0, 50, 5, 0x0203);  // only when absent
  EXPECT_EQ(WsShadowDebugCell(0, 50, 5, &t), 1);
  EXPECT_EQ(t, 0x0202);
  WsShadowForceWestViewportTile(0, 50, 5, 0x0204);
  EXPECT_EQ(Cell(50, 5), 0x0204);
  WsShadowForceWestViewportTile(0, 100, 5, 0x0205);  // not west of the viewport
  WsShadowForceWestViewportTile(0, 50, 29, 0x0205);  // below the viewport rows
  EXPECT_EQ(Cell(100, 5), 0xFFFF);
  EXPECT_EQ(Cell(50, 29), 0xFFFF);
  EXPECT_EQ(WsShadowPresentWorldY(0), 0u);
}

TEST_F(WsShadow, OutOfRangeCoordinatesChangeNothing) {
  Enable(0, 0);
  WsShadowSetWorld(0, 0, 0);
  const auto before = Stats();
  for (int layer : {-1, 2}) {
    WsShadowPrefillTile(layer, 1, 1, 0x0EEE);
    WsShadowForceTile(layer, 1, 1, 0x0EEE);
    WsShadowSetWorld(layer, 8, 8);
    WsShadowSetPeriodicFold(layer);
    EXPECT_EQ(WsShadowLayerActive(layer), 0);
    EXPECT_EQ(WsShadowWorldX(layer), 0u);
    EXPECT_EQ(WsShadowScrollY(layer), 0u);
    EXPECT_EQ(WsShadowPresentWorldY(layer), 0u);
    EXPECT_EQ(WsShadowTile(layer, -8, 0, 0, 0, 0x0123), 0x0123);
    uint16_t t = 0x5555;
    EXPECT_EQ(WsShadowLookupWorldTile(layer, 1, 1, &t), 0);
    EXPECT_EQ(WsShadowDebugCell(layer, 1, 1, &t), 0);
    EXPECT_EQ(t, 0x5555);
  }
  const int cols[][2] = {{-1, 0}, {4096, 0}, {0, -1}, {0, 512}, {-4096, 1}, {4095, -512}};
  for (const auto& c : cols) {
    WsShadowPrefillTile(0, c[0], c[1], 0x0EEE);
    WsShadowForceTile(0, c[0], c[1], 0x0EEE);
    WsShadowInvalidateTile(0, c[0], c[1]);
    uint16_t t = 0x5555;
    EXPECT_EQ(WsShadowLookupWorldTile(0, c[0], c[1], &t), 0);
    EXPECT_EQ(WsShadowDebugCell(0, c[0], c[1], &t), 0);
    EXPECT_EQ(t, 0x5555);
  }
  EXPECT_EQ(Stats(), before);
  // The cells next to the edges are as the frame capture left them.
  EXPECT_EQ(Cell(0, 0), 0);
  EXPECT_EQ(Cell(4095, 511), 0xFFFF);
  EXPECT_EQ(Cell(4095, 0), 0xFFFF);
  EXPECT_EQ(Cell(0, 511), 0xFFFF);
}

TEST_F(WsShadow, FrameCapturesTheVisibleWindow) {
  const uint16_t base = 0x1800;
  for (int i = 0; i < 0x800; ++i) ppu->vram[base + i] = static_cast<uint16_t>(0x4000 + i);
  ppu->bgsc[0] = static_cast<uint8_t>(base >> 8);
  WsShadowSetWorld(0, 804, 24);  // world column 100 (not aligned), row 3
  WsShadowSetScroll(0, 804, 24);
  WsShadowFrame(ppu);
  // Tilemap column (804 >> 3) & 31 = 4, row 3; 33 columns because of the fine offset.
  EXPECT_EQ(Cell(100, 3), 0x4000 + 3 * 32 + 4);
  EXPECT_EQ(Cell(100 + 27, 3 + 28), 0x4000 + 31 * 32 + 31);
  EXPECT_EQ(Cell(100 + 28, 3 + 28), 0x4000 + 31 * 32 + 0);  // columns wrap at 32
  EXPECT_EQ(Cell(100 + 32, 3), 0x4000 + 3 * 32 + 4);
  EXPECT_EQ(Cell(100 + 33, 3), 0xFFFF);
  EXPECT_EQ(Cell(100, 3 + 29), 0xFFFF);
  // Reset forgets the tiles and the flags.
  WsShadowReset();
  EXPECT_EQ(Cell(100, 3), 0xFFFF);
  EXPECT_EQ(WsShadowLayerActive(0), 0);
}

TEST_F(WsShadow, RetainedHistoryFollowsContentThatMovesUp) {
  const uint16_t base = 0x1000;
  ppu->bgsc[0] = base >> 8;
  auto draw = [&](int shift_rows) {
    for (int r = 0; r < 32; ++r)
      for (int c = 0; c < 32; ++c)
        ppu->vram[base + r * 32 + c] = static_cast<uint16_t>(1 + ((r + shift_rows) & 31) * 32 + c);
  };
  WsShadowSetRetainHistory(0, 1);
  draw(0);
  WsShadowSetWorld(0, 400, 0);  // world column 50
  WsShadowFrame(ppu);
  EXPECT_EQ(Cell(50, 2), 1 + 2 * 32 + (50 & 31));
  WsShadowSetWorld(0, 400, 0);
  WsShadowForceWestViewportTile(0, 45, 6, 0x0ABC);
  draw(1);  // the picture moved up by one row
  WsShadowFrame(ppu);
  EXPECT_EQ(Cell(45, 5), 0x0ABC);
  EXPECT_EQ(Cell(45, 6), 0xFFFF);
  EXPECT_EQ(Cell(50, 2), 1 + 3 * 32 + (50 & 31));
}

TEST(WsShadowScore, SmallGrids) {
  // 4 columns x 6 rows, every cell non-empty; the current picture is the previous one moved
  // up by a row, with a new bottom row.
  uint16_t prev[24], cur[24];
  uint8_t pf[24], cf[24];
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 4; ++c) {
      prev[r * 4 + c] = static_cast<uint16_t>(r * 10 + c + 1);
      cur[r * 4 + c] = static_cast<uint16_t>(r < 5 ? (r + 1) * 10 + c + 1 : 99);
      pf[r * 4 + c] = cf[r * 4 + c] = 1;
    }
  int n = -1;
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 7, 1, &n), 40);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 7, 0, &n), 24);
  EXPECT_EQ(n, 24);
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 7, -1, &n), 20);
  // Shifted by 4 rows only 8 cells remain: too few to score.
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 7, 4, &n), -1);
  EXPECT_EQ(n, 8);
  // One-sided cells count but do not score.
  pf[0] = 0;
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 7, 0, &n), 23);
  EXPECT_EQ(n, 24);
  pf[0] = 1;
  // Too little overlap, or nothing to compare.
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 4, 6, 8, 0, &n), -1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 0, 6, 7, cur, cf, 4, 6, 7, 0, &n), -1);
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 0, 7, cur, cf, 4, 6, 7, 0, &n), -1);
  EXPECT_EQ(ScoreLiveViewportDy(prev, pf, 4, 6, 7, cur, cf, 0, 6, 7, 0, &n), -1);
  EXPECT_EQ(n, 0);
  // Column offsets line up world columns: 6-wide grids 2 apart overlap in 4.
  uint16_t wide_prev[36], wide_cur[36];
  uint8_t wf[36];
  for (int i = 0; i < 36; ++i) wide_prev[i] = static_cast<uint16_t>(i / 6 * 100 + i % 6), wf[i] = 1;
  for (int i = 0; i < 36; ++i) wide_cur[i] = static_cast<uint16_t>(i / 6 * 100 + i % 6 - 2);
  EXPECT_EQ(ScoreLiveViewportDy(wide_prev, wf, 6, 6, 10, wide_cur, wf, 6, 6, 8, 0, &n), 48);
  EXPECT_EQ(n, 24);
  EXPECT_EQ(ScoreLiveViewportDy(wide_prev, wf, 6, 6, 10, wide_cur, wf, 6, 6, 7, 0, &n), -1);
}

}  // namespace
