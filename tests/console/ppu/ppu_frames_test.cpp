// Picture regression: each folder of tests/ppu_frames is a case - a test cartridge (frame.s), the
// frames to capture and the widescreen settings (case.txt), and a baseline PNG per captured frame.
// The cartridge runs through the frame driver; each captured frame is drawn from its raster record
// and compared with its baseline exactly. A mismatch writes the actual frame into the build tree.
// DORVAK_UPDATE_PPU_FRAMES=1 rewrites the baselines instead (look at them before committing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_widescreen.h"
#include "console/snes.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/frame_driver.h"
#include "testgame/frame_scheduler.h"

namespace fs = std::filesystem;

namespace {

// One band line of case.txt; the three numbers go to the PPU setters unchanged and in this order.
struct Band {
  int layer, start, end;
};

// Defaults stand for settings the file leaves out; a negative left means no side line was given. A
// non-empty error makes the case unusable, whatever else was filled in.
struct Case {
  std::vector<int> frames;
  int extra = 0;
  int left = -1, right = -1;
  int repeat_bits = 0, clamp_bits = 0;
  std::vector<Band> repeat_bands, stretch_bands;
  std::string error;
};

// Reads one setting per line and stops at the first bad one, reporting through Case::error.
// Repeated frames and band lines accumulate, while a repeated single-value key overwrites the
// earlier value.
Case read_case(const fs::path& file) {
  Case c;
  std::ifstream in(file);
  if (!in) {
    c.error = "cannot read " + file.string();
    return c;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    if (!(words >> key) || key[0] == '#') continue;
    if (key == "frames") {
      // The loop ends on a failed read, so the stream is always in the fail state afterwards; the
      // check below the key chain tells a normal end of line from a bad word.
      for (int f; words >> f;) c.frames.push_back(f);
    } else if (key == "extra") {
      words >> c.extra;
    } else if (key == "side") {
      words >> c.left >> c.right;
    } else if (key == "repeat_bits") {
      words >> c.repeat_bits;
    } else if (key == "clamp_bits") {
      words >> c.clamp_bits;
    } else if (key == "repeat_band" || key == "stretch_band") {
      Band b{};
      words >> b.layer >> b.start >> b.end;
      (key == "repeat_band" ? c.repeat_bands : c.stretch_bands).push_back(b);
    } else {
      c.error = "unknown key '" + key + "' in " + file.string();
      return c;
    }
    // Running out of words sets eof along with fail and is accepted: "frames 3 5" passes, but
    // "frames 3 x" stops at x with eof clear and is an error.
    if (words.fail() && !words.eof()) {
      c.error = "bad value for '" + key + "' in " + file.string();
      return c;
    }
  }
  // The test takes the maximum of this list, which needs at least one element.
  if (c.frames.empty()) c.error = "no frames to capture in " + file.string();
  return c;
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code overload a missing folder yields an empty list instead of an exception
  // while the tests are being registered.
  for (const auto& e : fs::directory_iterator(DORVAK_PPU_FRAMES_DIR, ec))
    if (e.is_directory() && fs::exists(e.path() / "frame.s")) names.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  return names;
}

// 0x00RRGGBB pixels as packed RGB bytes.
std::vector<uint8_t> to_rgb(const std::vector<uint32_t>& px) {
  std::vector<uint8_t> rgb(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    // For example 0x00F84008 becomes F8 40 08; the top byte is dropped.
    rgb[3 * i] = static_cast<uint8_t>(px[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(px[i]);
  }
  return rgb;
}

bool write_png(const fs::path& path, const std::vector<uint8_t>& rgb, int width, int height) {
  std::error_code ec;
  // The error code is ignored here because a missing folder makes the PNG write fail, and that
  // result is returned.
  fs::create_directories(path.parent_path(), ec);
  return stbi_write_png(path.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

class PpuFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(PpuFrames, FramesMatchTheirBaselines) {
  const std::string name = GetParam();
  const fs::path dir = fs::path(DORVAK_PPU_FRAMES_DIR) / name;
  const Case c = read_case(dir / "case.txt");
  ASSERT_TRUE(c.error.empty()) << c.error;
  const char* update_env = std::getenv("DORVAK_UPDATE_PPU_FRAMES");
  // Unset, empty and "0" all mean compare.
  const bool update = update_env && *update_env && std::string(update_env) != "0";

  // The scheduler stats are global, so a failure left by an earlier case would otherwise stop this
  // one.
  g_test_sched = TestFrameSchedulerStats{};
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("ppuframe_" + name));
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  // As in the game, HDMA runs only while the frame is drawn.
  snes_set_hdma_beam_enabled(g_snes, false);

  PpuSetExtraSpace(g_ppu, c.extra);
  if (c.left >= 0) PpuSetExtraSideSpace(g_ppu, c.left, c.right, 0);
  PpuSetWidescreenLayerRepeat(g_ppu, static_cast<uint8_t>(c.repeat_bits));
  PpuSetWidescreenLayerClamp(g_ppu, static_cast<uint8_t>(c.clamp_bits));
  for (const Band& b : c.repeat_bands) PpuSetWidescreenLayerRepeatBand(g_ppu, b.layer, b.start, b.end);
  for (const Band& b : c.stretch_bands) PpuSetWidescreenLayerStretchBand(g_ppu, b.layer, b.start, b.end);

  // The width comes from the PPU after all settings are applied: extraSpace 16 gives 288 columns.
  const int width = 256 + 2 * g_ppu->extraSpace, height = 224;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  const int last = *std::max_element(c.frames.begin(), c.frames.end());
  // Frames that are not captured still run, since each builds on the machine state before it: a
  // list of 3 and 5 runs five frames and draws two.
  for (int f = 1; f <= last; ++f) {
    RtlRunFrame(0);
    ASSERT_EQ(g_test_sched.failure, nullptr) << "frame " << f;
    if (std::find(c.frames.begin(), c.frames.end(), f) == c.frames.end()) continue;

    // Pixels the drawing leaves untouched must not keep the previous capture's colours.
    std::fill(pixels.begin(), pixels.end(), 0u);
    // The pitch is in bytes, four per pixel; the final 1 selects the line renderer.
    PpuBeginDrawing(g_ppu, pixels.data(), static_cast<size_t>(width) * 4, 1);
    g_test_frame_game_info.draw_ppu_frame();
    const std::vector<uint8_t> rgb = to_rgb(pixels);
    const std::string file = "frame_" + std::to_string(f) + ".png";
    const fs::path baseline = dir / file;
    if (update) {
      EXPECT_TRUE(write_png(baseline, rgb, width, height)) << "cannot write " << baseline;
      continue;
    }
    int bw = 0, bh = 0, channels = 0;
    // Asking for 3 channels gives packed RGB whatever format the PNG is stored in.
    stbi_uc* base = stbi_load(baseline.c_str(), &bw, &bh, &channels, 3);
    // The size checks must come before std::equal, which reads as many bytes from base as rgb
    // holds.
    bool same = base && bw == width && bh == height && std::equal(rgb.begin(), rgb.end(), base);
    if (base) stbi_image_free(base);
    if (!same) {
      const fs::path actual = fs::path(DORVAK_PPU_FRAMES_OUT) / name / file;
      write_png(actual, rgb, width, height);
      ADD_FAILURE() << "frame " << f << " of " << name << " differs from its baseline\n  baseline: " << baseline
                    << (base ? "" : " (missing or unreadable)") << "\n  actual:   " << actual;
    }
  }
}

// GoogleTest needs unique names, so two folders must not differ only in replaced characters, as
// "a-b" and "a_b" do. GetParam still returns the real folder name.
INSTANTIATE_TEST_SUITE_P(Cases, PpuFrames, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string id = info.param;  // test names allow letters, digits and '_'
                           for (char& ch : id)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return id;
                         });

}  // namespace
