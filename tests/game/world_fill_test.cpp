// The dynamic policy's side fill from the world map and the per-line sky and road patches, over
// synthetic work RAM and VRAM and a camera-bounds table in the cartridge at $00:B028.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <cstdlib>
#include <vector>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "game/frame_scheduler.h"
#include "game/game_flow.h"
#include "game/game_info.h"
#include "game/video_geometry.h"
#include "game/video_policy.h"
#include "host/recomp_game_host.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

// Counted in bytes: a screen is 16 by 16 tiles of two bytes, so 512 bytes, and eight of them side
// by side make 0x1000.
constexpr uint16_t kStride = 0x1000;  // 8 screens: 128 tile columns, 2048 pixels
constexpr int kWorldColumns = 128;
constexpr uint16_t kMarker = 0xEEEE;  // BG1 words the game left outside the visible tiles

void put_word(uint32_t address, uint16_t value) {
  g_ram[address] = uint8_t(value);
  g_ram[address + 1] = uint8_t(value >> 8);
}

// Returns an offset into g_ram. Each screen is stored whole, 512 bytes, before the next one to its
// right, so tile (17, 16) is at 0x4000 + 512 + 2 + 0x1000 = 0x5202.
uint32_t world_address(int c, int r) {
  return 0x4000 + (c >> 4) * 512 + (c & 15) * 2 + (r >> 4) * kStride + (r & 15) * 32;
}

// No two tiles of the 128 by 48 world share a value, so a tile taken from the wrong column or row
// fails a comparison. The largest value is 0x40AC, which keeps them all apart from kMarker.
uint16_t world_value(int c, int r) { return uint16_t(0x1000 + c * 3 + r * 0x101); }

struct Camera {
  int x, y, origin_x, origin_y;
  // Camera positions are 0x100 ahead of world pixels on both axes, and y by one more. With x =
  // 0x180 and y = 0x101 the first visible tile is column 8, row 0.
  int col0() const { return (x >> 4) - 16; }
  int row0() const { return ((y - 1) >> 4) - 16; }
  // Counts a partly shown tile as well: x on a 16-pixel step gives 271 >> 4 = 16 columns, one
  // pixel further gives 272 >> 4 = 17. nrows() does the same for 224 lines, giving 14 or 15.
  int ncols() const { return ((x & 15) + 271) >> 4; }
  int nrows() const { return (((y - 1) & 15) + 239) >> 4; }
  // BG1 word of world tile (c, r) as the game's tile map holds it.
  uint16_t bg1(int c, int r) const {
    // The map is 32 by 32 tiles and wraps both ways. With x = 0x180 and origin 0, dx is 24, so
    // world column 8 is held in map column 24 and column 16 in map column 0. The 16 visible
    // columns and seven on each side take 30 of the 32, so the sides do not overlap.
    const int dx = (x - origin_x) >> 4, dy = (y - 1 - origin_y) >> 4;
    return uint16_t(0x5000 + ((dy + r - row0()) & 31) * 32 + ((dx + c - col0()) & 31));
  }
};

// A cartridge whose camera-bounds table gives stage s (1..5) the room record at $D000 + s * 16 for
// every screen, and stage $2E stage 1's.
std::vector<uint8_t> cart_with_rooms(std::initializer_list<std::array<uint16_t, 2>> rooms) {
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  int stage = 1;
  for (const auto& room : rooms) {
    // Each stage has its own pointer list and record, so the rooms cannot overwrite each other:
    // stage 1 uses $C100 and $D010, stage 2 uses $C200 and $D020.
    const uint16_t list = uint16_t(0xC000 + stage * 0x100), record = uint16_t(0xD000 + stage * 0x10);
    cart.at(0x00, uint16_t(0xB028 + 2 * stage), {uint8_t(list), uint8_t(list >> 8)});
    if (stage == 1) cart.at(0x00, 0xB028 + 2 * 0x2E, {uint8_t(list), uint8_t(list >> 8)});
    std::vector<uint8_t> pointers(256);
    // All 128 pointers of the list lead to the one record, so the camera's screen does not matter
    // to the bounds found.
    for (size_t i = 0; i < pointers.size(); i += 2) pointers[i] = uint8_t(record), pointers[i + 1] = uint8_t(record >> 8);
    cart.at(0x00, list, pointers);
    // Right bound minus 1, then left bound.
    cart.at(0x00, record, {uint8_t(room[1]), uint8_t(room[1] >> 8), uint8_t(room[0]), uint8_t(room[0] >> 8)});
    ++stage;
  }
  return cart.build();
}

class WorldFill : public ::testing::Test {
 protected:
  void start(const std::vector<uint8_t>& image) {
    // Both SetUp methods pass a temporary, so the fixture keeps a copy that lives as long as the
    // test.
    image_ = image;
    RtlRegisterGame(&kGameInfo);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    DorvakVideoSetWidescreen(1);
    // Full brightness with forced blank off. The backdrop colour below is a middle grey, so a
    // picture area that is shown cannot be mistaken for one painted black.
    g_ppu->inidisp = 0x0F;
    g_ppu->cgram[0] = 0x4210;
  }
  void SetUp() override { start(kit::CartImage(kit::CartMap::LoRom, 128 * 1024).build()); }
  // A level scene (dynamic policy) with the world map and the visible BG1 tiles the game drew.
  void level(const Camera& cam, uint16_t selector = 0x0100) {
    put_word(0x0400, selector);
    put_word(0x1126, 0x1234);
    put_word(0x040C, kStride);
    g_ram[0x0274] = 0x39;
    g_ram[0x0276] = 0x50;
    put_word(0x0402, uint16_t(cam.x));
    put_word(0x0406, uint16_t(cam.y));
    put_word(0x0416, uint16_t(cam.origin_x));
    put_word(0x041A, uint16_t(cam.origin_y));
    for (int c = 0; c < kWorldColumns; ++c)
      for (int r = 0; r < 48; ++r)
        if (world_address(c, r) <= 0xDFFF) put_word(world_address(c, r), world_value(c, r));
    // The whole map is marked before the visible tiles are written, so a later value other than
    // kMarker outside them can only come from the fill.
    for (int i = 0; i < 32 * 32; ++i) g_ppu->vram[0x5000 + i] = kMarker;
    for (int r = cam.row0(); r < cam.row0() + cam.nrows(); ++r)
      for (int c = cam.col0(); c < cam.col0() + cam.ncols(); ++c) g_ppu->vram[cam.bg1(c, r)] = world_value(c, r);
  }
  // Frame set-up and the begin hook, as the drawing runs them.
  void begin(int window_width = 3840) {
    // The order matters: DorvakPrepareFrame sets the width, the buffer is sized by it, and only
    // then is its address handed to the PPU, since assign may move the pixels. The buffer starts
    // grey because these tests draw no lines: black found after DorvakVideoEnd was painted there
    // on purpose.
    int w = 256, h = 224;
    DorvakPrepareFrame(window_width, 1080, &w, &h);
    width_ = w;
    pixels_.assign(size_t(w) * 224, 0xFF808080u);
    PpuBeginDrawing(g_ppu, pixels_.data(), size_t(w) * 4, 1);
    PpuSetExtraSpace(g_ppu, g_ws_extra);
    DorvakFlowVideoEndpoint(true);
    DorvakVideoBegin();
  }
  std::vector<uint8_t> image_;
  std::vector<uint32_t> pixels_;
  int width_ = 0;
};

// The expected widths are the world pixels left on each side, at most 112. For x = 0x150 the left
// has 0x150 - 0x100 = 80, and for x = 2000 the right has 2048 - 2000 = 48. One pixel past the
// right edge both sides close, although the left still has world to show.
TEST_F(WorldFill, SidesReachTheWorldEdges) {
  const struct {
    int x, left, right;
  } cases[] = {
      {0x100, 0, 112},   // the level's left edge
      {0x150, 80, 112},  // 80 pixels of world to the left
      {2000, 112, 48},   // 48 pixels of world to the right
      {2048, 112, 0},    // the world's right edge
      {2049, 0, 0},      // past it
  };
  for (const auto& c : cases) {
    level({c.x, 0x101, 0, 0});
    begin();
    EXPECT_EQ(g_ppu->extraLeftCur, c.left) << c.x;
    EXPECT_EQ(g_ppu->extraRightCur, c.right) << c.x;
    EXPECT_EQ(g_ppu->clampBits, 0x04) << c.x;
    DorvakVideoEnd();
    // Exactly the side widths not shown are black.
    const int extra = (width_ - 256) / 2;
    for (int y : {0, 100, 223}) {
      const uint32_t* row = &pixels_[size_t(y) * width_];
      for (int x = 0; x < width_; ++x) {
        // The shown part of a side touches the picture, so the black part is at the outer edge.
        // With a side of 112 and c.left of 80, pixels 0 to 31 are black.
        const bool hidden = x < extra - c.left || x >= width_ - (extra - c.right);
        ASSERT_EQ((row[x] & 0xFFFFFF) == 0, hidden) << c.x << " row " << y << " x " << x;
      }
    }
  }
}

TEST_F(WorldFill, TheSideColumnsShowTheWorldForTheFrameOnly) {
  const Camera cam{0x180, 0x101, 0, 0};
  level(cam);
  // The copy covers all 0x8000 words of VRAM, so the comparison after DorvakVideoEnd also catches
  // a stray write far from the BG1 map.
  const std::vector<uint16_t> before(g_ppu->vram, g_ppu->vram + 0x8000);
  begin();
  // 112 pixels: seven columns each side (16 visible columns, no partial column).
  for (int r = cam.row0(); r < cam.row0() + cam.nrows(); ++r) {
    for (int k = -7; k < 0; ++k) EXPECT_EQ(g_ppu->vram[cam.bg1(cam.col0() + k, r)], world_value(cam.col0() + k, r));
    for (int k = 16; k < 23; ++k) EXPECT_EQ(g_ppu->vram[cam.bg1(cam.col0() + k, r)], world_value(cam.col0() + k, r));
    EXPECT_EQ(g_ppu->vram[cam.bg1(cam.col0() + 23, r)], kMarker);  // beyond the right side
  }
  DorvakVideoEnd();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram));
  EXPECT_EQ(g_ppu->clampBits, 0);
}

class CheckedFill : public WorldFill {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp, so that the start-up there already runs with the value in
    // place.
    setenv("DORVAK_WIDE_FORCE", "0", 1);
    WorldFill::SetUp();
  }
};

TEST_F(CheckedFill, TheFillIsOffWhenBg1DoesNotShowTheWorld) {
  const Camera cam{0x180, 0x101, 0, 0};
  // The two origin cases keep every visible tile correct but shift the map by less than a 16-pixel
  // tile. The last case keeps the grid and changes one bit of one visible tile, so a single
  // difference has to be enough to refuse the fill.
  const struct {
    const char* what;
    Camera cam;
    bool mismatch;
  } cases[] = {
      {"origin x off the grid", {0x180, 0x101, 8, 0}, false},
      {"origin y off the grid", {0x180, 0x101, 0, 4}, false},
      {"one tile differs", cam, true},
  };
  for (const auto& c : cases) {
    level(c.cam);
    if (c.mismatch) g_ppu->vram[cam.bg1(cam.col0() + 5, cam.row0() + 3)] ^= 1;
    // Taken after the tile is changed, so the comparison expects that change to stay and nothing
    // else to be written.
    const std::vector<uint16_t> before(g_ppu->vram, g_ppu->vram + 0x8000);
    begin();
    EXPECT_EQ(g_ppu->extraLeftCur, 0) << c.what;
    EXPECT_EQ(g_ppu->extraRightCur, 0) << c.what;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram)) << c.what;
    DorvakVideoEnd();
    int black_rows = 0;
    // A row counts when its first and last pixels are both black, so 224 means that both sides are
    // closed on every line.
    for (int y = 0; y < 224; ++y) black_rows += (pixels_[size_t(y) * width_] & 0xFFFFFF) == 0 &&
                                                (pixels_[size_t(y) * width_ + width_ - 1] & 0xFFFFFF) == 0;
    EXPECT_EQ(black_rows, 224) << c.what;
  }
}

// Uses the same one-bit difference that closes the sides in CheckedFill, but here both sides open
// to 112 and the column left of the picture is filled.
TEST_F(WorldFill, AForcedFillSkipsTheCheck) {
  const Camera cam{0x180, 0x101, 0, 0};
  level(cam);
  g_ppu->vram[cam.bg1(cam.col0() + 5, cam.row0() + 3)] ^= 1;
  begin();
  EXPECT_EQ(g_ppu->extraLeftCur, 112);
  EXPECT_EQ(g_ppu->vram[cam.bg1(cam.col0() - 1, cam.row0())], world_value(cam.col0() - 1, cam.row0()));
  DorvakVideoEnd();
}

TEST_F(WorldFill, OutsideLevelsTheSidesFollowTheMapStride) {
  // Not a level's layout: no fill; without a map stride the sides are shown whole.
  const struct {
    uint16_t stride;
    uint8_t mode;
    int side;
  } cases[] = {{0, 0x01, 112}, {0, 0x03, 0}, {0, 0x05, 0}, {0x0800, 0x01, 0}};
  for (const auto& c : cases) {
    put_word(0x0400, 0x0100);
    put_word(0x1126, 0x1234);
    put_word(0x040C, c.stride);
    g_ram[0x0274] = c.mode;
    begin();
    EXPECT_EQ(g_ppu->extraLeftCur, c.side) << c.stride << " mode " << int(c.mode);
    EXPECT_EQ(g_ppu->extraRightCur, c.side) << c.stride << " mode " << int(c.mode);
    DorvakVideoEnd();
  }
}

class RoomBounds : public WorldFill {
 protected:
  void SetUp() override {
    // The pairs are for stages 1 to 5 in order, each the left bound and then the right bound minus
    // 1.
    start(cart_with_rooms({{0x140, 0x2BF}, {0x1A0, 0x3FF}, {0x0FF, 0x2BF}, {0x140, 0x23E}, {0x140, 0x8000}}));
  }
};

// The selector's high byte is the stage. With x = 0x180 stage 1 leaves 0x180 - 0x140 = 64 pixels
// on the left and 0x2C0 - 0x280 = 64 on the right. Stage 3 has the same right bound but expects
// 112 on both sides, so one unusable bound rules out the whole record. Stage $2E points to stage
// 1's record and still expects 112, which shows that it is not used.
TEST_F(RoomBounds, TheRoomRecordNarrowsTheSidesWhenItIsUsable) {
  const struct {
    const char* what;
    uint16_t selector;
    int left, right;
  } cases[] = {
      {"both bounds", 0x0100, 64, 64},
      {"left bound right of the camera's left", 0x0200, 0, 112},
      {"stage above $2D", 0x2E00, 112, 112},
      {"left bound 255", 0x0300, 112, 112},
      {"right bound only left bound + 255", 0x0400, 112, 112},
      {"right bound above $8000", 0x0500, 112, 112},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    level({0x180, 0x101, 0, 0}, c.selector);
    begin();
    EXPECT_EQ(g_ppu->extraLeftCur, c.left);
    EXPECT_EQ(g_ppu->extraRightCur, c.right);
    DorvakVideoEnd();
  }
}

class LinePatches : public WorldFill {
 protected:
  void sky_scene() {
    put_word(0x0400, 0x2D00);
    put_word(0x1126, 0x9A4A);  // code 4: sky
    g_ppu->bgmode = 0x39;
    g_ppu->bgsc[1] = 0x54;
    g_ppu->vram[0x548B] = 0x10A8;
    const uint16_t element[4] = {0x04A0, 0x04A2, 0x04A4, 0x04A6};
    // Two copies of the same 2 by 2 element, at map columns 11 and 27 of rows 2 and 3. Tiles are
    // 16 pixels wide here, so the copies start at pixels 176 and 432 of a 512-pixel map.
    const uint16_t a[4] = {0x544B, 0x544C, 0x546B, 0x546C}, b[4] = {0x545B, 0x545C, 0x547B, 0x547C};
    for (int i = 0; i < 4; ++i) g_ppu->vram[a[i]] = g_ppu->vram[b[i]] = element[i];
  }
  // A copy is hidden when its four words all hold 0x10A8, the value sky_scene puts at 0x548B.
  static bool copy_hidden(uint16_t first) {
    return g_ppu->vram[first] == 0x10A8 && g_ppu->vram[first + 1] == 0x10A8 && g_ppu->vram[first + 0x20] == 0x10A8 &&
           g_ppu->vram[first + 0x21] == 0x10A8;
  }
};

TEST_F(LinePatches, TheSkyCopyOutsideTheVisibleMapIsHiddenOnEveryLineButTheFirst) {
  sky_scene();
  // A copy is hidden when none of its 32 pixels lies within the 256 from the scroll on. Copy a
  // ends at 208, so it is gone at 208 but not at 207, and it returns at 433, whose view reaches
  // past 512 + 176 = 688. Copy b spans 432 to 463, so it is hidden at 464 and at 176, but not at
  // 177.
  const struct {
    int scroll;
    bool a, b;
  } cases[] = {{207, false, false}, {208, true, false}, {432, true, false}, {433, false, false},
               {463, false, false}, {464, false, true}, {511, false, true}, {512, false, true},
               {176, false, true},  {177, false, false}};
  for (const auto& c : cases) {
    begin();
    // Written after begin(), so the patch has to go by the scroll in force when the line starts.
    g_ppu->hofs[1] = uint16_t(c.scroll);
    const std::vector<uint16_t> before(g_ppu->vram, g_ppu->vram + 0x8000);
    DorvakVideoScanlineBegin(0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram)) << "line 0, scroll " << c.scroll;
    DorvakVideoScanlineEnd();
    DorvakVideoScanlineBegin(1);
    EXPECT_EQ(copy_hidden(0x544B), c.a) << c.scroll;
    EXPECT_EQ(copy_hidden(0x545B), c.b) << c.scroll;
    DorvakVideoScanlineEnd();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram)) << "after the line, scroll " << c.scroll;
    DorvakVideoEnd();
  }
}

TEST_F(LinePatches, TheRoadRepeatsEvery256Pixels) {
  put_word(0x0400, 0x2500);
  put_word(0x1126, 0xA56E);  // code 2: road
  const struct {
    int scroll, line, vscroll;
  } cases[] = {{0, 1, 0}, {8, 1, 0}, {0x35, 40, 0x10}, {0x1F0, 223, 0x3F8}};
  for (const auto& c : cases) {
    // Every map word gets a different value, so a tile repeated from the wrong column is noticed.
    for (int i = 0; i < 32 * 32; ++i) g_ppu->vram[0x5000 + i] = uint16_t(0x100 + i);
    begin();
    g_ppu->hofs[0] = uint16_t(c.scroll);
    g_ppu->vofs[0] = uint16_t(c.vscroll);
    const std::vector<uint16_t> before(g_ppu->vram, g_ppu->vram + 0x8000);
    DorvakVideoScanlineBegin(c.line);
    const int row = ((c.line + c.vscroll) / 16) & 31;
    const uint16_t* map = &g_ppu->vram[0x5000 + row * 32];
    // The tiles across the whole line, side areas included, in 16-pixel columns from the left side.
    const int first = (c.scroll >> 4) - 7;
    for (int col = first; col < first + 7 + 17 + 7; ++col) {
      const int x = col * 16 - c.scroll;  // left pixel of the column on screen
      if (x + 16 <= -112 || x >= 256 + 112) continue;
      if (x < 256 && x + 16 > 0) continue;  // visible: untouched
      // A side column takes the tile 16 columns, or 256 pixels, towards the picture. With scroll
      // 0x35 the first column is -4, held in map column 28, and must show what column 12 held.
      const int repeat = x < 0 ? col + 16 : col - 16;
      EXPECT_EQ(map[col & 31], before[0x5000 + row * 32 + (repeat & 31)]) << "scroll " << c.scroll << " column " << col;
    }
    DorvakVideoScanlineEnd();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram)) << c.scroll;
    DorvakVideoEnd();
  }
}

TEST_F(LinePatches, VramHoldsWhatTheGameWroteAfterTheDrawnFrame) {
  const Camera cam{0x180, 0x101, 0, 0};
  for (uint16_t script : {uint16_t(0x1234), uint16_t(0xA56E), uint16_t(0x9A4A)}) {
    level(cam, script == 0x9A4A ? 0x2D00 : script == 0xA56E ? 0x2500 : 0x0100);
    // Must follow level(), which writes its own script word to 0x1126.
    put_word(0x1126, script);
    if (script == 0x9A4A) {
      sky_scene();
      // A scroll between 208 and 432 hides the first sky copy, so the frame really has a patch to
      // undo.
      g_ppu->hofs[1] = 300;
    }
    const std::vector<uint16_t> before(g_ppu->vram, g_ppu->vram + 0x8000);
    int w = 256, h = 224;
    DorvakPrepareFrame(3840, 1080, &w, &h);
    pixels_.assign(size_t(w) * 224, 0);
    PpuBeginDrawing(g_ppu, pixels_.data(), size_t(w) * 4, 1);
    PpuSetExtraSpace(g_ppu, g_ws_extra);
    DorvakFlowVideoEndpoint(true);
    GameDrawPpuFrame();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), g_ppu->vram)) << std::hex << script;
    EXPECT_EQ(g_ppu->clampBits, 0) << std::hex << script;
  }
}

}  // namespace
