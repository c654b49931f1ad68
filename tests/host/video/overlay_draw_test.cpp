// Overlay primitives checked as images: clipping, glyph choice, blending, scaling, panel fit.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/video/font8x8.h"
#include "host/video/snes_overlay_draw.h"

namespace {

// Picture the overlay primitives paint into. Rows are packed, so a pitch in bytes is w * 4 and
// pixel (x, y) sits at y * w + x; `at` does no range check. The default fill of 0 lets a test tell
// untouched pixels from painted ones.
struct Image {
  int w, h;
  std::vector<uint32_t> px;
  Image(int width, int height, uint32_t fill = 0) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  int count(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : px) n += p == colour;
    return n;
  }
};

constexpr uint32_t kInk = 0xFFFFFFFF;

TEST(OverlayFont, TableMatchesThePublishedFont) {
  std::ifstream in(std::string(DORVAK_SHARED_DIR) + "/hwdata/font8x8-basic.txt");
  if (!in) GTEST_SKIP() << "../shared/hwdata/font8x8-basic.txt not available";
  std::string line;
  int glyph = 0;
  while (std::getline(in, line)) {
    // A blank line does not advance the glyph number, so the final count covers glyph lines alone.
    if (line.empty()) continue;
    std::istringstream words(line);
    for (int b = 0; b < 8; ++b) {
      unsigned v;
      words >> std::hex >> v;
      ASSERT_EQ(FONT8X8[glyph * 8 + b], v) << "glyph " << glyph << " byte " << b;
    }
    ++glyph;
  }
  EXPECT_EQ(glyph, kFont8x8Glyphs);
  EXPECT_EQ(FONT8, FONT8X8);  // the overlay font is the first 59 glyphs
}

TEST(OverlayRect, ClipsToTheImage) {
  struct Case {
    int x, y, w, h, painted;
  } cases[] = {
      {-2, -2, 4, 4, 4},     // top-left quarter visible
      {6, 1, 4, 2, 4},       // right half visible
      {2, 2, 3, 3, 9},       // fully inside
      {8, 0, 5, 5, 0},       // right of the image
      {-5, -5, 5, 5, 0},     // above-left
      {0, 8, 8, 1, 0},       // below
      {-100, -100, 1000, 1000, 64},
  };
  for (const Case& c : cases) {
    Image img(8, 8);
    snes_ovl_fill_rect(img.px.data(), 8, 8, c.x, c.y, c.w, c.h, kInk);
    EXPECT_EQ(img.count(kInk), c.painted) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  Image img(8, 8);
  snes_ovl_stroke_rect(img.px.data(), 8, 8, -1, 2, 4, 4, kInk);  // left column off-image
  EXPECT_EQ(img.at(0, 2), kInk);
  EXPECT_EQ(img.at(2, 3), kInk);  // right column
  EXPECT_EQ(img.at(1, 3), 0u);    // inside stays
  // The outline spans columns -1..2 and rows 2..5. Rows 2 and 5 each show 3 pixels and the right
  // column adds rows 3 and 4, so 8 remain.
  EXPECT_EQ(img.count(kInk), 3 + 3 + 2);
}

TEST(OverlayText, GlyphChoice) {
  auto draw = [](int ch) {
    Image img(8, 8);
    snes_ovl_draw_char(img.px.data(), 8, 8, 0, 0, ch, kInk, 1);
    return img.px;
  };
  // Small letters are drawn as capitals. The 59 overlay glyphs run from space (32) to 'Z' (90), so
  // '[' (91) is the first code past them and takes the '?' glyph, as do '~' and a byte above 127.
  EXPECT_EQ(draw('a'), draw('A'));
  EXPECT_EQ(draw('b'), draw('B'));
  EXPECT_NE(draw('A'), draw('B'));
  EXPECT_EQ(draw('['), draw('?'));
  EXPECT_EQ(draw('~'), draw('?'));
  EXPECT_EQ(draw(0xC3), draw('?'));
  // 'A' row 0 is 0C: columns 2 and 3 set.
  const std::vector<uint32_t> a = draw('A');
  // Bit 0 of a font row is the leftmost column: 0C has bits 2 and 3 set, hence x 2 and 3.
  EXPECT_EQ(a[2], kInk);
  EXPECT_EQ(a[3], kInk);
  EXPECT_EQ(a[1], 0u);
}

TEST(OverlayText, ScaleAdvanceAndClipping) {
  Image img(40, 16);
  snes_ovl_draw_text(img.px.data(), 40, 16, 0, 0, "AA", kInk, 2);
  // Second glyph starts 16 pixels on; 'A' row 0 bits 2,3 become columns 4..7 at scale 2.
  for (int x : {4, 5, 6, 7, 20, 21, 22, 23}) EXPECT_EQ(img.at(x, 0), kInk) << x;
  EXPECT_EQ(img.at(8, 0), 0u);
  snes_ovl_draw_text(img.px.data(), 40, 16, 0, 0, nullptr, 0xFF00FF00, 1);  // nothing
  Image clip(4, 4);
  snes_ovl_draw_text(clip.px.data(), 4, 4, -3, -3, "W", kInk, 1);  // partly outside, no overrun
  EXPECT_GT(clip.count(kInk), 0);
}

TEST(OverlayBlit, BlendsByAlpha) {
  struct Case {
    uint32_t src, dst, out;
  } cases[] = {
      {0x80FF0000, 0xFF0000FF, 0xFF80007F},  // red at 128 over blue: 128/0/127, alpha 255
      {0x00FF0000, 0x120000FF, 0x120000FF},  // alpha 0 keeps the pixel, alpha included
      {0xFF00FF00, 0x120000FF, 0xFF00FF00},  // alpha 255 replaces it
      {0x01FFFFFF, 0x00000000, 0xFF010101},
  };
  // The expected channels are (src * alpha + dst * (255 - alpha)) / 255. Any alpha above 0 makes
  // the result opaque, which is why the last case turns 0x00000000 into 0xFF010101, while alpha 0
  // must leave even the destination's 0x12 alpha alone.
  for (const Case& c : cases) {
    uint32_t d = c.dst;
    snes_ovl_blit_panel_rect(&d, 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d, c.out) << std::hex << c.src << " over " << c.dst;
  }
}

TEST(OverlayBlit, ScalesPlacesAndClipsThePanel) {
  const uint32_t panel[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};  // 2x2
  Image img(5, 5);
  // The pitch is in bytes. Stretching 2x2 to 4x4 gives each panel pixel a 2x2 block, so image x 3
  // shows panel column (3 - 1) * 2 / 4 = 1.
  snes_ovl_blit_panel_rect(img.px.data(), 5 * 4, 5, 5, panel, 2, 2, 1, 1, 4, 4);
  EXPECT_EQ(img.at(0, 0), 0u);
  EXPECT_EQ(img.at(1, 1), 0xFF000001u);
  EXPECT_EQ(img.at(2, 2), 0xFF000001u);
  EXPECT_EQ(img.at(3, 1), 0xFF000002u);
  EXPECT_EQ(img.at(1, 3), 0xFF000003u);
  EXPECT_EQ(img.at(4, 4), 0xFF000004u);
  Image edge(4, 4);
  snes_ovl_blit_panel_rect(edge.px.data(), 16, 4, 4, panel, 2, 2, 3, -1, 4, 4);
  // Columns 3..6 and rows -1..2 were asked for; only column 3 with rows 0..2 is on the image.
  EXPECT_EQ(edge.count(0), 16 - 3);
  Image none(4, 4);
  snes_ovl_blit_panel_rect(none.px.data(), 16, 4, 4, panel, 2, 2, 0, 0, 4, 0);
  snes_ovl_blit_panel_rect(none.px.data(), 16, 4, 4, nullptr, 2, 2, 0, 0, 4, 4);
  EXPECT_EQ(none.count(0), 16);
}

TEST(OverlayBlit, PanelFitKeepsAspectCentred) {
  const std::vector<uint32_t> panel(4 * 2, 0xFF00FF00);  // 4x2
  Image wide(20, 4);                                     // wider than the panel: 8x4 centred
  // The smaller ratio wins: min(20 / 4, 4 / 2) = 2 makes 8x4, and half of the 12 spare columns
  // puts it at x 6..13.
  snes_ovl_blit_panel(wide.px.data(), 80, 20, 4, panel.data(), 4, 2);
  EXPECT_EQ(wide.count(0xFF00FF00), 8 * 4);
  EXPECT_EQ(wide.at(6, 0), 0xFF00FF00u);
  EXPECT_EQ(wide.at(5, 0), 0u);
  EXPECT_EQ(wide.at(13, 3), 0xFF00FF00u);
  EXPECT_EQ(wide.at(14, 3), 0u);
  Image tall(8, 10);  // taller: 8x4 at y 3
  snes_ovl_blit_panel(tall.px.data(), 32, 8, 10, panel.data(), 4, 2);
  EXPECT_EQ(tall.count(0xFF00FF00), 8 * 4);
  EXPECT_EQ(tall.at(0, 2), 0u);
  EXPECT_EQ(tall.at(0, 3), 0xFF00FF00u);
  EXPECT_EQ(tall.at(7, 6), 0xFF00FF00u);
  EXPECT_EQ(tall.at(7, 7), 0u);
}

TEST(OverlayUpscale, DoublesIntoBlocks) {
  std::vector<uint32_t> src(256 * 224);
  // The multiplier is odd, so the products stay distinct in 32 bits and a pixel taken from the
  // wrong place cannot match by chance.
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 2654435761u);
  std::vector<uint32_t> dst(512 * 448, 0);
  snes_ovl_upscale_frame(dst.data(), 512 * 4, 512, 448, src.data(), 256 * 4, 256, 224);
  for (int y = 0; y < 448; ++y)
    for (int x = 0; x < 512; ++x) ASSERT_EQ(dst[size_t(y) * 512 + x], src[size_t(y / 2) * 256 + x / 2]) << x << "," << y;
  std::vector<uint32_t> untouched(4, 7);
  // A pitch of 0 or a null source must write nothing; the fill of 7 would show it.
  snes_ovl_upscale_frame(untouched.data(), 0, 2, 2, src.data(), 1024, 256, 224);
  snes_ovl_upscale_frame(untouched.data(), 8, 2, 2, nullptr, 1024, 256, 224);
  EXPECT_EQ(untouched, std::vector<uint32_t>(4, 7));
}

TEST(OverlayShapes, DiscAndButton) {
  Image img(5, 5);
  snes_ovl_fill_disc(img.px.data(), 5, 5, 2, 2, 1, kInk);
  // Radius 1 is the centre and its four neighbours. The negative radius uses a second colour so
  // that the first disc does not enter its count.
  EXPECT_EQ(img.count(kInk), 5);
  snes_ovl_fill_disc(img.px.data(), 5, 5, 0, 0, -1, 0xFF123456);
  EXPECT_EQ(img.count(0xFF123456), 0);
  Image badge(19, 19);
  // The badge has its middle at (9, 9); an 8x8 glyph in 19 pixels leaves 11 over, so it starts at
  // 5.
  snes_ovl_draw_button(badge.px.data(), 19, 19, 0, 0, 'b', kInk);
  EXPECT_EQ(badge.at(9, 0), kInk);                // ring
  EXPECT_EQ(badge.at(9, 1), kOvlBadgeInner);      // inside
  EXPECT_EQ(badge.at(0, 0), 0u);                  // outside the disc
  EXPECT_EQ(badge.at(5 + 0, 5 + 0), kInk);        // 'B' row 0 is 3F: column 0 set
}

}  // namespace
