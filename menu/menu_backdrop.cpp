// The still behind the open menu: the game picture of the moment it opened, halved and blurred on the
// CPU once per capture; every other frame draws the cached texture.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "menu/menu_look.h"

namespace {

// Turns the renderer's current picture into a small blurred texture. The capture reads the pixels,
// converts them to bytes in a known order, and has the blur halve them and smooth them in two
// passes before uploading the result. The caller's backdrop keeps its old texture until the new
// one is complete, so a failed capture leaves it unchanged. Dropping the backdrop frees the
// texture and resets the record.
constexpr int kTaps = 8;

// Gaussian weights for offsets -8 to 8, divided by their sum so that a flat area keeps its
// brightness. At offset 8 the raw weight is exp(-64 / 12.5), about 0.006, so little is lost by
// cutting off there.
struct Kernel {
  float w[2 * kTaps + 1];
  Kernel() {
    float sum = 0.0f;
    for (int i = -kTaps; i <= kTaps; ++i) sum += w[i + kTaps] = std::exp(-static_cast<float>(i * i) / 12.5f);
    for (float& v : w) v /= sum;
  }
};

}  // namespace

void RecompMenuBlurPicture(const uint8_t* rgba, int width, int height, int pitch, std::vector<uint8_t>* out,
                           int* out_width, int* out_height) {
  // Rounds up so an odd last column or row is kept: a width of 5 gives 3.
  const int w = (width + 1) / 2, h = (height + 1) / 2;
  *out_width = w;
  *out_height = h;
  out->assign(static_cast<size_t>(w) * h * 4, 0);
  if (w <= 0 || h <= 0) return;
  std::vector<float> half(static_cast<size_t>(w) * h * 4), pass(half.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum[4] = {};
      int n = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int sx = 2 * x + dx, sy = 2 * y + dy;
          // At an odd edge the 2x2 block hangs over the picture. Only samples inside count, and n
          // divides by 2 or 1 there instead of 4, so the edge does not darken.
          if (sx >= width || sy >= height) continue;
          const uint8_t* p = rgba + static_cast<size_t>(sy) * pitch + static_cast<size_t>(sx) * 4;
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
          ++n;
        }
      for (int c = 0; c < 4; ++c) half[(static_cast<size_t>(y) * w + x) * 4 + c] = sum[c] / static_cast<float>(n);
    }
  static const Kernel kernel;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float v = 0.0f;
        for (int i = -kTaps; i <= kTaps; ++i) {
          // Past the border the edge pixel repeats, which keeps the full weight of 1.
          const int sx = std::clamp(x + i, 0, w - 1);
          v += kernel.w[i + kTaps] * half[(static_cast<size_t>(y) * w + sx) * 4 + c];
        }
        pass[(static_cast<size_t>(y) * w + x) * 4 + c] = v;
      }
  // The vertical pass reads the horizontal result: two runs of 17 samples give the same blur as
  // 289 per pixel. Rounding waits until here, so error does not build up between passes.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        float v = 0.0f;
        for (int i = -kTaps; i <= kTaps; ++i) {
          const int sy = std::clamp(y + i, 0, h - 1);
          v += kernel.w[i + kTaps] * pass[(static_cast<size_t>(sy) * w + x) * 4 + c];
        }
        (*out)[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
      }
}

bool RecompMenuCaptureBackdrop(SDL_Renderer* renderer, int output_width, int output_height, MenuBackdrop* backdrop) {
  SDL_Surface* shot = SDL_RenderReadPixels(renderer, nullptr);
  if (!shot) return false;
  // The blur steps four bytes per pixel, so whatever format the renderer returned is converted
  // first.
  SDL_Surface* rgba = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ABGR8888);
  SDL_DestroySurface(shot);
  if (!rgba) return false;
  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  RecompMenuBlurPicture(static_cast<const uint8_t*>(rgba->pixels), rgba->w, rgba->h, rgba->pitch, &pixels, &w, &h);
  SDL_DestroySurface(rgba);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
  if (!texture) return false;
  if (!SDL_UpdateTexture(texture, nullptr, pixels.data(), 4 * w)) {
    SDL_DestroyTexture(texture);
    return false;
  }
  SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_LINEAR);
  // The still replaces what is under it, whatever alpha was captured.
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  if (backdrop->texture) SDL_DestroyTexture(backdrop->texture);
  backdrop->texture = texture;
  // These hold the output size passed in, not the halved texture size.
  backdrop->width = output_width;
  backdrop->height = output_height;
  return true;
}

void RecompMenuDropBackdrop(MenuBackdrop* backdrop) {
  if (backdrop->texture) SDL_DestroyTexture(backdrop->texture);
  *backdrop = MenuBackdrop{};
}
