// Presentation through the SDL renderer, headless: fitting, frame preparation, internal scale and
// the frozen copy, read-back of a presented picture, a failed lock, the frozen browser picture and
// run-ahead's capture.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "host/app/desktop_main.h"
#include "host/video/dorvak_capture.h"
#include "host/diag/host_diagnostics.h"
#include "host/config/kyr_config.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/video/snes_osd.h"
#include "host/play/snes_savestate_menu.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"
#include "../sdl_headless.h"

#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace {

constexpr uint32_t kBars[8] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                               0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF808080};

// Runs for the whole process and SetUp does not clear it, so the colour bar test, which expects 1,
// has to be the first to draw through bars_presenter.
int g_present_calls = 0;
// Ignores the source frame and paints vertical bars over the whole destination. The pitch is in
// bytes, so each row start is found through a byte pointer. x * 8 / width picks the bar: at width
// 256, x 31 gives bar 0 and x 32 gives bar 1.
int bars_presenter(uint32_t* dst, int pitch, const uint32_t*, int width, int height, double) {
  ++g_present_calls;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(pitch) * y);
    for (int x = 0; x < width; ++x) row[x] = kBars[x * 8 / width];
  }
  return 1;
}

// ask_size reports these whatever it is passed, so a test sets them before it prepares or draws a
// frame.
int g_ask_width = 0, g_ask_height = 0;
void ask_size(int, int, int* width, int* height) {
  *width = g_ask_width;
  *height = g_ask_height;
}

// Gives each pixel a colour that tells its position: x from bit 8 up, y in the low 8 bits, so
// (300, 5) becomes 0xFF012C05. That needs y below 256. Rows are packed at `width`, which has to be
// the width of the frame then drawn.
void fill_pixels(int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) g_my_pixels[size_t(y) * width + x] = 0xFF000000u | uint32_t(x << 8 | y);
}

// Gives each test its own 800 x 480 window, PPU and renderer. g_config outlives the tests and
// SetUp resets only the fields it assigns, so a test that changes another, such as vsync or
// no_sprite_limits, puts it back itself.
class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::StartVideo();
    g_config.output_method = 1;
    g_config.internal_scale = 1;
    g_config.display_aspect = 0;
    g_config.screenshot_internal = 0;
    host_ = RecompGameHost{};
    host_.display_name = "test";
    g_game = &host_;
    ppu_ = ppu_init();
    g_ppu = ppu_;
    window_ = SDL_CreateWindow("present", 800, 480, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    testing::internal::CaptureStderr();  // the VSync line
    ASSERT_TRUE(g_renderer_funcs.Initialize(window_));
    testing::internal::GetCapturedStderr();
  }
  // The renderer goes before the window it was made on, and the window before SDL. The last
  // picture is released by its own call, and g_ppu is cleared before the PPU is freed so that it
  // does not point at freed memory.
  void TearDown() override {
    g_renderer_funcs.Destroy();
    SdlRenderer_FreeLastPicture();
    DorvakCaptureShutdown();
    SDL_DestroyWindow(window_);
    SDL_Quit();
    g_ppu = nullptr;
    ppu_free(ppu_);
    g_game = nullptr;
  }
  // The renderer's output as presented, through a window-size screenshot.
  std::vector<uint32_t> read_back(int* w, int* h) {
    // Screenshots go to a relative directory, so the working directory moves to the temporary one.
    // The request precedes the presentation it is to catch, and the capture is shut down before
    // the files are listed.
    headless::ScopedCwd cwd(dir_.path());
    DorvakCaptureRequest();
    SdlRenderer_Present();
    DorvakCaptureShutdown();
    const auto files = headless::ListFiles("screenshots", ".png");
    std::vector<uint32_t> out;
    // Without exactly one file the caller gets an empty vector, so its size has to be checked
    // before it is indexed.
    if (files.size() != 1) {
      ADD_FAILURE() << "expected one screenshot, got " << files.size();
      return out;
    }
    int n = 0;
    stbi_uc* px = stbi_load(("screenshots/" + files[0]).c_str(), w, h, &n, 4);
    if (!px) return out;
    out.resize(size_t(*w) * *h);
    // stb_image delivers the bytes as R, G, B, A; they are packed as 0xAARRGGBB with alpha forced
    // to 255, the form of kBars.
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = 0xFF000000u | uint32_t(px[4 * i]) << 16 | uint32_t(px[4 * i + 1]) << 8 | px[4 * i + 2];
    stbi_image_free(px);
    // Removing the file lets the next call in the same test find exactly one again.
    std::remove(("screenshots/" + files[0]).c_str());
    return out;
  }
  // The composed picture before it is fitted to the window: its size follows the frame and the
  // scale, where read_back gives the window's 800 x 480.
  const uint32_t* last(int* w, int* h) { return SdlRenderer_LastPicture(w, h); }

  RecompGameHost host_;
  Ppu* ppu_ = nullptr;
  SDL_Window* window_ = nullptr;
  kit::TempDir dir_{"present"};
};

TEST_F(Present, OutputSizeAndVSyncChoice) {
  int w = 0, h = 0;
  g_renderer_funcs.GetOutputSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 480);
  // The cases below initialise the renderer themselves on the same window, so the one from SetUp
  // goes first.
  g_renderer_funcs.Destroy();

  // VSync is requested only when it is configured, the frame delay is not disabled and the game
  // sets no display_hz; each later case breaks one of these conditions.
  struct Case {
    bool vsync, no_delay, game_paces;
    const char* line;
  } cases[] = {
      {true, false, false, "requested=1"},
      {true, true, false, "requested=0"},
      {true, false, true, "requested=0"},
      {false, false, false, "requested=0"},
  };
  for (const Case& c : cases) {
    g_config.vsync = c.vsync;
    g_config.disable_frame_delay = c.no_delay;
    // The + turns the lambda into a function pointer, giving both arms of the conditional a common
    // type.
    host_.display_hz = c.game_paces ? +[](double) { return 60.0; } : nullptr;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g_renderer_funcs.Initialize(window_));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[dorvak-video] SDL VSync " + std::string(c.line)), std::string::npos) << log;
    g_renderer_funcs.Destroy();
  }
  g_config.vsync = false;
  g_config.disable_frame_delay = false;
  host_.display_hz = nullptr;
  // TearDown destroys a renderer, so one is made again.
  ASSERT_TRUE(g_renderer_funcs.Initialize(window_));
}

TEST_F(Present, VolumeBarIsComposedAtTheRight) {
  fill_pixels(256, 224);
  for (int i = 0; i < 256 * 224; ++i) g_my_pixels[i] = 0xFF000000;
  snes_osd_note_volume(100);
  DrawPpuFrameWithPerf();
  int w, h;
  const uint32_t* pic = last(&w, &h);
  ASSERT_EQ(w, 256);
  // 60 x 160 at half size: 30 x 80 at x 256 - 30 - 2, y (224 - 80) / 2; the full track is white.
  EXPECT_EQ(pic[size_t(72 + 40) * 256 + 224 + 13], 0xFFFFFFFFu);
  // The bar starts at x 224 and y 72, so column 222 and row 71 lie just outside and keep the
  // frame's black.
  EXPECT_EQ(pic[size_t(72 + 40) * 256 + 222], 0xFF000000u);
  EXPECT_EQ(pic[size_t(71) * 256 + 237], 0xFF000000u);
}

TEST(PresentFit, WorkedExamples) {
  g_config.widescreen = false;
  g_config.display_aspect = 0;  // 4:3; a 20-pixel bar leaves 1920 x 1060
  // 1060 * 4 / 3 rounds down to 1413 columns, and (1920 - 1413) / 2 = 253 centres them.
  SDL_Rect r = FitPresentRect(256, 224, 1920, 1060);
  EXPECT_EQ(r.x, 253);
  EXPECT_EQ(r.y, 0);  // the bar's height is added by the caller
  EXPECT_EQ(r.w, 1413);
  EXPECT_EQ(r.h, 1060);
  g_config.display_aspect = 1;  // 8:7: 640 x 560 with 2 pixels of slack absorbed
  r = FitPresentRect(256, 224, 642, 560);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.w, 642);
  EXPECT_EQ(r.h, 560);
  g_config.display_aspect = 7;  // out of range counts as 4:3
  EXPECT_EQ(FitPresentRect(256, 224, 1920, 1060).w, 1413);
  g_config.widescreen = true;
  r = FitPresentRect(256, 224, 1920, 1060);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.w, 1920);
  EXPECT_EQ(r.h, 1060);
  g_config.widescreen = false;
  r = FitPresentRect(256, 224, 0, 0);  // no output: at least 1 x 1
  EXPECT_EQ(r.w, 1);
  EXPECT_EQ(r.h, 1);
}

TEST(PresentFit, ViewportCallbackMayChangeTheRectangle) {
  RecompGameHost host{};
  // The rectangle written by the callback is returned in place of the fitted one. The callback is
  // handed the frame size, then the output size.
  host.viewport = [](int fw, int fh, int ow, int oh, RecompViewportRect* rect) {
    EXPECT_EQ(fw, g_snes_width);
    EXPECT_EQ(fh, g_snes_height);
    EXPECT_EQ(ow, 1000);
    EXPECT_EQ(oh, 500);
    *rect = {1, 2, 3, 4};
  };
  g_game = &host;
  const SDL_Rect r = FitPresentRect(256, 224, 1000, 500);
  // host is local, so the global pointer is cleared before it goes out of scope.
  g_game = nullptr;
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.h, 4);
}

TEST_F(Present, PrepareFrameLimitsTheSize) {
  host_.prepare_frame = ask_size;
  // With extra_width set, 900 columns are refused and the frame is 256 wide without side space;
  // with extra_width 0 the same request is taken.
  g_ask_width = 900;
  g_ask_height = 224;
  host_.extra_width = 1;
  PreparePpuFrame();
  EXPECT_EQ(g_snes_width, 256);
  EXPECT_EQ(g_ws_extra, 0);
  host_.extra_width = 0;
  PreparePpuFrame();
  EXPECT_EQ(g_snes_width, 900);
  EXPECT_EQ(ppu_->pitch, 1024u);  // rows of 1024 bytes without side space
  EXPECT_EQ(ppu_->pixels, g_my_pixels);
  EXPECT_EQ(ppu_->renderFlags, 0u);

  // Width and height are judged apart: 400 columns are kept while 300 rows fall back to 224. The
  // side space is (400 - 256) / 2 = 72, and the pitch now follows the frame, 1600 bytes.
  g_ask_width = 400;
  g_ask_height = 300;  // too tall
  host_.extra_width = 1;
  g_config.no_sprite_limits = true;
  PreparePpuFrame();
  EXPECT_EQ(g_snes_width, 400);
  EXPECT_EQ(g_snes_height, 224);
  EXPECT_EQ(g_ws_extra, 72);
  EXPECT_TRUE(g_ws_active);
  EXPECT_EQ(ppu_->pitch, 400u * 4);
  EXPECT_EQ(ppu_->renderFlags & 9u, 9u);  // side space and no sprite limits
  EXPECT_EQ(ppu_->extraSpace, 72);
  g_config.no_sprite_limits = false;
}

TEST_F(Present, InternalScaleAndTheFrozenCopy) {
  fill_pixels(256, 224);
  g_config.internal_scale = 2;  // 512 x 448: 917,504 bytes, kept
  DrawPpuFrameWithPerf();
  int w, h;
  const uint32_t* pic = last(&w, &h);
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(g_frozen_width, 512);
  EXPECT_EQ(g_frozen_height, 448);
  EXPECT_EQ(std::memcmp(g_frozen_frame, pic, 917504), 0);

  // Scale 3: 768 x 672 is 2,064,384 bytes, more than the frozen buffer holds; the previous copy
  // stays whole.
  g_config.internal_scale = 3;
  fill_pixels(256, 224);
  // A mark the fill pattern does not contain: finding it in the frozen buffer would mean the
  // oversized frame had been copied, if only in part.
  g_my_pixels[0] = 0xFF123456;
  DrawPpuFrameWithPerf();
  pic = last(&w, &h);
  EXPECT_EQ(w, 768);
  EXPECT_EQ(h, 672);
  // Positions 2 and 3 straddle the edge of the first 3 x 3 block; 671 and 767 are the last row and
  // column, from source row 223 and column 255.
  for (int y : {0, 2, 3, 671})
    for (int x : {0, 2, 3, 767}) ASSERT_EQ(pic[size_t(y) * w + x], g_my_pixels[size_t(y / 3) * 256 + x / 3]);
  EXPECT_EQ(g_frozen_width, 512);
  EXPECT_EQ(g_frozen_height, 448);
  EXPECT_NE(g_frozen_frame[0], 0xFF123456u);

  // Scale 4 with 400-pixel frames and side space: 1600 x 896, the previous copy stays.
  host_.prepare_frame = ask_size;
  host_.extra_width = 1;
  g_ask_width = 400;
  g_ask_height = 224;
  g_config.internal_scale = 4;
  DrawPpuFrameWithPerf();
  last(&w, &h);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 896);
  EXPECT_EQ(g_frozen_width, 512);
}

TEST_F(Present, ScaleTwoOfTheLargestFrame) {
  host_.prepare_frame = ask_size;
  g_ask_width = 1024;
  g_ask_height = 240;
  fill_pixels(1024, 240);
  g_config.internal_scale = 2;
  DrawPpuFrameWithPerf();
  int w, h;
  const uint32_t* pic = last(&w, &h);
  ASSERT_EQ(w, 2048);
  ASSERT_EQ(h, 480);
  EXPECT_EQ(pic[0], g_my_pixels[0]);
  // The far corner (2047, 479) comes from (1023, 239), the last pixel of the source frame.
  EXPECT_EQ(pic[size_t(479) * 2048 + 2047], g_my_pixels[size_t(239) * 1024 + 1023]);
  EXPECT_EQ(pic[size_t(301) * 2048 + 1001], g_my_pixels[size_t(150) * 1024 + 500]);
  EXPECT_EQ(g_frozen_width, 0);  // 3,932,160 bytes: no copy
}

TEST_F(Present, ColourBarsInsideTheFittedRectangleWithTheOsd) {
  host_.present_frame = bars_presenter;
  snes_osd_set_turbo(1);
  DrawPpuFrameWithPerf();
  EXPECT_EQ(g_present_calls, 1);
  int w = 0, h = 0;
  const std::vector<uint32_t> out = read_back(&w, &h);
  ASSERT_EQ(w, 800);
  ASSERT_EQ(h, 480);
  // 256 x 224 at 4:3 in 800 x 480: 640 x 480 at x 80; each bar 80 pixels wide.
  auto at = [&](int x, int y) { return out[size_t(y) * w + x]; };
  EXPECT_EQ(at(40, 240), 0xFF000000u);
  EXPECT_EQ(at(79, 400), 0xFF000000u);
  EXPECT_EQ(at(760, 240), 0xFF000000u);
  EXPECT_EQ(at(720, 10), 0xFF000000u);
  // Takes each bar at its middle, on a row far below the status line.
  for (int b = 0; b < 8; ++b) EXPECT_EQ(at(80 + 80 * b + 40, 300), kBars[b]) << "bar " << b;
  EXPECT_EQ(at(80, 479), kBars[0]);
  EXPECT_EQ(at(719, 0), kBars[7]);
  // The status line sits at (2, 2) of the picture at half size: dark grey near the corner.
  EXPECT_EQ(at(80 + 6, 6), 0xFF202020u);
  // A picture row covers 480 / 224, about 2.14 window rows, so y 60 is picture row 28, below a
  // status line that ends at 2 + 24 / 2 = 14.
  EXPECT_EQ(at(80 + 6, 60), kBars[0]);
  // The overlay's state is global and would otherwise show in later tests.
  snes_osd_set_turbo(0);
}

TEST_F(Present, FailedLockPresentsThePreviousPicture) {
  host_.present_frame = bars_presenter;
  DrawPpuFrameWithPerf();
  // With the presenter removed and the pixels changed, a draw whose lock succeeded would show a
  // different picture.
  host_.present_frame = nullptr;
  fill_pixels(256, 224);
  // SDL_SetError records the message and returns false, so the draw sees a failed lock and
  // "locked" appears in its log.
  SdlRenderer_SetLockFunction([](SDL_Texture*, const SDL_Rect*, void**, int*) { return SDL_SetError("locked"); });
  testing::internal::CaptureStderr();
  DrawPpuFrameWithPerf();
  const std::string log = testing::internal::GetCapturedStderr();
  SdlRenderer_SetLockFunction(nullptr);
  EXPECT_NE(log.find("Failed to lock texture: locked"), std::string::npos) << log;
  int w = 0, h = 0;
  EXPECT_EQ(last(&w, &h)[0], kBars[0]);
  const std::vector<uint32_t> out = read_back(&w, &h);
  ASSERT_EQ(out.size(), size_t(800) * 480);
  EXPECT_EQ(out[size_t(240) * 800 + 120], kBars[0]);
}

TEST_F(Present, PresentRedrawsAfterTheScaleChanges) {
  fill_pixels(256, 224);
  DrawPpuFrameWithPerf();
  g_config.internal_scale = 2;
  // No frame is drawn in between: presenting alone has to take up the new scale. Position (3, 3)
  // then shows source pixel (1, 1).
  SdlRenderer_Present();
  int w, h;
  SdlRenderer_TextureSize(&w, &h);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 448);
  EXPECT_EQ(last(&w, &h)[size_t(3) * 512 + 3], g_my_pixels[256 + 1]);
}

TEST_F(Present, FrozenPictureAtTwiceItsSize) {
  PresentFrozenWithOverlay();  // nothing kept yet: black at twice the frame size
  int w, h;
  const uint32_t* pic = last(&w, &h);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  // Samples some 230 of the 229,376 pixels. The step shares no factor with 512, so the samples do
  // not line up in a few columns. Alpha is masked off.
  for (int i = 0; i < w * h; i += 997) ASSERT_EQ(pic[i] & 0xFFFFFF, 0u);

  fill_pixels(256, 224);
  DrawPpuFrameWithPerf();
  PresentFrozenWithOverlay();
  pic = last(&w, &h);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  for (int y : {0, 1, 200, 447})
    for (int x : {0, 1, 301, 511}) ASSERT_EQ(pic[size_t(y) * w + x], g_my_pixels[size_t(y / 2) * 256 + x / 2]);
}

// Written by the hooks of the next test, whose lambdas capture nothing and so report through
// globals.
int g_draws = 0;
uint32_t g_before = 0, g_after = 0;
const uint32_t* g_after_pixels = nullptr;

TEST_F(Present, RunaheadCaptureKeepsRasterAndFlowThenDrawsTheNextFrame) {
  RtlGameInfo info{};
  info.run_one_frame = [] {};
  info.draw_ppu_frame = [] { ++g_draws; };
  RtlRegisterGame(&info);
  host_.before_draw = [](uint32_t frame) { g_before = frame; };
  host_.after_draw = [](uint32_t* pixels, uint32_t frame) {
    g_after = frame;
    g_after_pixels = pixels;
  };
  // A non-zero pattern, so the all-zero record expected below has to be written by the capture.
  std::memset(&g_runahead_flow, 0xAA, sizeof g_runahead_flow);
  ppu_rasterBegin(ppu_);
  // A snapshot of the state the capture is about to see, kept as the reference for its copy.
  std::vector<uint8_t> want(ppu_rasterSnapshotSize());
  ASSERT_LE(want.size(), kRunaheadRasterCapacity);
  ASSERT_TRUE(ppu_rasterSaveSnapshot(want.data(), want.size()));

  uint32_t counter = 41;
  // With 0 the capture draws once, keeps raster and flow, and does not call before_draw. With 1 it
  // draws again and both hooks receive the counter plus one, 41 + 1 = 42.
  RunaheadCapture(&counter, 0);
  EXPECT_EQ(g_draws, 1);
  EXPECT_TRUE(g_runahead_raster_captured);
  EXPECT_EQ(std::memcmp(g_runahead_raster, want.data(), want.size()), 0);
  const DorvakFlowRecord zero{};
  EXPECT_EQ(std::memcmp(&g_runahead_flow, &zero, sizeof zero), 0);
  EXPECT_EQ(g_before, 0u);

  RunaheadCapture(&counter, 1);
  EXPECT_EQ(g_draws, 2);
  EXPECT_EQ(g_before, 42u);
  EXPECT_EQ(g_after, 42u);
  EXPECT_EQ(g_after_pixels, g_my_pixels);
  // info is local, so its registration ends with the test.
  RtlRegisterGame(nullptr);
}

// OVERLAY_DUMP: the first frozen presentation that drew the browser panel is written as a PPM of
// the composite, once.
TEST_F(Present, OverlayDumpWritesTheBrowserCompositeOnce) {
  const std::string path = dir_.file("overlay.ppm");
  DiagArmPresentation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, path.c_str());
  fill_pixels(256, 224);
  DrawPpuFrameWithPerf();
  // The browser has to be closed here, or the first frozen presentation would already write the
  // dump.
  snes_savestate_menu_reset();
  PresentFrozenWithOverlay();  // browser closed: no panel, no dump
  EXPECT_FALSE(kit::Exists(path));

  ASSERT_EQ(snes_savestate_menu_poll_open(2052), 1);  // Select+R
  g_present_frame = 7;
  testing::internal::CaptureStdout();
  PresentFrozenWithOverlay();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log, "[overlay_dump] wrote " + path + " (512x448, save-state browser)\n");
  int w = 0, h = 0;
  const uint32_t* pic = last(&w, &h);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  const std::string header = "P6\n512 448\n255\n";
  const std::string ppm = kit::ReadFile(path);
  // P6 stores three bytes per pixel without alpha: a 15-byte header plus 512 * 448 * 3 = 688,128.
  ASSERT_EQ(ppm.size(), header.size() + size_t(w) * h * 3);
  EXPECT_EQ(ppm.compare(0, header.size(), header), 0);
  // The file holds the presented composite: the frame under the panel, and the panel itself.
  size_t differing = 0;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    // Read as unsigned bytes, since a plain char above 127 may be negative and would spoil the
    // shifts.
    const uint8_t* rgb = reinterpret_cast<const uint8_t*>(ppm.data() + header.size() + 3 * i);
    if ((uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2]) != (pic[i] & 0xFFFFFF)) ++differing;
  }
  EXPECT_EQ(differing, 0u);
  size_t covered = 0;  // pixels where the panel changed the upscaled frame
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if ((pic[size_t(y) * w + x] & 0xFFFFFF) != (g_my_pixels[size_t(y / 2) * 256 + x / 2] & 0xFFFFFF)) ++covered;
  // More than a quarter, 57,344 pixels, shows that a panel was drawn without tying the test to its
  // layout.
  EXPECT_GT(covered, size_t(w) * h / 4);

  // With the file gone, a second dump would bring it back.
  std::remove(path.c_str());
  PresentFrozenWithOverlay();  // once per run
  EXPECT_FALSE(kit::Exists(path));
  // Browser state and the armed path are global, so both are put back for later tests.
  snes_savestate_menu_reset();
  DiagArmPresentation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
