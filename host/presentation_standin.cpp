// STAND-IN for the presentation, the PNG screenshots and the on-screen display: the least the main
// loop needs. The picture is the 256 x 224 PPU output stretched over the window; a screenshot
// request writes the next presented picture to "screenshots/" as PNG. Delete this file when the
// real presentation, capture and OSD land (they keep these names).
#include <SDL3/SDL.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "console/ppu.h"
#include "host/dorvak_capture.h"
#include "host/dorvak_log.h"
#include "host/kyr_config.h"
#include "host/presentation.h"
#include "host/recomp_game_host.h"
#include "host/snes_osd.h"

// Shared by the PPU, which draws into it, the texture upload and the screenshot writer. Rows are
// packed 256 pixels apart whatever the array's full size, so all three must use the same 1024-byte
// pitch.
uint32_t g_my_pixels[kMaxFrameWidth * kMaxFrameHeight];
double g_present_alpha = 1.0;

namespace {

SDL_Window* s_window = nullptr;
SDL_Renderer* s_renderer = nullptr;
SDL_Texture* s_texture = nullptr;
// Set by a request and cleared when the next uploaded picture is written; several requests before
// that give one file.
bool s_capture_pending = false;
int s_capture_serial = 0;
bool s_have_picture = false;

bool standin_initialize(SDL_Window* window) {
  s_window = window;
  // Any method other than 1 or 2 passes a null name, which leaves the choice of driver to SDL.
  const char* driver = g_config.output_method == 2 ? "opengl" : g_config.output_method == 1 ? "software" : nullptr;
  s_renderer = SDL_CreateRenderer(window, driver);
  if (!s_renderer) {
    DorvakLogPrint(stderr, "Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  s_texture = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, 256, 224);
  if (!s_texture) {
    DorvakLogPrint(stderr, "Failed to create texture: %s\n", SDL_GetError());
    SDL_DestroyRenderer(s_renderer);
    // Nulled because render() and the size query take a non-null renderer to mean that the set-up
    // succeeded.
    s_renderer = nullptr;
    return false;
  }
  return true;
}

void standin_destroy() {
  // The texture goes first: destroying a renderer also frees its textures, so the other order
  // would free this one twice.
  if (s_texture) SDL_DestroyTexture(s_texture);
  if (s_renderer) SDL_DestroyRenderer(s_renderer);
  s_texture = nullptr;
  s_renderer = nullptr;
  s_window = nullptr;
}

void standin_output_size(int* width, int* height) {
  if (!s_renderer || !SDL_GetCurrentRenderOutputSize(s_renderer, width, height)) *width = *height = 0;
}

void write_capture() {
  // Cleared before the work, so a failed write is reported once and not tried again on every
  // frame.
  s_capture_pending = false;
  SDL_CreateDirectory("screenshots");
  char path[96];
  std::snprintf(path, sizeof path, "screenshots/screenshot_%04d.png", ++s_capture_serial);
  std::vector<uint8_t> rgba(256 * 224 * 4);
  for (int i = 0; i < 256 * 224; ++i) {
    const uint32_t p = g_my_pixels[i];
    // A pixel is 0x00RRGGBB and PNG wants bytes in R, G, B, A order: 0x00FF8040 becomes FF 80 40
    // FF. Alpha is forced opaque because the top byte carries no alpha.
    rgba[i * 4 + 0] = static_cast<uint8_t>(p >> 16);
    rgba[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
    rgba[i * 4 + 2] = static_cast<uint8_t>(p);
    rgba[i * 4 + 3] = 0xFF;
  }
  char tmp[112];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  // Written under a temporary name and renamed only when complete, so a failed write never leaves
  // a partial file under the final name.
  if (stbi_write_png(tmp, 256, 224, 4, rgba.data(), 256 * 4) && std::rename(tmp, path) == 0) {
    DorvakLogPrintf("Screenshot saved: %s\n", path);
  } else {
    std::remove(tmp);
    DorvakLogPrint(stderr, "Screenshot failed: %s\n", path);
  }
}

// With upload, the pixel buffer becomes the new picture; without it, the last texture is shown
// again. Until a first upload the window is just cleared to black.
void render(bool upload) {
  if (!s_renderer) return;
  if (upload) {
    SDL_UpdateTexture(s_texture, nullptr, g_my_pixels, 256 * 4);
    s_have_picture = true;
  }
  SDL_SetRenderDrawColor(s_renderer, 0, 0, 0, 255);
  SDL_RenderClear(s_renderer);
  if (s_have_picture) SDL_RenderTexture(s_renderer, s_texture, nullptr, nullptr);
  SDL_RenderPresent(s_renderer);
  // Only a fresh upload serves a request; a mere re-present leaves it pending for the next drawn
  // frame.
  if (upload && s_capture_pending) write_capture();
}

}  // namespace

const RendererFuncs kSdlRendererFuncs = {standin_initialize, standin_destroy, standin_output_size, nullptr, nullptr};
RendererFuncs g_renderer_funcs = kSdlRendererFuncs;

// Must run before the PPU draws a frame, since it points the PPU at the pixel buffer. The size is
// set again each time to match the fixed 256 x 224 texture.
void PreparePpuFrame() {
  g_snes_width = 256;
  g_snes_height = 224;
  PpuBeginDrawing(g_ppu, g_my_pixels, 256 * 4, g_ppu_render_flags);
}

void DrawPpuFrameWithPerf() { render(true); }
void SdlRenderer_Present() { render(false); }
SDL_Renderer* SdlRenderer_Get() { return s_renderer; }
void SdlRenderer_FreeLastPicture() {}

void DorvakCaptureInit() {}
void DorvakCaptureRequest() { s_capture_pending = true; }
void DorvakCaptureShutdown() { s_capture_pending = false; }

namespace {
int s_fps_visible = 0, s_turbo = 0;
}
void snes_osd_note_frame() {}
int snes_osd_toggle_fps() { return s_fps_visible = !s_fps_visible; }
// Any non-zero flag is stored and returned as 1, so 5 gives 1.
int snes_osd_set_fps_visible(int flag) { return s_fps_visible = flag != 0; }
int snes_osd_set_turbo(int flag) { return s_turbo = flag != 0; }
void snes_osd_note_volume(int) {}

void RunaheadCapture(void*, int) {}
