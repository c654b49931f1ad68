// Per-pixel line renderer on its own: hand-built scenes with hand-computed pixels (forced
// blank, priority lists, Mode 7 outside the plane, colour math, brightness, high resolution,
// offset-per-tile, EXTBG and direct colour), the windows and the offset-table reads.
#include "console/ppu/ppu_legacy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint16_t Bgr(int r, int g, int b) { return static_cast<uint16_t>(r | g << 5 | b << 10); }
uint32_t Rgb(int r5, int g5, int b5, int bright = 15) {
  auto e = [&](int c) { return static_cast<uint32_t>(((c << 3) | (c >> 2)) * bright / 15); };
  return e(r5) << 16 | e(g5) << 8 | e(b5);
}
uint16_t SpriteEntry(int priority, int index) {
  return static_cast<uint16_t>((2 + 4 * priority) << 12 | (index >= 0xC0 ? 4 : 6) << 8 | index);
}

struct Legacy : testing::Test {
  Ppu* ppu = nullptr;
  std::vector<uint32_t> px;
  void SetUp() override {
    ppu = ppu_init();
    ASSERT_NE(ppu, nullptr);
    px.assign(256 * 224, 0xDEADBEEFu);
    ppu->pixels = px.data();
    ppu->pitch = 256 * 4;
    ppu->inidisp = 0x0F;
    ppu->mosaicStartLine = 1;
    for (uint16_t& e : ppu->spriteLine) e = 0x0500;
  }
  void TearDown() override { ppu_free(ppu); }
  uint32_t Pixel(int x, int y = 1) const { return px[(y - 1) * 256 + x]; }
  void Draw(int y = 1) { ppu_draw_whole_line_legacy(ppu, y); }
  int Resolve(int x, int y, int sub, uint16_t* colour) {
    int r, g, b;
    const int layer = ppu_resolve_pixel(ppu, x, y, sub, &r, &g, &b);
    *colour = Bgr(r, g, b);
    return layer;
  }
  // A 2-bit character whose eight rows are the same plane bytes.
  void Char2(int base, int ch, uint8_t p0, uint8_t p1) {
    for (int r = 0; r < 8; ++r) ppu->vram[(base + ch * 8 + r) & 0x7FFF] = static_cast<uint16_t>(p0 | p1 << 8);
  }
  void Char4(int base, int ch, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    for (int r = 0; r < 8; ++r) {
      ppu->vram[(base + ch * 16 + r) & 0x7FFF] = static_cast<uint16_t>(p0 | p1 << 8);
      ppu->vram[(base + ch * 16 + r + 8) & 0x7FFF] = static_cast<uint16_t>(p2 | p3 << 8);
    }
  }
};

TEST_F(Legacy, ForcedBlankIsBlack) {
  ppu->bgmode = 1;
  ppu->tm = 0x01;
  ppu->cgram[0] = Bgr(31, 31, 31);
  ppu->inidisp = 0x8F;
  Draw(5);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(Pixel(x, 5), 0u) << x;
  EXPECT_EQ(Pixel(0, 4), 0xDEADBEEFu);  // other rows untouched
  ppu->inidisp = 0x0F;
  Draw(5);
  EXPECT_EQ(Pixel(0, 5), 0x00FFFFFFu);  // backdrop white
}

TEST_F(Legacy, Mode1Bg3PriorityInFrontOfTopSprites) {
  ppu->tm = 0x14;  // BG3 and sprites
  ppu->bgsc[2] = 0x04;  // tilemap at $0400
  ppu->bg34nba = 0x02;  // characters at $2000
  ppu->vram[0x400] = 0x2001;  // character 1, priority bit
  Char2(0x2000, 1, 0xFF, 0x00);
  ppu->cgram[1] = Bgr(31, 0, 0);
  ppu->cgram[0xC1] = Bgr(0, 31, 0);
  ppu->spriteLine[272 + 3] = SpriteEntry(3, 0xC1);
  uint16_t c;
  ppu->bgmode = 0x09;
  EXPECT_EQ(Resolve(3, 1, 0, &c), 2);
  EXPECT_EQ(c, Bgr(31, 0, 0));
  Draw();
  EXPECT_EQ(Pixel(3), 0x00FF0000u);
  ppu->bgmode = 0x01;  // without the bit, sprites of priority 3 are in front
  EXPECT_EQ(Resolve(3, 1, 0, &c), kLegacySpriteHigh);
  EXPECT_EQ(c, Bgr(0, 31, 0));
  // A low-palette sprite is reported apart (never takes part in colour math).
  ppu->spriteLine[272 + 4] = SpriteEntry(3, 0x81);
  ppu->cgram[0x81] = Bgr(1, 2, 3);
  EXPECT_EQ(Resolve(4, 1, 0, &c), kLegacySpriteLow);
  EXPECT_EQ(c, Bgr(1, 2, 3));
  // Mode 0: palettes are per layer (BG3's colours start at 64).
  ppu->bgmode = 0;
  ppu->cgram[65] = Bgr(0, 0, 31);
  EXPECT_EQ(Resolve(3, 1, 0, &c), kLegacySpriteHigh);  // sprites of priority 3 lead mode 0's list
  EXPECT_EQ(Resolve(5, 1, 0, &c), 2);
  EXPECT_EQ(c, Bgr(0, 0, 31));
}

struct Mode7Case {
  uint8_t m7sel;
  uint32_t left;  // columns 0..7 (negative plane x)
};

TEST_F(Legacy, Mode7OutsideThePlane) {
  ppu->bgmode = 7;
  ppu->tm = 0x01;
  ppu->m7matrix[0] = ppu->m7matrix[3] = 0x100;  // identity
  ppu->m7hofs = 0x1FF8;  // -8: plane x = screen x - 8
  for (int i = 0; i < 0x4000; ++i) ppu->vram[i] = 2;  // every map cell holds character 2
  for (int i = 0; i < 64; ++i) ppu->vram[i] |= 0x1100;          // character 0: colour $11
  for (int i = 128; i < 192; ++i) ppu->vram[i] |= 0x2200;       // character 2: colour $22
  ppu->cgram[0] = Bgr(0, 0, 9);
  ppu->cgram[0x11] = Bgr(17, 0, 0);
  ppu->cgram[0x22] = Bgr(0, 22, 0);
  const Mode7Case cases[] = {
      {0xC0, Rgb(17, 0, 0)},  // outside repeats character 0
      {0x80, Rgb(0, 0, 9)},   // outside is transparent
      {0x00, Rgb(0, 22, 0)},  // the plane wraps
  };
  for (const Mode7Case& c : cases) {
    SCOPED_TRACE(c.m7sel);
    ppu->m7sel = c.m7sel;
    Draw(3);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 3), c.left) << x;
    for (int x = 8; x < 256; x += 31) EXPECT_EQ(Pixel(x, 3), Rgb(0, 22, 0)) << x;
  }
  // Far right of the plane (x beyond 1023) is outside too.
  ppu->m7sel = 0xC0;
  ppu->m7hofs = 0x3F0;  // +1008: plane x = screen x + 1008
  Draw(3);
  EXPECT_EQ(Pixel(15, 3), Rgb(0, 22, 0));
  EXPECT_EQ(Pixel(16, 3), Rgb(17, 0, 0));
}

TEST_F(Legacy, ColourMathAndHalving) {
  ppu->bgmode = 1;
  ppu->tm = 0x01;
  ppu->bgsc[0] = 0x04;
  ppu->bgsc[1] = 0x08;
  ppu->bg12nba = 0x32;  // BG1 characters at $2000, BG2 at $3000
  for (int i = 0; i < 32; ++i) ppu->vram[0x400 + i] = ppu->vram[0x800 + i] = 0x0001;
  Char4(0x2000, 1, 0xFF, 0, 0, 0);  // colour 1
  Char4(0x3000, 1, 0, 0xFF, 0, 0);  // colour 2
  ppu->cgram[1] = Bgr(10, 4, 30);
  ppu->cgram[2] = Bgr(20, 8, 2);
  ppu->fixedColor = Bgr(8, 0, 31);
  ppu->cgwsel = 0x02;   // add the sub screen
  ppu->cgadsub = 0x41;  // half, BG1
  ppu->ts = 0;          // the sub screen is transparent: fixed colour, not halved
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(18, 4, 31));
  ppu->ts = 0x02;  // BG2 on the sub screen: halved sum
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(15, 6, 16));
  ppu->cgadsub = 0xC1;  // half subtract
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(0, 0, 14));
  ppu->cgwsel = 0x00;  // fixed colour, halved
  ppu->cgadsub = 0x41;
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(9, 2, 30));
  // Colour window: clip to black inside it, math prevented outside it.
  ppu->wobjsel = 0x20;  // colour window uses window 1
  ppu->wh[0] = 10;
  ppu->wh[1] = 19;
  ppu->cgwsel = 0x90;  // clip inside, prevent math outside
  Draw();
  EXPECT_EQ(Pixel(9), Rgb(10, 4, 30));   // outside: no math, not clipped
  EXPECT_EQ(Pixel(10), Rgb(4, 0, 15));   // inside: black + fixed, halved
  // BG1 not selected for math.
  ppu->cgwsel = 0;
  ppu->cgadsub = 0x02;
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(10, 4, 30));
}

TEST_F(Legacy, Brightness) {
  ppu->cgram[0] = Bgr(31, 16, 0);
  ppu->inidisp = 0x0F;
  Draw();
  EXPECT_EQ(Pixel(0), 0x00FF8400u);  // 31 -> 255, 16 -> 132
  ppu->inidisp = 0x08;
  Draw();
  EXPECT_EQ(Pixel(0), 0x00884600u);  // 255 * 8 / 15 = 136, 132 * 8 / 15 = 70
  ppu->inidisp = 0x00;
  Draw();
  EXPECT_EQ(Pixel(0), 0u);
}

TEST_F(Legacy, HiResMode5HalfPixelsAndWideTiles) {
  ppu->bgmode = 5;
  ppu->tm = 0x01;
  ppu->ts = 0x01;
  ppu->bgsc[0] = 0x04;
  ppu->bg12nba = 0x02;  // BG1 characters at $2000
  ppu->vram[0x400] = 0x0000;  // character 0 (and 1 for the right half of the 16-wide tile)
  // Character 0: column 0 colour 1, column 1 colour 2; character 1: column 1 colour 3.
  Char4(0x2000, 0, 0x80, 0x40, 0, 0);
  Char4(0x2000, 1, 0x40, 0x40, 0, 0);
  ppu->cgram[1] = Bgr(1, 0, 0);
  ppu->cgram[2] = Bgr(2, 0, 0);
  ppu->cgram[3] = Bgr(3, 0, 0);
  uint16_t c;
  // Main screen at x = 0 reads h = 1, the sub screen h = 0.
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(2, 0, 0));
  EXPECT_EQ(Resolve(0, 1, 1, &c), 0);
  EXPECT_EQ(c, Bgr(1, 0, 0));
  // x = 4: h = 9, the second character of the 16-wide tile.
  EXPECT_EQ(Resolve(4, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(3, 0, 0));
  // Horizontally flipped, h = 1 reads the right half's mirror: character 1, column 6.
  ppu->vram[0x400] = 0x4000;
  Char4(0x2000, 1, 0x02, 0x00, 0, 0);
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(1, 0, 0));
  // Interlace on an odd field: v = 2y + 1 picks row 3 of the character.
  ppu->vram[0x400] = 0x0000;
  ppu->setini = 0x01;
  ppu->evenFrame = 0;
  for (int r = 0; r < 8; ++r) ppu->vram[0x2000 + r] = r == 3 ? 0x4000 : 0;  // row 3: column 1 colour 2
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(2, 0, 0));
  ppu->evenFrame = 1;  // v = 2: row 2 is empty
  EXPECT_EQ(Resolve(0, 1, 0, &c), kLegacyBackdrop);
}

TEST_F(Legacy, HiResMode6OffsetPerTile) {
  ppu->bgmode = 6;
  ppu->tm = 0x01;
  ppu->bgsc[0] = 0x04;
  ppu->bgsc[2] = 0x08;  // BG3 offset table at $0800
  ppu->bg12nba = 0x02;
  // BG1 map row 0: column 0 character 0, column 3 character 4 (16 wide: 4 and 5).
  ppu->vram[0x403] = 0x0004;
  Char4(0x2000, 0, 0xFF, 0, 0, 0);  // colour 1
  Char4(0x2000, 4, 0, 0xFF, 0, 0);  // colour 2
  Char4(0x2000, 5, 0, 0xFF, 0, 0);
  ppu->cgram[1] = Bgr(1, 0, 0);
  ppu->cgram[2] = Bgr(2, 0, 0);
  // x = 8: h = 17, tile column c = 1; the offset word scrolls by 32: h = ((32 + 8) * 2) | 1 = 81.
  ppu->vram[0x800] = 0x2000 | 0x20;
  uint16_t c;
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(1, 0, 0));
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);  // h = 81: map column 5 holds character 0
  EXPECT_EQ(c, Bgr(1, 0, 0));
  ppu->vram[0x800] = 0x2000 | 0x10;  // scroll by 16: h = ((16 + 8) * 2) | 1 = 49 -> map column 3
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(2, 0, 0));
  ppu->vram[0x800] = 0x4000 | 0x10;  // valid for BG2 only: BG1 keeps its own scroll
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(1, 0, 0));
}

TEST_F(Legacy, Mode2OffsetPerTile) {
  ppu->bgmode = 2;
  ppu->tm = 0x01;
  ppu->bgsc[0] = 0x04;
  ppu->bgsc[2] = 0x08;
  ppu->bg12nba = 0x02;
  ppu->vram[0x401] = 0x0001;
  ppu->vram[0x403] = 0x0003;
  ppu->vram[0x420 + 1] = 0x0005;  // row 1, column 1 (for the vertical offset)
  Char4(0x2000, 1, 0xFF, 0, 0, 0);
  Char4(0x2000, 3, 0, 0xFF, 0, 0);
  Char4(0x2000, 5, 0xFF, 0xFF, 0, 0);
  ppu->cgram[1] = Bgr(1, 0, 0);
  ppu->cgram[2] = Bgr(2, 0, 0);
  ppu->cgram[3] = Bgr(3, 0, 0);
  uint16_t c;
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);  // no offsets: map column 1
  EXPECT_EQ(c, Bgr(1, 0, 0));
  ppu->vram[0x800] = 0x2000 | 0x10;  // horizontal: h = (16 + 8) | 0 = 24, column 3
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(2, 0, 0));
  ppu->vram[0x800] = 0;
  ppu->vram[0x820] = 0x2000 | 0x08;  // vertical: v = 8 + 1, map row 1
  EXPECT_EQ(Resolve(8, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(3, 0, 0));
  EXPECT_EQ(Resolve(7, 1, 0, &c), kLegacyBackdrop);  // the first column ignores the table
}

TEST_F(Legacy, ExtbgSecondLayerCarriesItsPriority) {
  ppu->bgmode = 7;
  ppu->setini = 0x40;
  ppu->m7matrix[0] = ppu->m7matrix[3] = 0x100;
  // Map cell (0,0) = character 1; character 1 pixel (0,0) at word 64.
  ppu->vram[0] = 1;
  ppu->cgram[0x05] = Bgr(5, 0, 0);
  ppu->cgram[0x85] = Bgr(0, 0, 5);
  uint16_t c;
  ppu->vram[64] = 0x8501;  // priority 1, colour 5 (low byte: map cell (64, 0))
  ppu->tm = 0x03;
  ppu->m7vofs = 0x1FFF;  // -1 so that line 1 reads plane row 0
  Draw(1);
  EXPECT_EQ(Resolve(0, 1, 0, &c), 1);
  EXPECT_EQ(c, Bgr(5, 0, 0));
  ppu->tm = 0x01;  // BG1 alone reads all 8 bits
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(0, 0, 5));
  ppu->vram[64] = 0x0501;  // priority 0: BG1 (priority 0) is listed in front of BG2·0
  ppu->tm = 0x03;
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  ppu->tm = 0x02;
  EXPECT_EQ(Resolve(0, 1, 0, &c), 1);
  EXPECT_EQ(c, Bgr(5, 0, 0));
  ppu->vram[64] = 0x8001;  // bit 7 alone: transparent once cleared
  EXPECT_EQ(Resolve(0, 1, 0, &c), kLegacyBackdrop);
}

TEST_F(Legacy, DirectColour) {
  ppu->bgmode = 3;
  ppu->tm = 0x01;
  ppu->bgsc[0] = 0x04;
  ppu->bg12nba = 0x02;
  ppu->vram[0x400] = 5 << 10;  // character 0, palette 5
  // Row 1, column 0: pixel 0xB5 = planes 0, 2, 4, 5, 7.
  ppu->vram[0x2000 + 1] = 0x0080;
  ppu->vram[0x2000 + 8 + 1] = 0x0080;
  ppu->vram[0x2000 + 16 + 1] = 0x8080;
  ppu->vram[0x2000 + 24 + 1] = 0x8000;
  ppu->cgram[0xB5] = Bgr(3, 3, 3);
  uint16_t c;
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(3, 3, 3));
  ppu->cgwsel = 0x01;
  EXPECT_EQ(Resolve(0, 1, 0, &c), 0);
  EXPECT_EQ(c, Bgr(22, 24, 20));
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(22, 24, 20));
  // Mode 7's BG1 is an 8-bit layer too.
  ppu->bgmode = 7;
  ppu->m7matrix[0] = ppu->m7matrix[3] = 0x100;
  ppu->m7vofs = 0x1FFF;
  ppu->vram[0] = 1;
  ppu->vram[64] = 0xB501;
  Draw();
  EXPECT_EQ(Pixel(0), Rgb(20, 24, 16));  // 0xB5 without palette bits
}

TEST_F(Legacy, WindowsAndLayerMasks) {
  ppu->wh[0] = 10, ppu->wh[1] = 20, ppu->wh[2] = 15, ppu->wh[3] = 30;
  EXPECT_FALSE(ppu_window_contains(ppu, 0, 12));  // no window enabled
  ppu->w12sel = 0x02;                             // BG1: window 1
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 10));
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 20));
  EXPECT_FALSE(ppu_window_contains(ppu, 0, 21));
  EXPECT_FALSE(ppu_window_contains(ppu, 0, -1));
  ppu->w12sel = 0x03;  // inverted
  EXPECT_FALSE(ppu_window_contains(ppu, 0, 12));
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 9));
  struct LogicCase {
    uint8_t logic;
    bool at12, at17, at25, at40;
  };
  ppu->w12sel = 0xA0;  // BG2: both windows
  for (const LogicCase& c : {LogicCase{0, true, true, true, false}, LogicCase{1, false, true, false, false},
                             LogicCase{2, true, false, true, false}, LogicCase{3, false, true, false, true}}) {
    ppu->wbglog = static_cast<uint8_t>(c.logic << 2);
    EXPECT_EQ(ppu_window_contains(ppu, 1, 12), c.at12) << int(c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 1, 17), c.at17) << int(c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 1, 25), c.at25) << int(c.logic);
    EXPECT_EQ(ppu_window_contains(ppu, 1, 40), c.at40) << int(c.logic);
  }
  ppu->wobjsel = 0x80;  // colour window: window 2
  ppu->wobjlog = 0;
  EXPECT_TRUE(ppu_window_contains(ppu, 5, 30));
  EXPECT_FALSE(ppu_window_contains(ppu, 4, 30));
  EXPECT_FALSE(ppu_window_contains(ppu, 6, 30));

  // A windowed layer is skipped inside its window; the debug mask hides a layer.
  ppu->bgmode = 1;
  ppu->tm = 0x01;
  ppu->tmw = 0x01;
  ppu->w12sel = 0x02;
  ppu->bgsc[0] = 0x04;
  ppu->bg12nba = 0x02;
  for (int i = 0; i < 32; ++i) ppu->vram[0x400 + i] = 1;
  Char4(0x2000, 1, 0xFF, 0, 0, 0);
  uint16_t c;
  EXPECT_EQ(Resolve(9, 1, 0, &c), 0);
  EXPECT_EQ(Resolve(10, 1, 0, &c), kLegacyBackdrop);
  EXPECT_EQ(Resolve(10, 1, 1, &c), kLegacyBackdrop);  // not on the sub screen
  ppu->ts = 0x01;
  EXPECT_EQ(Resolve(10, 1, 1, &c), 0);  // TSW clear: no window on the sub screen
  g_snes_ppu_dbg_layer_mask = 0xFE;
  EXPECT_EQ(Resolve(9, 1, 0, &c), kLegacyBackdrop);
  g_snes_ppu_dbg_layer_mask = 0xFF;
}

TEST_F(Legacy, OffsetTableAddress) {
  ppu->bgsc[2] = 0x0B;  // base $0800, 64 x 64
  ppu->hofs[2] = 0x100 - 8;
  ppu->vofs[2] = 0x100 - 8;
  ppu->vram[0x800 + 31 * 32 + 31] = 0x1111;
  ppu->vram[0x800 + 0x400] = 0x2222;          // right screen, row 0
  ppu->vram[0x800 + 0x800 + 31] = 0x3333;     // lower screen (with bit 0: +0x800)
  ppu->vram[0x800 + 0xC00] = 0x4444;
  ppu->vram[0x800 + 0x400 + 31 * 32] = 0x5555;  // right screen, row 31
  EXPECT_EQ(ppu_read_offset(ppu, 0, 0), 0x1111);
  EXPECT_EQ(ppu_read_offset(ppu, 1, 0), 0x5555);
  EXPECT_EQ(ppu_read_offset(ppu, 0, 1), 0x3333);
  EXPECT_EQ(ppu_read_offset(ppu, 1, 1), 0x4444);
  ppu->bgmode = 0x40;  // 16x16 BG3 tiles
  ppu->hofs[2] = 0x200;
  ppu->vofs[2] = 0;
  EXPECT_EQ(ppu_read_offset(ppu, 0, 0), 0x2222);
}

}  // namespace
