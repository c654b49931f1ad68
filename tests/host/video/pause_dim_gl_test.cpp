// PauseDimmed through the real command and the SDL renderer of each output method, read back from
// window-size screenshots: the dim stays on every presentation of the paused loop, not just the
// first, and goes with the pause. "opengl" runs over Mesa's llvmpipe on SDL's offscreen driver.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/config/kyr_config.h"
#include "host/input/hotkeys.h"
#include "host/recomp_game_host.h"
#include "host/video/dorvak_capture.h"
#include "host/video/presentation.h"
#include "kit/temp_dir.h"
#include "../sdl_headless.h"

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace {

constexpr int kPauseCmd = 67, kPauseDimmedCmd = 68;
constexpr uint32_t kBlue = 0xFF0000FF;

struct Method {
  const char* name;
  int output_method;
};
void PrintTo(const Method& m, std::ostream* os) { *os << m.name; }

class PauseDim : public ::testing::TestWithParam<Method> {
 protected:
  void SetUp() override {
    headless::StartVideo();
    g_config.output_method = GetParam().output_method;
    g_config.internal_scale = 1;
    g_config.screenshot_internal = 0;
    g_config.enable_shaders = false;
    host_ = RecompGameHost{};
    host_.display_name = "test";
    g_game = &host_;
    if (g_paused) HandleCommand(kPauseCmd, true);
    window_ = SDL_CreateWindow("pause dim", 320, 240, GetParam().output_method == 2 ? SDL_WINDOW_OPENGL : 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    testing::internal::CaptureStderr();  // the VSync line
    const bool ready = g_renderer_funcs.Initialize(window_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready) << err;
    if (GetParam().output_method == 2) ASSERT_STREQ(SDL_GetRendererName(SdlRenderer_Get()), "opengl");
    // A blue picture of the frame's size, presented once as a played frame would be.
    uint32_t* pixels = nullptr;
    int pitch = 0;
    g_renderer_funcs.BeginDraw(g_snes_width, g_snes_height, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    for (int y = 0; y < g_snes_height; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * y);
      for (int x = 0; x < g_snes_width; ++x) row[x] = kBlue;
    }
    g_renderer_funcs.EndDraw();
  }
  void TearDown() override {
    if (g_paused) HandleCommand(kPauseCmd, true);
    g_renderer_funcs.Destroy();
    SdlRenderer_FreeLastPicture();
    DorvakCaptureShutdown();
    SDL_DestroyWindow(window_);
    SDL_Quit();
    g_game = nullptr;
  }
  // The blue level in the middle of the next presentation, as the paused loop makes it.
  int presented_blue() {
    headless::ScopedCwd cwd(dir_.path());
    DorvakCaptureRequest();
    SdlRenderer_Present();
    DorvakCaptureShutdown();
    const auto files = headless::ListFiles("screenshots", ".png");
    if (files.size() != 1) {
      ADD_FAILURE() << "expected one screenshot, got " << files.size();
      return -1;
    }
    const std::string path = "screenshots/" + files[0];
    int w = 0, h = 0, n = 0;
    stbi_uc* px = stbi_load(path.c_str(), &w, &h, &n, 4);
    std::remove(path.c_str());
    if (!px) return -1;
    const int blue = px[(size_t(h / 2) * w + w / 2) * 4 + 2];
    stbi_image_free(px);
    return blue;
  }

  RecompGameHost host_;
  SDL_Window* window_ = nullptr;
  kit::TempDir dir_{"pause-dim"};
};

// Black at alpha 159 over full blue leaves 255 * 96 / 255 = 96.
constexpr int kDimmed = 96, kBright = 255;

TEST_P(PauseDim, StaysWhilePausedAndGoesWithThePause) {
  EXPECT_EQ(presented_blue(), kBright);
  HandleCommand(kPauseDimmedCmd, true);
  ASSERT_TRUE(g_paused);
  for (int presentation = 0; presentation < 3; ++presentation) EXPECT_NEAR(presented_blue(), kDimmed, 2) << presentation;
  HandleCommand(kPauseDimmedCmd, true);
  ASSERT_FALSE(g_paused);
  EXPECT_EQ(presented_blue(), kBright);
}

TEST_P(PauseDim, APlainPauseDoesNotDim) {
  HandleCommand(kPauseDimmedCmd, true);
  HandleCommand(kPauseCmd, true);  // unpaused by the other key
  ASSERT_FALSE(g_paused);
  EXPECT_EQ(presented_blue(), kBright);
  HandleCommand(kPauseCmd, true);
  ASSERT_TRUE(g_paused);
  EXPECT_EQ(presented_blue(), kBright);
}

INSTANTIATE_TEST_SUITE_P(OutputMethods, PauseDim,
                         ::testing::Values(Method{"Software", 1}, Method{"OpenGL", 2}),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

}  // namespace
