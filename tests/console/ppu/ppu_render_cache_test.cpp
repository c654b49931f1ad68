// The PPU's render caches follow every change of what they were built from, whichever way the
// change arrives: the sprite line index (OAM, sprite sizes, OBJ interlace) and the colour cache
// (CGRAM, brightness tables).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_windows.h"
#include "host/base/saveload_stream.h"

namespace {

constexpr uint16_t kBackdrop = 0x0500;

class RenderCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    // Every sprite parked below the picture, sprite 5 a small (8x8) sprite at (40, 20).
    for (int i = 0; i < 128; ++i) put(i, 0, 0xF0);
    put(5, 40, 20);
    opaque_characters();
  }
  void TearDown() override { ppu_free(ppu); }

  // Every pixel of the first 256 characters opaque.
  void opaque_characters() { std::fill(ppu->vram, ppu->vram + 0x1000, 0x00FF); }
  void put(int i, int x, int y) {
    ppu->oam[2 * i] = static_cast<uint16_t>(x | y << 8);
    ppu->oam[2 * i + 1] = 0;
  }
  // Whether sprite 5 shows on line y at column 40.
  bool shown(int line) {
    std::fill(std::begin(ppu->spriteLine), std::end(ppu->spriteLine), kBackdrop);
    PpuEvaluateSprites(ppu, line);
    return ppu->spriteLine[40 + kPpuLineOrigin] != kBackdrop;
  }
  // Lines 1-100 that show sprite 5, as first and last.
  std::pair<int, int> span() {
    int first = 0, last = 0;
    for (int line = 1; line <= 100; ++line)
      if (shown(line)) {
        if (!first) first = line;
        last = line;
      }
    return {first, last};
  }

  Ppu* ppu = nullptr;
};

TEST_F(RenderCache, SpriteIndexFollowsEveryWayOamAndSizesChange) {
  struct Case {
    const char* what;
    std::function<void(Ppu*)> change;
    std::pair<int, int> expect;
  };
  const Case cases[] = {
      {"direct OAM store", [](Ppu* p) { p->oam[10] = static_cast<uint16_t>(40 | 60 << 8); }, {61, 68}},
      {"OAM port",
       [](Ppu* p) {
         ppu_write(p, 0x02, 10);  // word address 10: sprite 5's first word
         ppu_write(p, 0x03, 0);
         ppu_write(p, 0x04, 40);
         ppu_write(p, 0x04, 70);
       },
       {71, 78}},
      {"high table large bit", [](Ppu* p) { p->highOam[1] = 0x08; }, {21, 36}},
      {"OBSEL sizes", [](Ppu* p) { p->obsel = 0x60; }, {21, 36}},
      {"SETINI interlace", [](Ppu* p) { p->setini = 0x02; }, {21, 24}},
      {"reset", [](Ppu* p) { ppu_reset(p); }, {1, 8}},  // all OAM now zero: sprite 5 at (0, 0)
  };
  for (const Case& c : cases) {
    ppu_free(ppu);
    SetUp();
    ASSERT_EQ(span(), std::make_pair(21, 28)) << c.what;
    c.change(ppu);
    if (std::string(c.what) == "reset") {
      opaque_characters();
      ppu->oam[10] = 40;  // sprite 5 back at x 40, y 0
    }
    EXPECT_EQ(span(), c.expect) << c.what;
  }
}

TEST_F(RenderCache, SpriteIndexFollowsASnapshotLoad) {
  // A snapshot with sprite 5 at y 50.
  put(5, 40, 50);
  std::vector<uint8_t> block(8 + kPpuSaveBodyLen);
  SaveLoadMemStream out;
  saveload_mem_init(&out, block.data(), block.size(), true);
  ppu_saveload(ppu, &out.base);
  ASSERT_FALSE(out.error);

  put(5, 40, 20);
  ASSERT_EQ(span(), std::make_pair(21, 28));
  SaveLoadMemStream in;
  saveload_mem_init(&in, block.data(), block.size(), false);
  ppu_saveload(ppu, &in.base);
  ASSERT_FALSE(in.error);
  EXPECT_EQ(span(), std::make_pair(51, 58));
}

// Lines of backdrop only: every pixel is CGRAM colour 0 through the brightness tables.
class ColourCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu = ppu_init();
    PpuBeginDrawing(ppu, pixels.data(), 256 * 4, 1);
    ppu->inidisp = 0x0F;
    ppu->cgram[0] = 0x001F;  // red
  }
  void TearDown() override { ppu_free(ppu); }
  // Output of line y at column 100 (and the whole row must agree).
  uint32_t draw(int line) {
    ppu_runLine(ppu, line);
    const uint32_t* row = pixels.data() + (line - 1) * 256;
    for (int x = 0; x < 256; ++x) EXPECT_EQ(row[x], row[100]) << x;
    return row[100];
  }

  std::vector<uint32_t> pixels = std::vector<uint32_t>(256 * 224);
  Ppu* ppu = nullptr;
};

TEST_F(ColourCache, FollowsEveryWayCgramAndBrightnessChange) {
  struct Case {
    const char* what;
    std::function<void(Ppu*)> change;
    uint32_t expect;
  };
  const Case cases[] = {
      {"direct CGRAM store", [](Ppu* p) { p->cgram[0] = 0x03E0; }, 0x00FF00},
      {"CGRAM port",
       [](Ppu* p) {
         ppu_write(p, 0x21, 0);
         ppu_write(p, 0x22, 0x00);
         ppu_write(p, 0x22, 0x7C);
       },
       0x0000FF},
      {"INIDISP brightness", [](Ppu* p) { p->inidisp = 0x08; }, 0x880000},
      {"direct table store", [](Ppu* p) { p->brightnessFull[31] = 0x40; }, 0x400000},
      {"reset", [](Ppu* p) { ppu_reset(p); }, 0x000000},  // CGRAM and INIDISP now zero
  };
  for (const Case& c : cases) {
    ppu_free(ppu);
    SetUp();
    ppu_runLine(ppu, 0);
    ASSERT_EQ(draw(1), 0xFF0000u) << c.what;
    c.change(ppu);
    EXPECT_EQ(draw(2), c.expect) << c.what;
  }
}

TEST_F(ColourCache, MathTablesFollowTheBrightness) {
  struct Case {
    const char* what;
    std::function<void(Ppu*)> change;
    uint32_t expect;
  };
  const Case cases[] = {
      {"INIDISP brightness", [](Ppu* p) { p->inidisp = 0x08; }, 0x880000},
      {"direct table store", [](Ppu* p) { p->brightnessHalf[62] = 0x40; }, 0x400000},
  };
  for (const Case& c : cases) {
    ppu_free(ppu);
    SetUp();
    // Half add of the fixed colour (red 31) to the backdrop everywhere: red 31 again.
    ppu->fixedColor = 0x001F;
    ppu->cgadsub = 0x60;
    ppu_runLine(ppu, 0);
    ASSERT_EQ(draw(1), 0xFF0000u) << c.what;
    c.change(ppu);
    EXPECT_EQ(draw(2), c.expect) << c.what;
  }
}

// Colour math computes the standard tables' entries; a table that follows no formula any more
// must be looked up again, and a return to a standard one computed again.
TEST_F(ColourCache, MathFollowsNonStandardTables) {
  // Add of the fixed colour (red 10) to a backdrop of red 10: full table entry 20 (red 165).
  ppu->cgram[0] = 10;
  ppu->fixedColor = 10;
  ppu->cgadsub = 0x20;
  ppu_runLine(ppu, 0);
  ASSERT_EQ(draw(1), 0xA50000u);
  ppu->brightnessFull[20] = 0x40;
  EXPECT_EQ(draw(2), 0x400000u);
  ppu->brightnessFull[20] = 0xA5;
  EXPECT_EQ(draw(3), 0xA50000u);
  ppu->inidisp = 0x03;  // 165 x 3 / 15
  EXPECT_EQ(draw(4), 0x210000u);
}

// Colour math at every brightness, add and subtract, halved or not, gives the tables' values
// (computed or looked up, the picture is the same).
TEST_F(ColourCache, MathMatchesTheTablesAtEveryBrightness) {
  auto expand = [](int c) { return (c << 3) | (c >> 2); };
  const int values[][2] = {{0, 0}, {1, 0}, {0, 31}, {31, 31}, {16, 15}, {15, 16}, {30, 2}, {7, 25}};
  for (int b = 0; b < 16; ++b)
    for (int mode = 0; mode < 4; ++mode) {
      const bool half = mode & 1, subtract = mode & 2;
      ppu->inidisp = static_cast<uint8_t>(b);
      ppu->cgadsub = static_cast<uint8_t>(0x20 | (half ? 0x40 : 0) | (subtract ? 0x80 : 0));
      for (const auto& v : values) {
        // Red main v[0] with fixed v[1]; green and blue the other way round and mixed.
        const int m[3] = {v[0], v[1], (v[0] + v[1]) & 31}, f[3] = {v[1], v[0], 31 - v[0]};
        ppu->cgram[0] = static_cast<uint16_t>(m[0] | m[1] << 5 | m[2] << 10);
        ppu->fixedColor = static_cast<uint16_t>(f[0] | f[1] << 5 | f[2] << 10);
        uint32_t expect = 0;
        for (int c = 0; c < 3; ++c) {
          const int sum = subtract ? std::max(m[c] - f[c], 0) : m[c] + f[c];
          const int level = expand(half ? sum >> 1 : std::min(sum, 31)) * b / 15;
          expect |= uint32_t(level) << (16 - 8 * c);
        }
        ppu_runLine(ppu, 0);
        ASSERT_EQ(draw(1), expect) << "brightness " << b << " mode " << mode << " values " << v[0] << "," << v[1];
      }
    }
}

TEST_F(ColourCache, FollowsASnapshotLoad) {
  ppu->cgram[0] = 0x7FFF;
  std::vector<uint8_t> block(8 + kPpuSaveBodyLen);
  SaveLoadMemStream out;
  saveload_mem_init(&out, block.data(), block.size(), true);
  ppu_saveload(ppu, &out.base);
  ASSERT_FALSE(out.error);

  ppu->cgram[0] = 0x001F;
  ppu_runLine(ppu, 0);
  ASSERT_EQ(draw(1), 0xFF0000u);
  SaveLoadMemStream in;
  saveload_mem_init(&in, block.data(), block.size(), false);
  ppu_saveload(ppu, &in.base);
  ASSERT_FALSE(in.error);
  EXPECT_EQ(draw(2), 0xFFFFFFu);
}

}  // namespace
