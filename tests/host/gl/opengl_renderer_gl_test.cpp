// The OpenGL renderer installed into a renderer operation table, on llvmpipe through SDL's
// offscreen driver: placement, upload, BMP screenshots and the flash after them.
#include "host/gl/opengl_renderer.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/host_clock.h"
#include "host/config/kyr_config.h"
#include "host/gl/opengl_funcs.h"
#include "kit/temp_dir.h"

namespace {

// Checks where the picture is placed in a window, then draws real frames through a table of
// renderer functions and compares both the screenshot files and the pixels read back from OpenGL.
// The fixture fills the table, and each fixture test opens its window with Start before it draws
// with Frame. Time comes from g_now_ns through fake_now, so the fade of the flash depends on the
// steps a test adds and not on the machine's speed.
uint64_t g_now_ns = 0;
uint64_t fake_now() { return g_now_ns; }

TEST(OpenGLRendererFit, AspectPlacement) {
  struct Case {
    int dw, dh, ww, wh, aspect;
    bool ignore;
    RecompViewportRect want;
  };
  // Aspect 0 gives 4:3 here: a height of 720 allows a width of 720 * 4 / 3 = 960, centred at (1280
  // - 960) / 2 = 160, or at (1000 - 960) / 2 = 20 in the narrower window. The ignore flag, or a
  // source width of zero, gives the whole window.
  const Case cases[] = {
      {256, 224, 1280, 720, 0, false, {160, 0, 960, 720}},
      {256, 224, 1000, 720, 0, false, {20, 0, 960, 720}},
      {100, 100, 303, 300, 1, false, {0, 0, 303, 300}},  // a leftover of 3 fills the width
      {256, 224, 1280, 720, 7, false, {160, 0, 960, 720}},  // an unknown aspect counts as 0
      {256, 224, 1280, 720, 0, true, {0, 0, 1280, 720}},
      {0, 224, 1280, 720, 0, false, {0, 0, 1280, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ww) + "x" + std::to_string(c.wh));
    RecompViewportRect r = OpenGLRenderer_FitRect(c.dw, c.dh, c.ww, c.wh, c.aspect, c.ignore);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

class OpenGLRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // Screenshots go to a relative path, so the working directory must be the temporary one before
    // any frame is drawn.
    std::filesystem::current_path(dir_.path());
    snes_host_set_time_source(fake_now);
    g_now_ns = 100'000'000'000ull;
    // With this aspect the picture fills a window of its own size, which the pixel by pixel
    // comparisons need.
    g_config.display_aspect = 1;
    g_config.widescreen = false;
    g_config.linear_filtering = false;
    g_config.shader_path = nullptr;
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    OpenGLRenderer_Create(&funcs_);
  }
  // Separate from SetUp so that a test can choose the size and change g_config first. A failed
  // ASSERT here leaves only this helper, not the calling test.
  void Start(int w, int h) {
    window_ = SDL_CreateWindow("gl renderer", w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    ASSERT_TRUE(funcs_.Initialize(window_));
  }
  void TearDown() override {
    // The renderer goes first, while its context can still be current; the context follows, then
    // the window it belongs to, and SDL last.
    funcs_.Destroy();
    if (SDL_GLContext c = SDL_GL_GetCurrentContext()) SDL_GL_DestroyContext(c);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    snes_host_set_time_source(nullptr);
    std::filesystem::current_path(old_cwd_);
  }
  void Frame(int w, int h, const std::vector<uint32_t>& px) {
    uint32_t* out = nullptr;
    int pitch = 0;
    funcs_.BeginDraw(w, h, &out, &pitch);
    ASSERT_NE(out, nullptr);
    // The copy below is one block, so it is only right when rows have no padding: 4 bytes times
    // the width.
    ASSERT_EQ(pitch, 4 * w);
    std::memcpy(out, px.data(), px.size() * 4);
    funcs_.EndDraw();
  }
  // The single screenshot file written so far.
  std::string Shot() {
    std::string found;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("screenshots"))) found = e.path().string();
    return kit::ReadFile(found);
  }
  // Back buffer pixel (bottom-up coordinates) as 0xAARRGGBB.
  uint32_t Pixel(int x, int y) {
    uint32_t v = 0;
    // BGRA bytes read into a little-endian word put blue in the lowest byte, the same layout as
    // the pixels passed to Frame.
    g_gl.ReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &v);
    return v;
  }

  kit::TempDir dir_;
  std::filesystem::path old_cwd_;
  RendererFuncs funcs_{};
  SDL_Window* window_ = nullptr;
};

uint32_t rd32(const std::string& b, size_t off) {
  uint32_t v = 0;
  // Goes from the highest byte down, so the file's little-endian order holds on any host: 36 80 03
  // 00 becomes 0x00038036 = 229430. The uint8_t cast keeps bytes from 0x80 up from being
  // sign-extended.
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[off + i]);
  return v;
}

TEST_F(OpenGLRendererTest, UploadAndBmpScreenshot) {
  Start(256, 224);
  int ow = 0, oh = 0;
  funcs_.GetOutputSize(&ow, &oh);
  EXPECT_EQ(ow, 256);
  EXPECT_EQ(oh, 224);
  std::vector<uint32_t> px(256 * 224);
  // The multiplication scatters the colours so that shifted or swapped rows show up as mismatches;
  // the OR forces alpha to 0xFF.
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  Frame(256, 224, px);
  // Same size again: the texture's contents are replaced.
  for (uint32_t& p : px) p ^= 0x00FF00FFu;
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Frame(256, 224, px);
  const std::string out = testing::internal::GetCapturedStdout();
  // A result of 0 from rfind with start position 0 means that the output begins with this text.
  EXPECT_EQ(out.rfind("Screenshot saved: screenshots/screenshot_", 0), 0u) << out;

  const std::string bmp = Shot();
  const uint32_t p = 256 * 224 * 4;
  ASSERT_EQ(bmp.size(), p + 54);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(rd32(bmp, 2), p + 54);
  EXPECT_EQ(rd32(bmp, 10), 54u);
  EXPECT_EQ(rd32(bmp, 14), 40u);
  EXPECT_EQ(rd32(bmp, 18), 256u);
  EXPECT_EQ(rd32(bmp, 22), 224u);
  // Two 16-bit header fields read as one word: 1 plane in the low half, 32 bits per pixel in the
  // high half.
  EXPECT_EQ(rd32(bmp, 26), 1u | 32u << 16);
  EXPECT_EQ(rd32(bmp, 30), 0u);
  EXPECT_EQ(rd32(bmp, 34), p);
  // Bottom row first; every 0xAARRGGBB word came back unchanged.
  int mismatches = 0;
  for (int row = 0; row < 224; ++row)
    for (int x = 0; x < 256; ++x)
      mismatches += rd32(bmp, 54 + (size_t(row) * 256 + x) * 4) != px[size_t(223 - row) * 256 + x];
  EXPECT_EQ(mismatches, 0);
}


TEST_F(OpenGLRendererTest, FlashFadesWithinAQuarterOfASecond) {
  Start(64, 64);
  std::vector<uint32_t> black(64 * 64, 0xFF000000u);
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Frame(64, 64, black);
  testing::internal::GetCapturedStdout();
  // The screenshot itself holds the picture without the flash.
  const std::string bmp = Shot();
  ASSERT_EQ(bmp.size(), 64u * 64 * 4 + 54);
  EXPECT_EQ(rd32(bmp, 54), 0xFF000000u);
  // Drawn at once with alpha 0.5 over black.
  EXPECT_NEAR(int(Pixel(10, 10) & 0xFF), 128, 1);
  g_now_ns += 75'000'000;  // half way: alpha 0.25
  Frame(64, 64, black);
  EXPECT_NEAR(int(Pixel(10, 10) & 0xFF), 64, 1);
  g_now_ns += 80'000'000;  // past 0.15 s: gone
  Frame(64, 64, black);
  EXPECT_EQ(Pixel(10, 10), 0xFF000000u);
}

TEST_F(OpenGLRendererTest, FlashStillDrawsWithAShaderChain) {
  // One source serves both stages, chosen by the VERTEX define. It copies its input, so the
  // colours expected below are those of the uploaded frame.
  kit::WriteFile(dir_.file("copy.glsl"),
                 "#if defined(VERTEX)\nin vec4 VertexCoord; in vec4 TexCoord; out vec2 v; uniform mat4 MVPMatrix;\n"
                 "void main() { gl_Position = MVPMatrix * VertexCoord; v = TexCoord.xy; }\n"
                 "#else\nin vec2 v; out vec4 c; uniform sampler2D Texture; void main() { c = texture(Texture, v); }\n"
                 "#endif\n");
  const std::string path = dir_.file("copy.glsl");
  g_config.shader_path = path.c_str();
  Start(64, 64);
  // The pointer leads into a local string, so it must not stay in the global configuration after
  // the test.
  g_config.shader_path = nullptr;
  std::vector<uint32_t> px(64 * 64, 0xFF204060u);
  Frame(64, 64, px);
  EXPECT_EQ(Pixel(5, 5), 0xFF204060u);  // through the chain
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Frame(64, 64, px);
  testing::internal::GetCapturedStdout();
  Frame(64, 64, px);  // a frame after the chain ran again: the quad's vertex array still draws
  const uint32_t p = Pixel(5, 5);
  // The clock has not moved, so the flash is still at alpha 0.5: blue is (96 + 255) / 2 = 175 and
  // red (32 + 255) / 2 = 143.
  EXPECT_NEAR(int(p & 0xFF), (0x60 + 255) / 2, 2);
  EXPECT_NEAR(int((p >> 16) & 0xFF), (0x20 + 255) / 2, 2);
}

}  // namespace
