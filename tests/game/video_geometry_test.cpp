// Picture geometry: the frame size for the window's shape, the frame's place in the window, the
// PPU's side space for the frame, the internal scale, the OSD panels and the per-frame trace.
#include "game/video_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/ppu/ppu.h"
#include "game/game_info.h"
#include "game/video_policy.h"
#include "host/config/kyr_config.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/recomp_game_host.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"

namespace {

// The video settings live in globals such as g_config and in the process environment, so SetUp
// puts back 4:3, non-integer scaling and no program switch before a test adds its own values. The
// variable has to be removed before DorvakVideoInstall, because a "0" left there would keep
// widescreen off whatever widescreen(true) asks for.
class Geometry : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DORVAK_WIDE_EXPERIMENTAL");
    DorvakVideoInstall();
    g_config.display_aspect = 0;
    g_config.integer_scaling = false;
  }
  void widescreen(bool on) { DorvakVideoSetWidescreen(on ? 1 : 0); }
};

// A 16:9 window is 4/3 as wide as a 4:3 one, so 256 columns become 341.3, rounded up to 342, which
// leaves (342 - 256) / 2 = 43 a side. With aspect 1 the pixels are square: 224 * 1920 / 1080 =
// 398.2 gives 399, then 400. The cap is 256 + 2 * 112 = 480.
TEST_F(Geometry, FrameWidthFollowsTheWindowShapeWhileWidescreenIsActive) {
  const struct {
    int aspect, ww, wh;
    bool active;
    int width;
  } cases[] = {
      {0, 1024, 768, true, 256},    // 4:3 needs no extra
      {0, 1920, 1080, true, 342},   // q = 342, extra 43
      {1, 1920, 1080, true, 400},   // q = 399 rounds up to even: extra 72
      {0, 3840, 1080, true, 480},   // capped at extra 112
      {0, 1920, 1080, false, 256},  // widescreen off
      {5, 1920, 1080, true, 342},   // an unknown aspect reads as 4:3
      {0, 800, 900, true, 256},     // narrower than 4:3
      {0, 0, 1080, true, 256},      // no window size
      {0, 1920, -1, true, 256},
  };
  for (const auto& c : cases) {
    g_config.display_aspect = uint8_t(c.aspect);
    widescreen(c.active);
    int w = 0, h = 0;
    DorvakVideoFrameSize(c.ww, c.wh, &w, &h);
    EXPECT_EQ(w, c.width) << c.aspect << " " << c.ww << "x" << c.wh << " active " << c.active;
    EXPECT_EQ(h, 224);
  }
}

// An inactive picture is fitted: 600 * 256 / 224 = 685.7 gives 686 wide, and x = (800 - 686) / 2 =
// 57. A wide frame covers the window instead: at 4:3 its pixels are 7/6 as wide as high, so 342
// columns count as 399 and 1080 * 399 / 224 gives 1924, two pixels over each edge. Integer scaling
// takes the whole step below the fit, so 1080 / 224 gives 4 and a height of 896.
TEST_F(Geometry, ViewportFitsCoversOrScalesByIntegers) {
  const struct {
    int aspect;
    bool integer, active;
    int fw, fh, ww, wh;
    RecompViewportRect rect;
  } cases[] = {
      {1, true, false, 256, 224, 700, 500, {94, 26, 512, 448}},
      {0, true, false, 256, 224, 1920, 1080, {362, 92, 1195, 896}},
      {1, true, false, 256, 224, 200, 100, {-28, -62, 256, 224}},  // smaller than one step: cropped
      {1, false, false, 256, 224, 1030, 900, {0, 0, 1030, 900}},   // a one-pixel gap is filled
      {1, false, false, 256, 224, 1034, 900, {0, 0, 1034, 900}},   // a gap of one frame pixel (5) too
      {1, false, false, 256, 224, 1035, 900, {3, 0, 1029, 900}},   // 6 is a bar
      {1, false, false, 256, 224, 1024, 901, {0, 0, 1024, 901}},   // the same vertically
      {1, false, false, 256, 224, 1024, 902, {0, 3, 1024, 896}},
      {1, false, false, 256, 224, 800, 600, {57, 0, 686, 600}},
      {1, false, false, 400, 100, 800, 600, {57, 0, 686, 600}},  // inactive: always 256 x 224
      {0, false, true, 342, 224, 1920, 1080, {-2, 0, 1924, 1080}},
      {0, false, true, 480, 224, 3840, 1080, {0, -228, 3840, 1536}},
      {0, false, true, 342, 224, 0, 500, {0, 0, 1, 500}},        // no area: the preset rectangle
      {1, false, true, 256, 224, 800, 600, {57, 0, 686, 600}},   // a 256-wide frame is fitted
      {0, false, false, 256, 224, -5, 0, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    g_config.display_aspect = uint8_t(c.aspect);
    g_config.integer_scaling = c.integer;
    widescreen(c.active);
    // No expected rectangle holds a 7, so a field the call leaves unwritten fails its comparison.
    RecompViewportRect r = {7, 7, 7, 7};
    DorvakVideoComputeViewport(c.fw, c.fh, c.ww, c.wh, &r);
    EXPECT_EQ(r.x, c.rect.x) << c.ww << "x" << c.wh << " frame " << c.fw;
    EXPECT_EQ(r.y, c.rect.y) << c.ww << "x" << c.wh << " frame " << c.fw;
    EXPECT_EQ(r.w, c.rect.w) << c.ww << "x" << c.wh << " frame " << c.fw;
    EXPECT_EQ(r.h, c.rect.h) << c.ww << "x" << c.wh << " frame " << c.fw;
  }
  // There is nothing to compare here: a null rectangle passes if the call returns.
  DorvakVideoComputeViewport(256, 224, 800, 600, nullptr);
}

// This is a plain TEST because the Geometry fixture would remove the variable again. The switch is
// set before the install and must outlast the later request to turn widescreen on; without it this
// window would give 342 columns.
TEST(GeometryWide, TheProgramSwitchTurnsWidescreenOffForTheRun) {
  setenv("DORVAK_WIDE_EXPERIMENTAL", "0", 1);
  DorvakVideoInstall();
  DorvakVideoSetWidescreen(1);
  EXPECT_FALSE(DorvakVideoWidescreen());
  int w = 0, h = 0;
  DorvakVideoFrameSize(1920, 1080, &w, &h);
  EXPECT_EQ(w, 256);
}

// Adds a running machine to the geometry settings, since DorvakPrepareFrame also writes to the
// PPU. The game is registered before SnesInit, and a failed start stops the test before g_ppu is
// used.
class Prepare : public Geometry {
 protected:
  void SetUp() override {
    Geometry::SetUp();
    image_ = kit::CartImage(kit::CartMap::LoRom, 128 * 1024).build();
    RtlRegisterGame(&kGameInfo);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    ASSERT_NE(g_ppu, nullptr);
  }
  std::vector<uint8_t> image_;
};

TEST_F(Prepare, FrameSizeReachesTheHostAndThePpuWithClosedSides) {
  const struct {
    int ww, wh;
    bool active;
    int width, extra;
  } cases[] = {
      {1920, 1080, true, 342, 43},
      {3840, 1080, true, 480, 112},
      {1024, 768, true, 256, 0},
      {1920, 1080, false, 256, 0},
  };
  for (const auto& c : cases) {
    widescreen(c.active);
    // The side widths and layer bits start out dirty, so the zeros expected below can only come
    // from DorvakPrepareFrame having cleared them.
    g_ppu->extraLeftCur = g_ppu->extraRightCur = 9;
    g_ppu->clampBits = 0x1F;
    int w = 256, h = 224;
    DorvakPrepareFrame(c.ww, c.wh, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(g_ws_extra, c.extra);
    // The active flag follows the extra columns and not the setting: at 1024x768 widescreen is on,
    // yet the frame needs no extra, so g_ws_active is false while DorvakVideoWidescreen stays
    // true.
    EXPECT_EQ(g_ws_active, c.extra != 0);
    EXPECT_EQ(DorvakVideoWidescreen(), c.active);
    EXPECT_EQ(g_ppu->extraSpace, c.extra);
    // The scene policy opens the sides; until then they are closed and every layer policy is off.
    EXPECT_EQ(g_ppu->extraLeftCur, 0);
    EXPECT_EQ(g_ppu->extraRightCur, 0);
    EXPECT_EQ(g_ppu->clampBits, 0);
  }
}

// The setting is a byte that may hold any value, so both ends are tried: 0 is raised to 1 and
// everything tried above 10, up to 255, comes back as 10.
TEST(GeometryScale, InternalScaleIsClamped) {
  const struct {
    int setting, scale;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {15, 10}, {255, 10}};
  for (const auto& c : cases) {
    g_config.internal_scale = uint8_t(c.setting);
    EXPECT_EQ(DorvakVideoInternalScale(), c.scale) << c.setting;
  }
}

// A zeroed pixel buffer for the blit to paint into. Any nonzero pixel counts as painted, and a
// frame nobody painted gives a box whose x1 and y1 are -1. Coordinates passed to at() are not
// checked.
struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int width, int height) : w(width), h(height), px(size_t(width) * height, 0) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  // Bounding box of the painted pixels.
  void box(int* x0, int* y0, int* x1, int* y1) const {
    *x0 = *y0 = 1 << 30;
    *x1 = *y1 = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (at(x, y)) {
          *x0 = std::min(*x0, x), *y0 = std::min(*y0, y), *x1 = std::max(*x1, x), *y1 = std::max(*y1, y);
        }
  }
};

// The panel is divided by the OSD scale first, then enlarged: 41 / 2 = 20 whole pixels, times 3 is
// 60, not 61. Centring also happens before enlarging: a 674-line frame has 224 lines at scale 3,
// (224 - 10) / 2 = 107, and 107 * 3 = 321 where plain centring would give 322.
TEST(GeometryOsd, PanelsArePlacedAndScaled) {
  // One colour throughout, and as many pixels as the largest panel below (60 x 160), so the
  // smaller cases can read from the same buffer and the painted box alone shows the placement.
  const std::vector<uint32_t> image(60 * 160, 0xFF202020);
  struct Case {
    int iw, ih, fw, fh, osd_scale, internal_scale, volume, x0, y0, x1, y1;
  } cases[] = {
      {40, 20, 256, 224, 2, 1, 0, 2, 2, 21, 11},                    // half size, margin 2
      {40, 20, 256, 224, 2, 3, 0, 6, 6, 65, 35},                    // enlarged by 3: 60 x 30, margin 6
      {40, 20, 256, 224, 1, 1, 0, 4, 4, 43, 23},                    // full size, margin 4
      {40, 20, 256, 224, 2, 1, 1, 256 - 20 - 2, 107, 256 - 2 - 1, 116},  // right edge, vertically centred
      {60, 160, 768, 672, 2, 3, 1, 672, 216, 672 + 90 - 1, 216 + 240 - 1},  // the volume bar at scale 3
      {41, 21, 256, 224, 2, 3, 0, 6, 6, 65, 35},                    // whole panel pixels only
      {40, 20, 256, 674, 2, 3, 1, 256 - 60 - 6, 321, 256 - 6 - 1, 350},  // centred on whole frame pixels
  };
  for (const Case& c : cases) {
    Frame f(c.fw, c.fh);
    DorvakVideoBlitOsd(f.px.data(), c.fw * 4, c.fw, c.fh, image.data(), c.iw, c.ih, c.osd_scale, c.internal_scale,
                       c.volume);
    int x0, y0, x1, y1;
    f.box(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, c.x0) << c.iw << "x" << c.ih << " at " << c.internal_scale;
    EXPECT_EQ(y0, c.y0) << c.iw << "x" << c.ih << " at " << c.internal_scale;
    EXPECT_EQ(x1, c.x1) << c.iw << "x" << c.ih << " at " << c.internal_scale;
    EXPECT_EQ(y1, c.y1) << c.iw << "x" << c.ih << " at " << c.internal_scale;
  }
  Frame f(64, 64);
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 0, 1, 0);   // no OSD scale
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 2, 11, 0);  // scale out of range
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 2, 0, 0);
  int x0, y0, x1, y1;
  f.box(&x0, &y0, &x1, &y1);
  // The three refused calls share one frame, so a single painted pixel from any of them would lift
  // x1 above its starting -1.
  EXPECT_EQ(x1, -1);
}

class Trace : public Prepare {};

TEST_F(Trace, RowsFollowTheHeaderFromTheFirstFrame) {
  kit::TempDir dir;
  const std::string path = dir.file("frames.csv");
  setenv("DORVAK_TRACE", path.c_str(), 1);
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    // The third value is guest time in seconds and the trace writes milliseconds: frame 2 carries
    // 0.025 and its row must end in 25.
    const RecompFrameInfo info{frame, 10.0, 0.0125 * frame, 48000};
    DorvakAfterFrame(&info);
  }
  // A null frame adds no row: the file must end up with the header and the four real frames, five
  // lines in all.
  DorvakAfterFrame(nullptr);
  // Read once: later changes of the variable are not seen.
  setenv("DORVAK_TRACE", dir.file("other.csv").c_str(), 1);
  const RecompFrameInfo info{4, 10.0, 0.05, 48000};
  DorvakAfterFrame(&info);
  // The trace is closed before the file is read, so no row can still be waiting in a buffer.
  DorvakCloseTrace();
  const std::string text = kit::ReadFile(path);
  std::vector<std::string> lines;
  // Only text ended by a newline becomes a line, so a row cut short would show up as a wrong
  // count.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "frame,master_cycles,hpos,vpos,irq_latches,irq_missed,guest_ms");
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(lines[i].substr(0, 2), std::to_string(i) + ",") << lines[i];
    const std::string ms = lines[i].substr(lines[i].rfind(',') + 1);
    EXPECT_NEAR(std::stod(ms), 12.5 * i, 1e-6) << lines[i];
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), ','), 6) << lines[i];
  }
  EXPECT_FALSE(kit::Exists(dir.file("other.csv")));
}

// The parent directory is not created, so the file cannot be opened. EXPECT_EXIT runs the call in
// a child process, which keeps the exit from ending the test program, and the error output has to
// name the variable.
TEST_F(Trace, AnUnopenablePathEndsTheProcess) {
  kit::TempDir dir;
  setenv("DORVAK_TRACE", dir.file("missing/frames.csv").c_str(), 1);
  const RecompFrameInfo info{1, 0.0, 0.0, 0};
  EXPECT_EXIT(DorvakAfterFrame(&info), ::testing::ExitedWithCode(1), "DORVAK_TRACE");
}

}  // namespace
