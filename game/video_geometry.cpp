/*
 * Works out the frame width that suits the window, places the finished frame in it, and does the
 * work due after each frame. DorvakPrepareFrame turns the window's shape into a frame size and
 * passes the resulting side widths to the PPU. DorvakVideoComputeViewport places a frame by
 * integer scaling, covering or letterboxing. Both take the pixel shape from the same aspect table,
 * so size and placement agree. The margin hook and the trace stream stay in s_geo between calls.
 */
#include "game/video_geometry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console/ppu/ppu_widescreen.h"
#include "console/snes.h"
#include "game/frame_observer.h"
#include "game/video_policy.h"
#include "host/base/dorvak_log.h"
#include "host/config/kyr_config.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/recomp_game_host.h"
#include "host/video/snes_overlay_draw.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

constexpr int kNumerators[3] = {7, 1, 7};
constexpr int kDenominators[3] = {6, 1, 8};
constexpr int kMaxExtra = 112;

struct Geometry {
  DorvakWorldMarginsFn world_margins = nullptr;
  bool trace_initialized = false;
  FILE* trace = nullptr;
};
Geometry s_geo;

void aspect(int64_t* num, int64_t* den) {
  const int i = g_config.display_aspect > 2 ? 0 : g_config.display_aspect;
  *num = kNumerators[i];
  *den = kDenominators[i];
}

RecompViewportRect preset(int ww, int wh) { return {0, 0, std::max(ww, 1), std::max(wh, 1)}; }

RecompViewportRect aspect_fit(int fw, int fh, int ww, int wh) {
  RecompViewportRect r = preset(ww, wh);
  if (ww <= 0 || wh <= 0 || fw <= 0 || fh <= 0) return r;
  int64_t num, den;
  aspect(&num, &den);
  const double dw = double(num) * fw / double(den);
  const double s = std::min(ww / dw, double(wh) / fh);
  const int w = int(dw * s + 0.5), h = int(fh * s + 0.5);
  // One frame pixel measured in window pixels, rounded up: 1920 / 256 gives 8. A 1440 wide picture
  // there leaves 480, so it stays centred with 240 on each side.
  const int hstep = (fw + ww - 1) / fw, vstep = (fh + wh - 1) / fh;
  // A gap of at most one frame pixel is filled rather than letterboxed.
  if (ww - w > 0 && ww - w <= hstep) {
    r.x = 0, r.w = ww;
  } else {
    r.x = (ww - w) / 2, r.w = w;
  }
  if (wh - h > 0 && wh - h <= vstep) {
    r.y = 0, r.h = wh;
  } else {
    r.y = (wh - h) / 2, r.h = h;
  }
  return r;
}

RecompViewportRect integer_fit(int fw, int fh, int ww, int wh) {
  int64_t num, den;
  aspect(&num, &den);
  // Only the height is an exact multiple; the width follows the pixel shape and is rounded. In
  // 1920 x 1080 at 7/6 the limits are 6 and 4, so k is 4 and the picture 1195 x 896. An area too
  // small for factor 1 still gets 1, and the offsets turn negative.
  int64_t k = std::min((int64_t(ww) * den) / (int64_t(fw) * num), int64_t(wh) / fh);
  if (k < 1) k = 1;
  const int w = int((k * fw * num + den / 2) / den), h = int(k * fh);
  return {(ww - w) / 2, (wh - h) / 2, w, h};
}

// The whole area is covered; the overhang is cut off.
RecompViewportRect cover(int fw, int fh, int ww, int wh) {
  int64_t num, den;
  aspect(&num, &den);
  // A frame wider in shape than the area fits by height and overhangs sideways. Sizes round up so
  // that no gap is left: a 342 wide frame in 1920 x 1080 at 7/6 becomes 1924 wide at x = -2.
  if (int64_t(fh) * ww * den < int64_t(wh) * fw * num) {
    const int64_t d = int64_t(fh) * den;
    const int w = int((int64_t(wh) * fw * num + d - 1) / d);
    return {(ww - w) / 2, 0, w, wh};
  }
  const int64_t d = int64_t(fw) * num;
  const int h = int((int64_t(fh) * ww * den + d - 1) / d);
  return {0, (wh - h) / 2, ww, h};
}

}  // namespace

void DorvakVideoFrameSize(int ww, int wh, int* frame_width, int* frame_height) {
  int64_t num, den;
  aspect(&num, &den);
  int extra = 0;
  if (ww > 0 && wh > 0) {
    // The width that fills the area at 224 lines, rounded up: 1920 x 1080 at 7/6 gives 342, so
    // extra is 43. Odd widths go up to the next even one, and the cap of 480 keeps extra within
    // 112.
    const int64_t q = (224 * int64_t(ww) * den + int64_t(wh) * num - 1) / (int64_t(wh) * num);
    if (q >= 256) extra = int((std::min<int64_t>(q, 480) + 1) / 2 - 128);
  }
  if (frame_width) *frame_width = DorvakVideoActive() ? 256 + 2 * extra : 256;
  if (frame_height) *frame_height = 224;
}

int DorvakVideoViewportExtra(int extra) { return DorvakVideoActive() ? std::clamp(extra, 0, kMaxExtra) : 0; }

void DorvakPrepareFrame(int output_width, int output_height, int* frame_width, int* frame_height) {
  int width = 256, height = 224;
  DorvakVideoFrameSize(output_width, output_height, &width, &height);
  int left = 0, right = 0;
  const int half = (width - 256) / 2;
  if (s_geo.world_margins) {
    s_geo.world_margins(half, &left, &right);
    left = std::clamp(left, 0, half);
    right = std::clamp(right, 0, half);
  }
  const int extra = DorvakVideoViewportExtra(half);
  g_ws_extra = extra;
  g_ws_active = extra != 0;
  if (g_ppu) {
    PpuSetExtraSpaceCentered(g_ppu, extra);
    PpuSetExtraSideSpace(g_ppu, left, right, 0);
  }
  if (frame_width) *frame_width = 256 + 2 * extra;
  if (frame_height) *frame_height = 224;
}

void DorvakRegisterWorldMargins(DorvakWorldMarginsFn hook) { s_geo.world_margins = hook; }

void DorvakVideoComputeViewport(int fw, int fh, int ww, int wh, RecompViewportRect* out) {
  if (!out) return;
  if (!DorvakVideoActive()) {
    // Without widescreen the caller's frame size is ignored and the stock picture is placed.
    fw = 256, fh = 224;
    *out = g_config.integer_scaling && ww > 0 && wh > 0 ? integer_fit(fw, fh, ww, wh) : aspect_fit(fw, fh, ww, wh);
    return;
  }
  if (g_config.integer_scaling && fw > 0 && fh > 0 && ww > 0 && wh > 0)
    *out = integer_fit(fw, fh, ww, wh);
  else if (fw > 256 && fh > 0)
    *out = ww > 0 && wh > 0 ? cover(fw, fh, ww, wh) : preset(ww, wh);
  else
    *out = aspect_fit(fw, fh, ww, wh);
}

int DorvakVideoInternalScale() { return std::clamp<int>(g_config.internal_scale, 1, 10); }

bool DorvakVideoWidescreen() { return DorvakVideoActive(); }

void DorvakVideoBlitOsd(uint32_t* pixels, int pitch, int width, int height, const uint32_t* image, int image_width,
                        int image_height, int osd_scale, int internal_scale, int volume) {
  if (internal_scale < 1 || internal_scale > 10 || osd_scale <= 0) return;
  const int out_w = image_width / osd_scale * internal_scale;
  const int out_h = image_height / osd_scale * internal_scale;
  const int margin = 4 / osd_scale * internal_scale;
  int x = margin, y = margin;
  if (volume) {
    // Right edge, centred vertically on whole frame pixels.
    x = width - out_w - margin;
    y = internal_scale * ((height / internal_scale - image_height / osd_scale) / 2);
  }
  snes_ovl_blit_panel_rect(pixels, pitch, width, height, image, image_width, image_height, x, y, out_w, out_h);
}

void DorvakAfterFrame(const RecompFrameInfo* info) {
  DorvakLogFrame();
  if (!info) return;
  DorvakObserveFrame(info->frame);
  if (!s_geo.trace_initialized) {
    // Set before the variable is read, so the environment is consulted once even when no trace is
    // wanted.
    s_geo.trace_initialized = true;
    const char* path = std::getenv("DORVAK_TRACE");
    if (path && *path) {
      s_geo.trace = DorvakLogOpen(path, "w");
      if (!s_geo.trace) {
        std::perror("DORVAK_TRACE");
        std::exit(1);
      }
      DorvakLogPrint(s_geo.trace, "frame,master_cycles,hpos,vpos,irq_latches,irq_missed,guest_ms\n");
    }
  }
  if (!s_geo.trace || !g_snes) return;
  DorvakLogPrint(s_geo.trace, "%u,%llu,%u,%u,%u,%u,%.6f\n", info->frame,
                 static_cast<unsigned long long>(g_cpu.master_cycles), unsigned(g_snes->hPos), unsigned(g_snes->vPos),
                 unsigned(g_snes->irqFireCount), unsigned(g_snes->irqMissedFrames), 1000.0 * info->seconds_this_frame);
  if (info->frame % 60 == 0) DorvakLogFlush(s_geo.trace);
}

void DorvakCloseTrace() {
  // trace_initialized stays set, so a later frame does not reopen the file and wipe its rows.
  if (s_geo.trace) DorvakLogClose(s_geo.trace);
  s_geo.trace = nullptr;
}
