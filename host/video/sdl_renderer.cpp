// The SDL renderer set: a streaming ARGB texture in the PPU's own pixel format, fitted into the
// window with the display aspect, and the presentation layers (menu under-layer, shader or plain
// copy, menu overlay, screenshot capture).
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/video/dorvak_capture.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/input/hotkeys.h"
#include "host/menu_services.h"
#include "host/video/presentation.h"
#include "host/recomp_game_host.h"
#include "host/base/util.h"

namespace {

// locked is non-null just between a begin that got the lock and its matching end. last is a
// tightly packed copy of the drawn pixels, needed because the locked memory is gone once the
// texture is unlocked; last_capacity counts bytes and may exceed what the current picture uses.
struct SdlState {
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int tex_width = 0, tex_height = 0;
  SDL_Rect source = {0, 0, 0, 0};
  SDL_Rect present = {0, 0, 1, 1};
  uint32_t* locked = nullptr;
  int locked_pitch = 0;
  uint32_t* last = nullptr;  // last-picture copy
  int last_width = 0, last_height = 0;
  size_t last_capacity = 0;
  int vsync = 0;
};

SdlState r;
SdlLockTextureFn g_lock_texture = SDL_LockTexture;

// Blending is off so the alpha byte of the picture has no effect. The filter is read from the
// configuration here, so a texture keeps the filter it was made with until it is replaced. Null on
// failure: start-up reports it, a resize ends the program.
SDL_Texture* make_texture(int width, int height) {
  SDL_Texture* t =
      SDL_CreateTexture(r.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, g_config.linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST);
  return t;
}

void output_size(int* width, int* height) {
  int w = 0, h = 0;
  if (!r.renderer || !SDL_GetRenderOutputSize(r.renderer, &w, &h)) w = h = 0;
  h -= RecompMenuHeight(h);
  *width = w;
  *height = h;
}

// The order of the calls is the stacking order. The capture runs before SDL_RenderPresent because
// the back buffer's contents are not defined after it.
void present_layers() {
  if (!r.renderer) return;
  SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 255);
  SDL_RenderClear(r.renderer);
  RecompMenuDraw(r.renderer, 0);
  // The shader is tried first and draws from the CPU copy; when it returns false, the texture is
  // copied plainly into the same rectangle.
  if (!DorvakShaderDraw(r.renderer, r.last, r.last_width, r.last_height, &r.present) && r.texture) {
    SDL_FRect src, dst;
    SDL_RectToFRect(&r.source, &src);
    SDL_RectToFRect(&r.present, &dst);
    SDL_RenderTexture(r.renderer, r.texture, &src, &dst);
  }
  // The paused loop presents again and again: a dim drawn once would last one presentation.
  if (g_paused && g_pause_dimmed) {
    SDL_SetRenderDrawBlendMode(r.renderer, SDL_BLENDMODE_BLEND);
    // Black at alpha 159 leaves 96/255 of the picture, about 38 percent. The menu overlay is drawn
    // later and so stays undimmed.
    SDL_SetRenderDrawColor(r.renderer, 0, 0, 0, 159);
    SDL_RenderFillRect(r.renderer, nullptr);
  }
  RecompMenuDraw(r.renderer, 1);
  DorvakCapturePresent(r.renderer, r.last, r.last_width, r.last_height);
  SDL_RenderPresent(r.renderer);
  RecompMenuBootPresent(RecompMenuDialogActive());
}

// Any failure leaves r.renderer null, which the drawing and presenting functions test before they
// do anything.
bool sdl_initialize(SDL_Window* window) {
  DorvakCaptureInit();
  const char* name = g_config.output_method == 2 ? "opengl" : g_config.output_method == 1 ? "software" : nullptr;
  r.renderer = SDL_CreateRenderer(window, name);
  if (!r.renderer) {
    std::fprintf(stderr, "Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  if (!name) SDL_SetRenderVSync(r.renderer, 0);
  const bool paced_by_game = g_game && g_game->display_hz && g_game->display_hz(0) > 0;
  // The whole && chain is the condition of the ?:. A game that reports a positive display rate
  // therefore turns vsync off even when the configuration asks for it.
  r.vsync = g_config.vsync && !paced_by_game && !g_config.disable_frame_delay ? 1 : 0;
  DorvakSetRenderVSync(r.renderer, r.vsync);
  // Made at scale 1; the first begin with another size replaces it.
  r.texture = make_texture(g_snes_width, g_snes_height);
  if (!r.texture) {
    std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
    SDL_DestroyRenderer(r.renderer);
    r.renderer = nullptr;
    return false;
  }
  r.tex_width = g_snes_width;
  r.tex_height = g_snes_height;
  r.source = {0, 0, r.tex_width, r.tex_height};
  return true;
}

// The shader and menu release their resources while the renderer still exists, and the texture
// goes before the renderer, which would otherwise free it first. The last picture is kept and has
// its own release function.
void sdl_destroy() {
  DorvakShaderShutdown();
  RecompMenuRendererShutdown();
  if (r.texture) SDL_DestroyTexture(r.texture);
  if (r.renderer) SDL_DestroyRenderer(r.renderer);
  r.texture = nullptr;
  r.renderer = nullptr;
  r.tex_width = r.tex_height = 0;
  r.locked = nullptr;
}

void sdl_get_output_size(int* width, int* height) { output_size(width, height); }

// Opens a frame: matches the texture to the requested size, recomputes the destination rectangle
// and locks the texture. pixels stays null when there is no renderer or the lock fails, so callers
// must test it before drawing.
void sdl_begin_draw(int width, int height, uint32_t** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  r.locked = nullptr;
  if (!r.renderer) return;
  if (!r.texture || r.tex_width != width || r.tex_height != height) {
    if (r.texture) SDL_DestroyTexture(r.texture);
    r.texture = make_texture(width, height);
    if (!r.texture) Die("SDL texture allocation failed");
    r.tex_width = width;
    r.tex_height = height;
  }
  int ow = 0, full = 0;
  if (!SDL_GetRenderOutputSize(r.renderer, &ow, &full)) ow = full = 0;
  const int bar = RecompMenuHeight(full);
  // The picture is fitted into the area below the menu bar and then moved down: with a 20-pixel
  // bar in a 740-pixel output it is fitted into 720 rows and shifted by 20.
  SDL_Rect rect = FitPresentRect(width, height, ow, full - bar);
  rect.y += bar;
  r.present = rect;
  r.source = {0, 0, r.tex_width, r.tex_height};
  void* p = nullptr;
  int pp = 0;
  if (!g_lock_texture(r.texture, nullptr, &p, &pp)) {
    std::fprintf(stderr, "Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  r.locked = static_cast<uint32_t*>(p);
  r.locked_pitch = pp;
  *pixels = r.locked;
  *pitch = pp;
}

// Closes the frame and presents it, also after a failed lock; the copy is then skipped and last
// keeps the previous picture.
void sdl_end_draw() {
  if (r.locked) {
    const size_t row = size_t(r.tex_width) * 4, need = row * size_t(r.tex_height);
    if (need > r.last_capacity) {
      // A failed realloc leaves the old block valid, so pointer and capacity change together on
      // success. Without enough room the copy is skipped and the old picture keeps its matching
      // size.
      if (void* grown = std::realloc(r.last, need)) {
        r.last = static_cast<uint32_t*>(grown);
        r.last_capacity = need;
      }
    }
    if (need <= r.last_capacity) {
      // Copied row by row because the texture's pitch may be larger than width x 4, while last has
      // no padding.
      for (int y = 0; y < r.tex_height; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(r.last) + row * size_t(y),
                    reinterpret_cast<const uint8_t*>(r.locked) + size_t(r.locked_pitch) * size_t(y), row);
      r.last_width = r.tex_width;
      r.last_height = r.tex_height;
    }
    SDL_UnlockTexture(r.texture);
    r.locked = nullptr;
  }
  present_layers();
}

}  // namespace

const RendererFuncs kSdlRendererFuncs = {sdl_initialize, sdl_destroy, sdl_get_output_size, sdl_begin_draw,
                                         sdl_end_draw};
RendererFuncs g_renderer_funcs = kSdlRendererFuncs;

// These are pixel shapes, while the labels name the shape of a 256 x 224 picture: 256 x 7/6 is
// 298.67, and 298.67 / 224 is 4:3; factor 1 gives 8:7; 256 x 7/8 is 224, a square.
const int kNumerators[3] = {7, 1, 7};
const int kDenominators[3] = {6, 1, 8};

// For 256 x 224 at 4:3 in 1920 x 1080, dw is 298.67 and the scale is min(6.43, 4.82), giving 1440
// x 1080 at x = 240. With widescreen set or an empty size, the whole output is used, at least 1 x
// 1.
SDL_Rect FitPresentRect(int width, int height, int ow, int oh) {
  SDL_Rect rect = {0, 0, ow > 1 ? ow : 1, oh > 1 ? oh : 1};
  if (width > 0 && height > 0 && !g_config.widescreen && ow > 0 && oh > 0) {
    const int aspect = g_config.display_aspect > 2 ? 0 : g_config.display_aspect;
    const double dw = double(width) * kNumerators[aspect] / kDenominators[aspect];
    const double s = std::fmin(ow / dw, double(oh) / height);
    const int w2 = int(dw * s + 0.5), h2 = int(height * s + 0.5);
    // A few pixels of slack are absorbed rather than left as thin bars.
    const int xslack = ow - w2, yslack = oh - h2;
    // The limit is the width of one picture pixel on the output, rounded up. In a 1444-pixel
    // output the 1440-pixel picture leaves 4, within ceil(1444 / 256) = 6, so it is stretched to
    // the full width.
    if (xslack >= 1 && xslack <= int(std::ceil(double(ow) / width))) {
      rect.x = 0;
      rect.w = ow;
    } else {
      rect.x = xslack / 2;
      rect.w = w2;
    }
    if (yslack >= 1 && yslack <= int(std::ceil(double(oh) / height))) {
      rect.y = 0;
      rect.h = oh;
    } else {
      rect.y = yslack / 2;
      rect.h = h2;
    }
  }
  if (g_game && g_game->viewport) {
    // The callback gets the fitted rectangle to change in place; leaving it untouched keeps the
    // fit. It is given the unscaled frame size, not the picture size passed in.
    RecompViewportRect v = {rect.x, rect.y, rect.w, rect.h};
    g_game->viewport(g_snes_width, g_snes_height, ow, oh, &v);
    rect = {v.x, v.y, v.w, v.h};
  }
  return rect;
}

SDL_Renderer* SdlRenderer_Get() { return r.renderer; }

void SdlRenderer_SetLockFunction(SdlLockTextureFn fn) { g_lock_texture = fn ? fn : SDL_LockTexture; }

void SdlRenderer_Present() {
  if (!r.renderer) return;
  const int scale = DorvakVideoInternalScale();
  // last is null until a frame was drawn, and then there is nothing to redraw. The redraw takes
  // the normal begin and end path, so the rectangle and the copy follow the new size too.
  if (r.last && (r.tex_width != g_snes_width * scale || r.tex_height != g_snes_height * scale)) {
    uint32_t* pixels;
    int pitch;
    sdl_begin_draw(g_snes_width * scale, g_snes_height * scale, &pixels, &pitch);
    if (pixels) DrawPpuOutput(pixels, pitch, g_snes_width, g_snes_height, scale);
    sdl_end_draw();
    return;
  }
  present_layers();
}

// Holds until the next begin, which computes the rectangle anew.
void SdlRenderer_SetPresentRect(const SDL_Rect* rect) {
  if (rect) r.present = *rect;
}
SDL_Rect SdlRenderer_PresentRect() { return r.present; }

void SdlRenderer_TextureSize(int* width, int* height) {
  *width = r.tex_width;
  *height = r.tex_height;
}

// The renderer keeps ownership. The pointer can go stale at the next end of a frame, which may
// move the block when the picture grows.
const uint32_t* SdlRenderer_LastPicture(int* width, int* height) {
  if (width) *width = r.last ? r.last_width : 0;
  if (height) *height = r.last ? r.last_height : 0;
  return r.last;
}

// The capacity must go to 0 with the pointer, or the next frame would copy into a null block.
void SdlRenderer_FreeLastPicture() {
  std::free(r.last);
  r.last = nullptr;
  r.last_capacity = 0;
  r.last_width = r.last_height = 0;
}
