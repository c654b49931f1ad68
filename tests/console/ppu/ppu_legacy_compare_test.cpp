// The per-pixel renderer against the line renderer: both draw the same frames through the
// scanline runner (renderFlags bit 0 set, then clear) and must agree pixel for pixel, on the
// picture regression scenes without widescreen and on generated scenes in BG modes 0, 1 and 7.
//
// The renderers differ where their definitions differ; the generated scenes stay clear of
// these, and the last tests pin each one down:
//  - vertical mosaic phase: the line renderer shows source line table[y] = y - y mod n, the
//    per-pixel renderer y - (y - mosaicStartLine) mod n;
//  - colour math of BG4 in mode 0: the line renderer's BG4 entries carry BG2's layer code, so
//    CGADSUB bit 1 decides for them; the per-pixel renderer reads bit 3;
//  - EXTBG's BG2 in mode 7: only the per-pixel renderer draws it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_legacy.h"
#include "console/snes.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/frame_driver.h"
#include "testgame/frame_scheduler.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kLineRenderer = 1;
constexpr uint32_t kPerPixel = 0;

using Frame = std::vector<uint32_t>;

// Runs lines 0..224 of the PPU's current state with the given renderer.
Frame DrawState(Ppu* ppu, uint32_t flags) {
  Frame px(256 * 224, 0xDEADBEEFu);
  PpuBeginDrawing(ppu, px.data(), 256 * 4, flags);
  for (int line = 0; line <= 224; ++line) ppu_runLine(ppu, line);
  return px;
}

// Empty when equal, else where and how many pixels differ.
std::string Compare(const Frame& line, const Frame& legacy) {
  int diffs = 0, first = -1;
  for (size_t i = 0; i < line.size(); ++i)
    if (line[i] != legacy[i]) {
      if (first < 0) first = static_cast<int>(i);
      ++diffs;
    }
  if (!diffs) return {};
  std::ostringstream os;
  os << diffs << " pixels differ; first at x " << first % 256 << ", line " << first / 256 + 1 << std::hex
     << ": line renderer 0x" << line[first] << ", per-pixel 0x" << legacy[first];
  return os.str();
}

// A frame worth comparing shows more than a few colours.
size_t Colours(const Frame& f) {
  std::vector<uint32_t> v(f);
  std::sort(v.begin(), v.end());
  return static_cast<size_t>(std::unique(v.begin(), v.end()) - v.begin());
}

// --- Picture regression scenes --------------------------------------------------------------

struct SceneCase {
  std::vector<int> frames;
  bool widescreen = false;
};

SceneCase ReadCase(const fs::path& file) {
  SceneCase c;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    if (key == "frames") {
      for (int f; words >> f;) c.frames.push_back(f);
    } else if (key == "extra") {
      int e = 0;
      words >> e;
      c.widescreen |= e != 0;
    } else {
      c.widescreen = true;  // side widths and layer policies
    }
  }
  return c;
}

std::vector<std::string> SceneNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DORVAK_PPU_FRAMES_DIR, ec))
    if (e.is_directory() && fs::exists(e.path() / "frame.s") && !ReadCase(e.path() / "case.txt").widescreen)
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RegressionScenes : public testing::TestWithParam<std::string> {};

TEST_P(RegressionScenes, PerPixelMatchesLineRenderer) {
  const std::string name = GetParam();
  const SceneCase c = ReadCase(fs::path(DORVAK_PPU_FRAMES_DIR) / name / "case.txt");
  ASSERT_FALSE(c.frames.empty());
  g_test_sched = TestFrameSchedulerStats{};
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("ppuframe_" + name));
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  snes_set_hdma_beam_enabled(g_snes, false);
  const int last = *std::max_element(c.frames.begin(), c.frames.end());
  Frame a(256 * 224), b(256 * 224);
  size_t most = 0;
  for (int f = 1; f <= last; ++f) {
    RtlRunFrame(0);
    ASSERT_EQ(g_test_sched.failure, nullptr) << "frame " << f;
    if (std::find(c.frames.begin(), c.frames.end(), f) == c.frames.end()) continue;
    // The same frame drawn twice from its raster record.
    std::fill(a.begin(), a.end(), 0u);
    PpuBeginDrawing(g_ppu, a.data(), 256 * 4, kLineRenderer);
    g_test_frame_game_info.draw_ppu_frame();
    std::fill(b.begin(), b.end(), 0u);
    PpuBeginDrawing(g_ppu, b.data(), 256 * 4, kPerPixel);
    g_test_frame_game_info.draw_ppu_frame();
    most = std::max(most, Colours(a));
    EXPECT_EQ(Compare(a, b), "") << name << " frame " << f;
  }
  EXPECT_GT(most, 4u) << "every compared frame of " << name << " is nearly blank";
}

INSTANTIATE_TEST_SUITE_P(Cases, RegressionScenes, testing::ValuesIn(SceneNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// --- Generated scenes -------------------------------------------------------------------------

struct Scene {
  Ppu* ppu = ppu_init();
  ~Scene() { ppu_free(ppu); }
};

// Random video memories and registers for BG mode 0, 1 or 7, inside what both renderers define
// alike: no mosaic, no interlace or EXTBG, no direct colour, mode 0's BG4 mathed like BG2.
void RandomScene(Ppu* p, std::mt19937& rng, int mode) {
  auto r8 = [&] { return static_cast<uint8_t>(rng()); };
  auto r16 = [&] { return static_cast<uint16_t>(rng()); };
  for (uint16_t& w : p->vram) w = r16();
  for (uint16_t& c : p->cgram) c = r16() & 0x7FFF;
  for (uint16_t& w : p->oam) w = r16();
  for (uint8_t& b : p->highOam) b = r8();
  p->bgmode = static_cast<uint8_t>(mode | (r8() & 0xF0) | (mode == 1 ? r8() & 8 : 0));
  for (int i = 0; i < 4; ++i) {
    p->bgsc[i] = r8();
    p->hofs[i] = r16() & 0x3FF;
    p->vofs[i] = r16() & 0x3FF;
  }
  p->bg12nba = r8();
  p->bg34nba = r8();
  p->obsel = r8();
  p->tm = r8() & 0x1F;
  p->ts = r8() & 0x1F;
  p->tmw = r8() & 0x1F;
  p->tsw = r8() & 0x1F;
  p->w12sel = r8();
  p->w34sel = r8();
  p->wobjsel = r8();
  for (uint8_t& w : p->wh) w = r8();
  p->wbglog = r8();
  p->wobjlog = r8() & 15;
  // Clip to black only where a colour window is enabled to bound it.
  p->cgwsel = static_cast<uint8_t>((r8() & 0x36) | (rng() % 3) << 6);
  p->wobjsel |= 0x20;
  p->tm |= 0x01;
  p->cgadsub = r8();
  if (mode == 0) p->cgadsub = static_cast<uint8_t>((p->cgadsub & ~8) | ((p->cgadsub & 2) << 2));
  p->fixedColor = r16() & 0x7FFF;
  p->inidisp = static_cast<uint8_t>(8 + (r8() & 7));
  p->mosaic = 0;
  p->setini = 0;
  p->oamaddh = r8() & 0x80;
  p->oamaddl = r8();
  if (mode == 7) {
    p->m7sel = r8() & 0xC3;
    for (int16_t& m : p->m7matrix) m = static_cast<int16_t>(static_cast<int>(rng() % 0x300) - 0x180);
    p->m7x = r16() & 0x1FFF;
    p->m7y = r16() & 0x1FFF;
    p->m7hofs = r16() & 0x1FFF;
    p->m7vofs = r16() & 0x1FFF;
  }
}

class GeneratedScenes : public testing::TestWithParam<int> {};

TEST_P(GeneratedScenes, PerPixelMatchesLineRenderer) {
  const int mode = GetParam();
  std::mt19937 rng(1234 + mode);
  int busy = 0;
  for (int scene = 0; scene < 12; ++scene) {
    Scene s;
    RandomScene(s.ppu, rng, mode);
    const Frame a = DrawState(s.ppu, kLineRenderer);
    const Frame b = DrawState(s.ppu, kPerPixel);
    busy += Colours(a) > 16;
    EXPECT_EQ(Compare(a, b), "") << "mode " << mode << " scene " << scene;
  }
  EXPECT_GE(busy, 6) << "too few generated scenes show a picture";
}

INSTANTIATE_TEST_SUITE_P(Modes, GeneratedScenes, testing::Values(0, 1, 7));

// --- The listed differences -------------------------------------------------------------------

// One 2-bit layer of solid colour-1 tiles in palette 0.
void SolidLayer(Ppu* p, int layer, uint16_t map_base, uint16_t char_base) {
  p->bgsc[layer] = static_cast<uint8_t>(map_base >> 8);
  uint8_t& nba = layer < 2 ? p->bg12nba : p->bg34nba;
  nba = static_cast<uint8_t>(nba | (char_base >> 12) << ((layer & 1) * 4));
  for (int i = 0; i < 1024; ++i) p->vram[map_base + i] = 1;
  for (int r = 0; r < 8; ++r) p->vram[char_base + 8 + r] = 0x00FF;
}

TEST(ListedDifferences, Mode0Bg4ColourMathCode) {
  Scene s;
  Ppu* p = s.ppu;
  p->inidisp = 0x0F;
  SolidLayer(p, 3, 0x1000, 0x2000);
  p->tm = 0x08;
  p->cgram[3 * 32 + 1] = 0x0008;  // BG4 colour 1: red 8
  p->fixedColor = 0x0004;         // red 4
  p->cgadsub = 0x08;              // math for BG4 only
  const Frame a = DrawState(p, kLineRenderer), b = DrawState(p, kPerPixel);
  auto red = [](uint32_t px) { return px >> 16; };
  EXPECT_EQ(red(a[0]), (8u << 3 | 8u >> 2));    // the line renderer asks BG2's bit: no math
  EXPECT_EQ(red(b[0]), (12u << 3 | 12u >> 2));  // the per-pixel renderer adds
  p->cgadsub = 0x02;  // BG2's bit: now only the line renderer does math on BG4
  EXPECT_EQ(red(DrawState(p, kLineRenderer)[0]), (12u << 3 | 12u >> 2));
  EXPECT_EQ(red(DrawState(p, kPerPixel)[0]), (8u << 3 | 8u >> 2));
}

TEST(ListedDifferences, VerticalMosaicPhase) {
  Scene s;
  Ppu* p = s.ppu;
  p->inidisp = 0x0F;
  p->bgmode = 1;
  p->tm = 0x01;
  p->mosaic = 0x31;  // size 4 on BG1
  p->bgsc[0] = 0x10;
  for (int i = 0; i < 1024; ++i) p->vram[0x1000 + i] = 1;
  // Character 1: each of its rows a different colour (1..8 with plane 3 for rows 7).
  for (int r = 0; r < 8; ++r) {
    const int c = r + 1;
    p->vram[16 + r] = static_cast<uint16_t>((c & 1 ? 0xFF : 0) | (c & 2 ? 0xFF00 : 0));
    p->vram[16 + 8 + r] = static_cast<uint16_t>((c & 4 ? 0xFF : 0) | (c & 8 ? 0xFF00 : 0));
  }
  for (int c = 1; c <= 8; ++c) p->cgram[c] = static_cast<uint16_t>(c);
  const Frame a = DrawState(p, kLineRenderer), b = DrawState(p, kPerPixel);
  // Lines 1..4 and 5..8: the line renderer's blocks start at multiples of 4 (line 4 shows
  // source line 4), the per-pixel renderer's at mosaicStartLine 1 (line 4 shows line 1).
  auto red5 = [](uint32_t px) { return static_cast<int>(px >> 19); };
  EXPECT_EQ(red5(a[3 * 256]), 4 + 1);  // line 4 -> row 4 of the tile: colour 5
  EXPECT_EQ(red5(b[3 * 256]), 1 + 1);  // line 4 -> line 1, row 1: colour 2
  EXPECT_EQ(red5(a[0]), 1);  // line 1: row 0 against row 1
  EXPECT_EQ(red5(b[0]), 2);
}

TEST(ListedDifferences, ExtbgSecondLayer) {
  Scene s;
  Ppu* p = s.ppu;
  p->inidisp = 0x0F;
  p->bgmode = 7;
  p->setini = 0x40;
  p->tm = 0x02;  // BG2 only
  p->m7matrix[0] = p->m7matrix[3] = 0x100;
  for (int i = 0; i < 64; ++i) p->vram[i] = static_cast<uint16_t>(0x8500 | (p->vram[i] & 0xFF));
  p->cgram[5] = 0x001F;
  const Frame a = DrawState(p, kLineRenderer), b = DrawState(p, kPerPixel);
  EXPECT_EQ(a[0], 0u);           // backdrop black: the line renderer has no EXTBG layer
  EXPECT_EQ(b[0], 0x00FF0000u);  // the per-pixel renderer shows BG2 colour 5
}

}  // namespace
