// The menu's look: the backdrop blur and its edges, the UI scale per display height, the selectors'
// value maps, the font file check, and which font the menu ends up with (stored, asset, skipped
// files) at which size, on a real UI context started by the menu.
#include "menu/menu_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "kit/temp_dir.h"
#include "menu/menu_window.h"
#include "menu/menu_window_state.h"
#include "menu_world.h"

namespace {

std::vector<uint8_t> picture(int w, int h, uint8_t value) { return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, value); }

// The share of the 17 taps at or right of the centre: what a lone edge column keeps after the blur.
double edge_share() {
  double all = 0.0, right = 0.0;
  for (int i = -8; i <= 8; ++i) {
    const double w = std::exp(-i * i / 12.5);
    all += w;
    if (i >= 0) right += w;
  }
  return right / all;
}

TEST(Backdrop, UniformGreyStaysExactlyGrey) {
  for (const auto& size : std::vector<std::pair<int, int>>{{37, 23}, {1, 1}, {2, 5}}) {
    std::vector<uint8_t> in = picture(size.first, size.second, 128), out;
    int w = 0, h = 0;
    RecompMenuBlurPicture(in.data(), size.first, size.second, size.first * 4, &out, &w, &h);
    ASSERT_EQ(out.size(), static_cast<size_t>(w) * h * 4);
    for (uint8_t v : out) ASSERT_EQ(v, 128) << size.first << "x" << size.second;
  }
}

TEST(Backdrop, OddSizeHalvesUpAndAveragesOnlyTheSourcePixelsThere) {
  constexpr int kW = 1921, kH = 1081;
  const double s = edge_share();
  struct Case {
    const char* what;
    bool last_column, last_row;
    int x, y;  // backdrop pixel looked at
    double expected;
  } cases[] = {
      {"last column", true, false, 960, 270, 200.0 * s},
      {"last row", false, true, 480, 540, 200.0 * s},
      {"corner", true, true, 960, 540, 200.0 * s * s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> in = picture(kW, kH, 0), out;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const bool on = c.last_column && c.last_row ? (x == kW - 1 && y == kH - 1)
                        : c.last_column             ? x == kW - 1
                                                    : y == kH - 1;
        if (on) in[(static_cast<size_t>(y) * kW + x) * 4] = 200;
      }
    int w = 0, h = 0;
    RecompMenuBlurPicture(in.data(), kW, kH, kW * 4, &out, &w, &h);
    ASSERT_EQ(w, 961);
    ASSERT_EQ(h, 541);
    EXPECT_EQ(out[(static_cast<size_t>(c.y) * w + c.x) * 4], static_cast<uint8_t>(std::lround(c.expected)));
  }
}

TEST(Scale, FollowsTheDisplayHeight) {
  struct Case {
    float height, ratio, style;  // style at display scale 1.5
  } cases[] = {{720, 1.0f, 1.5f}, {2160, 2.0f, 1.5f}, {480, 0.75f, 1.125f}, {360, 0.75f, 1.125f}, {1080, 1.5f, 1.5f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(RecompMenuHeightRatio(c.height), c.ratio) << c.height;
    EXPECT_FLOAT_EQ(RecompMenuStyleScale(1.5f, c.height), c.style) << c.height;
  }
}

std::vector<uint8_t> stored_font() {
  size_t size = 0;
  const unsigned char* data = RecompMenuBundledFontData(&size);
  return std::vector<uint8_t>(data, data + size);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint32_t>(v[at]) << 24 | v[at + 1] << 16 | v[at + 2] << 8 | v[at + 3];
}

// The offset of a table of a single font file.
size_t table(const std::vector<uint8_t>& font, const char* tag) {
  const size_t tables = static_cast<size_t>(font[4] << 8 | font[5]);
  for (size_t i = 0; i < tables; ++i)
    if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0) return get32(font, 12 + 16 * i + 8);
  ADD_FAILURE() << "no table " << tag;
  return 0;
}

TEST(FontCheck, TheTableDirectoryMustLieInsideTheFile) {
  const std::vector<uint8_t> good = stored_font();
  // Found by the fuzz program: the reader walks the character map's encoding records at its start.
  std::vector<uint8_t> cmap_records = good;
  cmap_records[table(good, "cmap") + 2] = 0x7F;
  std::vector<uint8_t> cmap_subtable = good;
  put32(cmap_subtable, table(good, "cmap") + 4 + 4, 0x00FFFFF0u);
  std::vector<uint8_t> few_metrics = good;
  few_metrics[table(good, "hhea") + 34] = 0xFF;  // more long metrics than glyphs

  ASSERT_GT(good.size(), 1000u);
  std::vector<uint8_t> past_end = good;
  put32(past_end, 12 + 8, static_cast<uint32_t>(good.size()));  // first table starts at the end
  std::vector<uint8_t> too_long = good;
  put32(too_long, 12 + 12, 0xFFFFFFF0u);  // first table's length wraps the offset
  std::vector<uint8_t> many_tables = good;
  many_tables[4] = 0x7F;  // more directory entries than the file holds
  std::vector<uint8_t> truncated(good.begin(), good.begin() + 200);
  std::vector<uint8_t> collection = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  collection.insert(collection.end(), good.begin(), good.end());
  // The table offsets of the embedded font are relative to the whole file.
  for (size_t i = 0; i < static_cast<size_t>(good[4] << 8 | good[5]); ++i) {
    const size_t at = 16 + 12 + 16 * i + 8;
    const uint32_t off = static_cast<uint32_t>(collection[at]) << 24 | collection[at + 1] << 16 | collection[at + 2] << 8 |
                         collection[at + 3];
    put32(collection, at, off + 16);
  }
  std::vector<uint8_t> bad_collection = collection;
  put32(bad_collection, 12, static_cast<uint32_t>(collection.size()));
  const struct {
    const char* what;
    const std::vector<uint8_t>& data;
    bool plausible;
  } cases[] = {
      {"the stored font", good, true},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), false},
      {"twelve junk bytes", std::vector<uint8_t>(12, 0xA5), false},
      {"a header without tables", std::vector<uint8_t>(good.begin(), good.begin() + 12), false},
      {"a table past the end", past_end, false},
      {"a table length past the end", too_long, false},
      {"more tables than bytes", many_tables, false},
      {"cut after 200 bytes", truncated, false},
      {"a collection", collection, true},
      {"a collection pointing past its end", bad_collection, false},
      {"more character map records than the map holds", cmap_records, false},
      {"a character map subtable past the map", cmap_subtable, false},
      {"more long metrics than glyphs", few_metrics, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RecompMenuFontDataPlausible(c.data.data(), c.data.size()), c.plausible) << c.what;
}

// The menu's own start picks the font; the tests write the asset file, then make it rebuild.
class Fonts : public menutest::MenuWorld {
 protected:
  void TearDown() override {
    RecompMenuSetDisplayScaleSource(nullptr);
    unsetenv("DORVAK_TEST_FONT_NO_FILES");
    MenuWorld::TearDown();
  }
  void write_asset(const std::vector<uint8_t>& bytes) {
    const std::string dir = dir_.path() + "/assets/fonts";
    SDL_CreateDirectory(dir.c_str());
    kit::WriteFile(dir + "/OpenSans-Regular.ttf", std::string(bytes.begin(), bytes.end()));
  }
  static void rebuild() {
    GImGui->DebugLogBuf.clear();
    RecompMenuLookReset();
    RecompMenuUiSync();
  }
  static const ImFontConfig* source() { return ImGui::GetIO().Fonts->Fonts[0]->Sources[0]; }
  // The atlas keeps its own copy of every font's bytes.
  static bool stored() {
    size_t size = 0;
    const unsigned char* data = RecompMenuBundledFontData(&size);
    return source()->FontDataSize == static_cast<int>(size) && std::memcmp(source()->FontData, data, size) == 0;
  }
  static bool library_refused() {
    const std::string log = GImGui->DebugLogBuf.c_str();
    return log.find("stbtt") != std::string::npos || log.find("Could not load") != std::string::npos;
  }
};

TEST_F(Fonts, FileAttemptsEndOnTheStoredFont) {
  // The stored font with four more bytes: still a font, told apart by its size.
  std::vector<uint8_t> good = stored_font();
  good.insert(good.end(), 4, 0);
  const struct {
    const char* what;
    std::vector<uint8_t> asset;  // empty: no file
    bool no_files;
    bool stored;
  } cases[] = {
      {"a readable asset font", good, false, false},
      {"the no-files switch", good, true, true},
      {"no asset file", {}, false, true},
      {"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11), false, true},
      {"twelve junk bytes", std::vector<uint8_t>(12, 0xA5), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.path() + "/assets/fonts/OpenSans-Regular.ttf";
    std::remove(path.c_str());
    if (!c.asset.empty()) write_asset(c.asset);
    if (c.no_files)
      setenv("DORVAK_TEST_FONT_NO_FILES", "1", 1);
    else
      unsetenv("DORVAK_TEST_FONT_NO_FILES");
    rebuild();
    ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
    EXPECT_EQ(stored(), c.stored);
    if (!c.stored) {
      EXPECT_EQ(source()->FontDataSize, static_cast<int>(c.asset.size()));
    }
    // Nothing the check turned away reached the font reader.
    EXPECT_FALSE(library_refused()) << GImGui->DebugLogBuf.c_str();
  }
}

float g_scale = 1.0f;

TEST_F(Fonts, DisplayScaleSetsTheFontSize) {
  RecompMenuSetDisplayScaleSource([](SDL_Window*) { return g_scale; });
  for (float scale : {1.0f, 1.5f, 0.0f}) {
    g_scale = scale;
    // Moving to another monitor between frames: the frames go on with the rebuilt font.
    frame();
    RecompMenuUiSync();
    frame();
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // A scale that is not above 0 counts as 1.
    EXPECT_FLOAT_EQ(font->LegacySize, 20.0f * (scale > 0.0f ? scale : 1.0f)) << scale;
  }
}

TEST_F(Fonts, TextNeverOutgrowsTheWindowOrTheHeight) {
  // Frames at three window sizes: the text scale stays within the height ratio and the fit ratios.
  for (const auto& size : std::vector<std::pair<int, int>>{{1280, 720}, {640, 480}, {3840, 2160}}) {
    SDL_SetWindowSize(window_, size.first, size.second);
    SDL_SyncWindow(window_);
    frame();
    const float r = RecompMenuHeightRatio(static_cast<float>(size.second));
    const float text = ImGui::GetStyle().FontScaleMain;
    EXPECT_LE(text, r) << size.second;
    EXPECT_GE(text, 0.01f) << size.second;
  }
}

}  // namespace
