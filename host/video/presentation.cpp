/*
 * Carries the guest picture to the window. A live presentation settles the frame size, points the
 * PPU at g_my_pixels, composes that buffer into the renderer's, keeps a copy and then draws the
 * on-screen display over it. The frozen presentation shows the kept copy at double size with the
 * save-state panel on top. BeginDraw and EndDraw enclose both, and the sizes set by
 * PreparePpuFrame are what the later steps read.
 */
#include "host/video/presentation.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "console/ppu/ppu_widescreen.h"
#include "host/app/desktop_main.h"
#include "host/game_services.h"
#include "host/diag/host_diagnostics.h"
#include "host/config/kyr_config.h"
#include "host/recomp_game_host.h"
#include "host/video/snes_osd.h"
#include "host/video/snes_overlay_draw.h"
#include "host/play/snes_savestate_menu.h"
#include "host/video/widescreen.h"
#include "runtime/common_rtl.h"

uint32_t g_my_pixels[kMaxFrameWidth * kMaxFrameHeight];
uint32_t g_frozen_frame[kFrozenFrameBytes / 4];
int g_frozen_width = 0, g_frozen_height = 0;
double g_present_alpha = 1.0;
uint8_t g_runahead_raster[kRunaheadRasterCapacity];
bool g_runahead_raster_captured = false;
DorvakFlowRecord g_runahead_flow;

namespace {

// Scratch picture for internal scales above 1; sized for the largest frame a game may ask for.
uint32_t native[kMaxFrameWidth * kMaxFrameHeight];
// The last usable drawable size, reused when neither the renderer nor the window reports one.
int g_last_drawable_width = 0, g_last_drawable_height = 0;

void draw_frame(uint32_t* dst, int pitch, int width, int height) {
  // The game's own hook goes first. A true result means it has drawn the frame; otherwise the
  // shared widescreen path draws it.
  if (g_game && g_game->present_frame && g_game->present_frame(dst, pitch, g_my_pixels, width, height, g_present_alpha))
    return;
  RtlWidescreenPresent(dst, pitch, g_my_pixels, width, height);
}

}  // namespace

void DrawPpuOutput(uint32_t* pixels, int pitch, int width, int height, int scale) {
  // These limits also keep the frame within `native`, which the scaled path below uses.
  if (!pixels || width <= 0 || height <= 0 || width > kMaxFrameWidth || height > kMaxFrameHeight) return;
  if (scale <= 1) {
    draw_frame(pixels, pitch, width, height);
    return;
  }
  draw_frame(native, width * 4, width, height);
  const size_t out_row = size_t(width) * size_t(scale) * 4;
  for (int y = 0; y < height; ++y) {
    const uint32_t* src = native + size_t(y) * size_t(width);
    // Source row y fills target rows from y * scale on: at scale 3, row 2 gives rows 6 to 8. The
    // first is widened pixel by pixel, and the others are copied from it.
    uint8_t* first = reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * size_t(y) * size_t(scale);
    uint32_t* d = reinterpret_cast<uint32_t*>(first);
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < scale; ++k) *d++ = src[x];
    for (int k = 1; k < scale; ++k) std::memcpy(first + size_t(pitch) * size_t(k), first, out_row);
  }
}

void PreparePpuFrame() {
  int dw = 0, dh = 0;
  SDL_Renderer* renderer = SdlRenderer_Get();
  // A failed query counts as no size, which leads on to the window's pixel size and then to the
  // remembered one.
  if (renderer && !SDL_GetRenderOutputSize(renderer, &dw, &dh)) dw = dh = 0;
  if ((dw <= 0 || dh <= 0) && renderer) {
    if (SDL_Window* window = SDL_GetRenderWindow(renderer)) SDL_GetWindowSizeInPixels(window, &dw, &dh);
  }
  if (dw > 0 && dh > 0) {
    g_last_drawable_width = dw;
    g_last_drawable_height = dh;
  } else {
    dw = g_last_drawable_width;
    dh = g_last_drawable_height;
  }
  int width = g_game && g_game->frame_width >= 1 ? g_game->frame_width : 256;
  int height = g_game && g_game->frame_height >= 1 ? g_game->frame_height : 224;
  if (g_game && g_game->prepare_frame) g_game->prepare_frame(dw, dh, &width, &height);
  const bool extra = g_game && g_game->extra_width;
  // Checked after the game's hook, which may have changed both values. A size out of range returns
  // to the default and is not clamped: with extra_width, 900 becomes 256, not 800.
  if (width < 1 || width > (extra ? 800 : kMaxFrameWidth)) width = 256;
  if (height < 1 || height > kMaxFrameHeight) height = 224;
  g_snes_width = width;
  g_snes_height = height;
  if (extra) {
    // Columns added on each side: a width of 400 gives 72, while 256 gives 0 and leaves
    // g_ws_active false.
    g_ws_extra = (width - 256) / 2;
    g_ws_active = g_ws_extra != 0;
  }
  // The bit is cleared before it is set again, so turning no_sprite_limits off also takes effect;
  // the other bits stay.
  g_ppu_render_flags = (g_ppu_render_flags & ~8u) | (g_config.no_sprite_limits ? 8u : 0u);
  // Without extra_width the pitch is 1024 bytes, which is 256 pixels of 4 bytes, and no render
  // flags are passed.
  if (extra)
    PpuBeginDrawing(g_ppu, g_my_pixels, size_t(width) * 4, g_ppu_render_flags | (g_ws_extra ? 1u : 0u));
  else
    PpuBeginDrawing(g_ppu, g_my_pixels, 1024, 0);
  PpuSetExtraSpace(g_ppu, g_ws_extra);
}

void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int osd_scale, int internal_scale) {
  const uint32_t* image = nullptr;
  int w = 0, h = 0;
  if (snes_osd_image(&image, &w, &h) && image && w > 0 && h > 0)
    DorvakVideoBlitOsd(pixels, pitch, width, height, image, w, h, osd_scale, internal_scale, 0);
  // Drawn second, so the volume image lies on top where the two overlap.
  if (snes_osd_volume_image(&image, &w, &h) && image && w > 0 && h > 0)
    DorvakVideoBlitOsd(pixels, pitch, width, height, image, w, h, osd_scale, internal_scale, 1);
  // Called once per composed picture, even when neither image was drawn.
  snes_osd_present_done();
}

void DrawPpuFrameWithPerf() {
  uint32_t* pixels = nullptr;
  int pitch = 0, width = 0, height = 0, scale = 1;
  {
    DiagStageTimer timer(kStageSurfaceAcquire);
    PreparePpuFrame();
    scale = DorvakVideoInternalScale();
    width = g_snes_width;
    height = g_snes_height;
    g_renderer_funcs.BeginDraw(width * scale, height * scale, &pixels, &pitch);
  }
  const int out_w = width * scale, out_h = height * scale;
  // BeginDraw may leave the pointer null. Composing is then skipped, but EndDraw still follows to
  // complete the pair.
  if (pixels) {
    DiagStageTimer timer(kStageCompose);
    DrawPpuOutput(pixels, pitch, width, height, scale);
    // Only a whole picture is kept; one that does not fit leaves the previous copy.
    const size_t row = size_t(out_w) * 4;
    if (row * size_t(out_h) <= kFrozenFrameBytes) {
      // The copy drops the target's row padding, because the frozen path reads it with a pitch of
      // width * 4.
      for (int y = 0; y < out_h; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(g_frozen_frame) + row * size_t(y),
                    reinterpret_cast<const uint8_t*>(pixels) + size_t(pitch) * size_t(y), row);
      g_frozen_width = out_w;
      g_frozen_height = out_h;
    }
    // Comes after the copy, so the kept picture holds no messages that would reappear on a frozen
    // screen.
    ComposeOsd(pixels, pitch, out_w, out_h, 2, scale);
    DiagNotePresentation(pixels, pitch, out_w, out_h, g_present_frame, g_present_alpha);
  }
  DiagStageTimer timer(kStageUploadPresent);
  g_renderer_funcs.EndDraw();
}

void PresentFrozenWithOverlay() {
  const bool frozen = g_frozen_width > 0 && g_frozen_height > 0;
  // A kept picture of 256 x 224 gives 512 x 448, the size of the save-state panel.
  const int w = 2 * (frozen ? g_frozen_width : g_snes_width);
  const int h = 2 * (frozen ? g_frozen_height : g_snes_height);
  uint32_t* pixels = nullptr;
  int pitch = 0;
  g_renderer_funcs.BeginDraw(w, h, &pixels, &pitch);
  if (pixels) {
    if (frozen) {
      snes_ovl_upscale_frame(pixels, pitch, w, h, g_frozen_frame, g_frozen_width * 4, g_frozen_width,
                             g_frozen_height);
    } else {
      // No picture has been kept yet, so the background is opaque black.
      for (int y = 0; y < h; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * size_t(y));
        for (int x = 0; x < w; ++x) d[x] = 0xFF000000u;
      }
    }
    const uint32_t* panel = nullptr;
    int pw = 0, ph = 0;
    const bool panel_drawn = snes_savestate_menu_overlay_image(&panel, &pw, &ph) && panel;
    if (panel_drawn) snes_ovl_blit_panel_rect(pixels, pitch, w, h, panel, pw, ph, 0, 0, w, h);
    // Drawn after the panel, so messages stay visible over it.
    ComposeOsd(pixels, pitch, w, h, w < 512 ? 2 : 1, 1);
    if (panel_drawn) DiagNoteOverlayComposite(pixels, pitch, w, h, g_present_frame);
  }
  g_renderer_funcs.EndDraw();
}

// With `final` zero, draws and then saves the raster snapshot and the flow record. Otherwise it
// prepares the frame and draws it between the game's two hooks, saving nothing.
void RunaheadCapture(void* frame_counter, int final) {
  const uint32_t counter = frame_counter ? *static_cast<const uint32_t*>(frame_counter) : 0;
  const RtlGameInfo* info = g_rtl_game_info;
  if (!final) {
    if (info && info->draw_ppu_frame) info->draw_ppu_frame();
    const size_t size = ppu_rasterSnapshotSize();
    // True only when the snapshot fits and was written, so the flag must be checked before the
    // buffer is used.
    g_runahead_raster_captured =
        size <= kRunaheadRasterCapacity && ppu_rasterSaveSnapshot(g_runahead_raster, size) != 0;
    DorvakFlowSaveRewind(&g_runahead_flow);
    return;
  }
  PreparePpuFrame();
  // Both hooks get the counter plus one: 41 is passed as 42, and a null counter gives 1.
  if (g_game && g_game->before_draw) g_game->before_draw(counter + 1);
  if (info && info->draw_ppu_frame) info->draw_ppu_frame();
  if (g_game && g_game->after_draw) g_game->after_draw(g_my_pixels, counter + 1);
}

// Until a frame has set the size, this and the height below fall back to 256 and 224.
int corvane_desktop_frame_width() { return g_snes_width > 0 ? g_snes_width : 256; }
int corvane_desktop_frame_height() { return g_snes_height > 0 ? g_snes_height : 224; }

void RtlDrawPpuFrame(uint32_t* pixels, int pitch) {
  if (pixels) DrawPpuOutput(pixels, pitch, g_snes_width, g_snes_height, 1);
}

void corvane_desktop_set_widescreen(int flag) {
  g_config.widescreen = flag != 0;
  WriteConfigFile(nullptr);
}

// A path that already exists counts as success. mkdir creates only the last component, so parent
// directories must be there already.
bool MkDir(const char* path) { return path && (mkdir(path, 0777) == 0 || errno == EEXIST); }
