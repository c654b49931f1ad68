// PNG screenshots: the encoder's file layout and pixels, naming, the bounded queue, shutdown
// draining, and a failed write leaving no file.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/video/dorvak_capture.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"
#include "../sdl_headless.h"

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace {

// Checks PNG screenshots from the encoder up to the request a player makes. A request arms one
// capture, the next present call takes the picture and queues it, and a worker writes the file and
// logs the outcome. Tests therefore shut the capture down before they read the log or list the
// folder, since that waits for the queued jobs. The fixture supplies an offscreen window and
// renderer, and a synthetic pattern gives the encoder pixels whose every channel can be recomputed
// after decoding.
uint32_t pattern(int x, int y) {
  // Alpha varies too: the file must carry 255 regardless.
  return uint32_t(x * 7 + y) << 24 | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 0xFF);
}

// Steps by `pitch`, which may be larger than `w * 4`. Sizes must stay within 256 by 256, or x and
// y would spill into the neighbouring colour channels.
SDL_Surface* make_surface(int w, int h) {
  SDL_Surface* s = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_ARGB8888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch)[x] = pattern(x, y);
  return s;
}

// PNG stores its numbers with the high byte first. The casts to `uint8_t` keep bytes of 0x80 and
// above from being sign-extended.
uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::StartVideo();
    window_ = SDL_CreateWindow("capture", 64, 64, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, nullptr);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    // Selects the picture handed to the present call as the source; the window-size test switches
    // to the renderer's output.
    g_config.screenshot_internal = 1;
  }
  // Shutdown runs first, while SDL is still up, and has to bear a second call, since many tests
  // have already made one. GoogleTest calls TearDown even when SetUp failed, hence the null
  // checks.
  void TearDown() override {
    DorvakCaptureShutdown();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  void shoot(const std::vector<uint32_t>& pic, int w, int h) {
    DorvakCaptureRequest();
    DorvakCapturePresent(renderer_, pic.data(), w, h);
  }
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  kit::TempDir dir_{"capture"};
};

TEST_F(Capture, PngDecodesToTheSamePixels) {
  SDL_Surface* s = make_surface(256, 224);
  const std::string path = dir_.file("shot.png");
  ASSERT_TRUE(DorvakCaptureWritePng(s, path.c_str()));
  SDL_DestroySurface(s);
  EXPECT_FALSE(kit::Exists(path + ".tmp"));

  const std::string bytes = kit::ReadFile(path);
  // 33 is the 8-byte signature plus the IHDR chunk: length, type, 13 data bytes and CRC, 25 in
  // total. It keeps the fixed offsets below in range.
  ASSERT_GT(bytes.size(), 33u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(be32(bytes, 8), 13u);
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(bytes, 16), 256u);
  EXPECT_EQ(be32(bytes, 20), 224u);
  EXPECT_EQ(uint8_t(bytes[24]), 8);  // depth
  EXPECT_EQ(uint8_t(bytes[25]), 6);  // RGBA
  // The explicit length is needed because the chunk begins with zero bytes, which would otherwise
  // end the string at once.
  EXPECT_EQ(bytes.substr(bytes.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));

  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(n, 4);
  int bad = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pattern(x, y);
      const stbi_uc* q = px + (size_t(y) * w + x) * 4;
      // The pattern is an ARGB word, while stb_image returns bytes in the order R, G, B, A. Pixel
      // (2, 1) must read 2, 1, 3, 255, although its source alpha is 15. Counting misses gives one
      // failure instead of thousands.
      bad += q[0] != uint8_t(p >> 16) || q[1] != uint8_t(p >> 8) || q[2] != uint8_t(p) || q[3] != 255;
    }
  EXPECT_EQ(bad, 0);
  stbi_image_free(px);
}

TEST_F(Capture, WriteFailsCleanlyWhenTheTemporaryNameIsTaken) {
  SDL_Surface* s = make_surface(8, 8);
  const std::string path = dir_.file("blocked.png");
  // A folder under the temporary name cannot be opened for writing, which forces the failure even
  // when the test runs as root.
  ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
  EXPECT_FALSE(DorvakCaptureWritePng(s, path.c_str()));
  EXPECT_FALSE(kit::Exists(path));
  struct stat st;
  EXPECT_EQ(stat((path + ".tmp").c_str(), &st), 0);  // the directory is left alone
  SDL_DestroySurface(s);

  // Through the worker: the failure is logged and no file appears.
  DorvakCaptureInit();
  testing::internal::CaptureStderr();
  // True means accepted, not written. The surface passes to the queue, so nothing here destroys
  // it.
  ASSERT_TRUE(DorvakCaptureQueue(make_surface(8, 8), path.c_str()));
  DorvakCaptureShutdown();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Screenshot encoding failed: " + path), std::string::npos) << log;
  EXPECT_FALSE(kit::Exists(path));
}

TEST_F(Capture, CapturesGetDistinctNamesAndAreSaved) {
  // Screenshots go to a folder relative to the working directory. As a local, `cwd` goes back
  // before the fixture removes `dir_`.
  headless::ScopedCwd cwd(dir_.path());
  const std::vector<uint32_t> pic(16 * 8, 0xFF336699);
  testing::internal::CaptureStderr();
  // Taken back to back, so the names must differ even for captures a moment apart. No init call
  // comes first; capturing has to work without it.
  shoot(pic, 16, 8);
  shoot(pic, 16, 8);
  DorvakCaptureShutdown();
  const std::string log = testing::internal::GetCapturedStderr();
  const auto files = headless::ListFiles("screenshots", ".png");
  ASSERT_EQ(files.size(), 2u) << log;
  EXPECT_NE(files[0], files[1]);
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("screenshot_", 0), 0u) << f;
    EXPECT_NE(log.find("Screenshot saved: screenshots/" + f), std::string::npos) << log;
  }
  EXPECT_TRUE(headless::ListFiles("screenshots", ".tmp").empty());
}

TEST_F(Capture, FourthRequestWhileBusyIsRefusedAndShutdownDrainsTheQueue) {
  headless::ScopedCwd cwd(dir_.path());
  const std::vector<uint32_t> pic(16 * 8, 0xFF102030);
  DorvakCaptureInit();
  DorvakCaptureHoldWorker(true);  // the encoder is busy
  testing::internal::CaptureStderr();
  // With the worker held nothing leaves the queue: three shots fill it and the fourth is refused.
  // Shutdown must then finish the three despite the hold.
  for (int i = 0; i < 4; ++i) shoot(pic, 16, 8);
  EXPECT_TRUE(headless::ListFiles("screenshots", ".png").empty());
  DorvakCaptureShutdown();  // writes the three queued jobs
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Screenshot queue busy"), std::string::npos) << log;
  EXPECT_EQ(headless::ListFiles("screenshots", ".png").size(), 3u) << log;
}

TEST_F(Capture, NothingWithoutARequestOrAPicture) {
  headless::ScopedCwd cwd(dir_.path());
  const std::vector<uint32_t> pic(4, 0xFF000000);
  DorvakCapturePresent(renderer_, pic.data(), 2, 2);  // no request
  DorvakCaptureRequest();
  DorvakCapturePresent(nullptr, pic.data(), 2, 2);  // no renderer: the request waits
  DorvakCapturePresent(renderer_, nullptr, 0, 0);   // internal picture missing: request used up
  // Would write a file if the request had survived the call before it.
  DorvakCapturePresent(renderer_, pic.data(), 2, 2);
  DorvakCaptureShutdown();
  EXPECT_TRUE(headless::ListFiles("screenshots", ".png").empty());
}

TEST_F(Capture, WindowSizeCaptureReadsTheRendererOutput) {
  headless::ScopedCwd cwd(dir_.path());
  g_config.screenshot_internal = 0;
  SDL_SetRenderDrawColor(renderer_, 0, 255, 0, 255);
  // No SDL_RenderPresent follows, because SDL does not keep the back buffer's contents after one
  // and the capture reads them.
  SDL_RenderClear(renderer_);
  DorvakCaptureRequest();
  DorvakCapturePresent(renderer_, nullptr, 0, 0);
  DorvakCaptureShutdown();
  const auto files = headless::ListFiles("screenshots", ".png");
  ASSERT_EQ(files.size(), 1u);
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load(("screenshots/" + files[0]).c_str(), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[0], 0);
  stbi_image_free(px);
}

}  // namespace
