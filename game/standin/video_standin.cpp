// STAND-IN for the game module's presentation services: the internal scale and the OSD placement
// as the game gives them; no shader presets (the plain copy always draws). The game module replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/video/snes_overlay_draw.h"

int DorvakVideoInternalScale() {
  const int scale = g_config.internal_scale;
  return scale < 1 ? 1 : scale > 10 ? 10 : scale;
}

void DorvakVideoBlitOsd(uint32_t* pixels, int pitch, int width, int height, const uint32_t* image, int image_width,
                        int image_height, int osd_scale, int internal_scale, int volume) {
  if (internal_scale < 1 || internal_scale > 10 || osd_scale <= 0) return;
  const int out_w = image_width * internal_scale / osd_scale;
  const int out_h = image_height * internal_scale / osd_scale;
  const int margin = internal_scale * (4 / osd_scale);
  const int x0 = volume ? width - out_w - margin : margin;
  const int y0 = volume ? (height - out_h) / 2 : margin;
  snes_ovl_blit_panel_rect(pixels, pitch, width, height, image, image_width, image_height, x0, y0, out_w, out_h);
}

bool DorvakShaderDraw(SDL_Renderer*, const uint32_t*, int, int, const SDL_Rect*) { return false; }

void DorvakShaderShutdown() {}

