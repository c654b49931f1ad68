// The stand-in game's presentation services: the internal scale and the OSD placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/game_services.h"
#include "host/config/kyr_config.h"

namespace {

TEST(GameVideo, InternalScaleIsClamped) {
  const struct {
    int setting, scale;
  } cases[] = {{0, 1}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {255, 10}};
  for (const auto& c : cases) {
    g_config.internal_scale = uint8_t(c.setting);
    EXPECT_EQ(DorvakVideoInternalScale(), c.scale) << c.setting;
  }
}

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

TEST(GameVideo, OsdImagesArePlacedAndScaled) {
  const std::vector<uint32_t> image(40 * 20, 0xFF202020);
  struct Case {
    int osd_scale, internal_scale, volume, x0, y0, x1, y1;
  } cases[] = {
      {2, 1, 0, 2, 2, 21, 11},        // half size, margin 2
      {2, 3, 0, 6, 6, 65, 35},        // enlarged by 3: 60 x 30, margin 6
      {1, 1, 0, 4, 4, 43, 23},        // full size, margin 4
      {2, 1, 1, 256 - 20 - 2, 107, 256 - 2 - 1, 116},  // top right, vertically centred
  };
  for (const Case& c : cases) {
    Frame f(256, 224);
    DorvakVideoBlitOsd(f.px.data(), 256 * 4, 256, 224, image.data(), 40, 20, c.osd_scale, c.internal_scale, c.volume);
    int x0, y0, x1, y1;
    f.box(&x0, &y0, &x1, &y1);
    EXPECT_EQ(x0, c.x0);
    EXPECT_EQ(y0, c.y0);
    EXPECT_EQ(x1, c.x1);
    EXPECT_EQ(y1, c.y1);
  }
  Frame f(64, 64);
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 0, 1, 0);   // no OSD scale
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 2, 11, 0);  // scale out of range
  DorvakVideoBlitOsd(f.px.data(), 256, 64, 64, image.data(), 40, 20, 2, 0, 0);
  int x0, y0, x1, y1;
  f.box(&x0, &y0, &x1, &y1);
  EXPECT_EQ(x1, -1);
}

TEST(GameVideo, NoShaderAndANeutralFlowRecord) {
  EXPECT_FALSE(DorvakShaderDraw(nullptr, nullptr, 256, 224, nullptr));
  DorvakFlowRecord record;
  std::memset(&record, 0x5A, sizeof record);
  DorvakFlowSaveRewind(&record);
  EXPECT_EQ(record.fade, 0u);
  EXPECT_EQ(record.video_black, 0u);
  DorvakFlowSaveRewind(nullptr);
}

}  // namespace
