/*
 * Draws simple shapes, 8 x 8 text and scaled pictures into 32-bit pixel buffers in memory. The
 * shape and text functions take a tightly packed image, with width as the row length, while the
 * scaling copies take a destination pitch in bytes. Larger shapes are built from the filled
 * rectangle and the disc, and panels go through one scaling blit that blends by alpha. No state is
 * kept between calls, and what falls outside the target is clipped.
 */
#include "host/video/snes_overlay_draw.h"

#include <cstddef>

#include "host/video/font8x8.h"

namespace {

inline void put(uint32_t* image, int width, int height, int x, int y, uint32_t colour) {
  if (x >= 0 && y >= 0 && x < width && y < height) image[size_t(y) * size_t(width) + size_t(x)] = colour;
}

// Lower case is drawn as upper case, and codes outside 32 to 90 become '?'. 'a' (97) becomes 65
// and so reads the glyph at byte offset 8 x 33 = 264.
const uint8_t* glyph_for(int ch) {
  int c = ch & 0xFF;
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c < 32 || c > 90) c = '?';
  return FONT8 + 8 * (c - 32);
}

// The pitch counts bytes, so the step is made on a byte pointer.
uint32_t* row(uint32_t* base, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(base) + ptrdiff_t(pitch) * y);
}
const uint32_t* row(const uint32_t* base, int pitch, int y) {
  return reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(base) + ptrdiff_t(pitch) * y);
}

// Mixes s over d with unpremultiplied alpha and gives an opaque result: 0x80FFFFFF over black is
// 255 x 128 / 255 = 128 per channel, so 0xFF808080. At alpha 0 the destination is returned
// unchanged, its alpha included.
uint32_t blend(uint32_t s, uint32_t d) {
  const uint32_t a = s >> 24;
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    out |= ((sc * a + dc * (255 - a)) / 255) << shift;
  }
  return out;
}

}  // namespace

void snes_ovl_fill_rect(uint32_t* image, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!image) return;
  // Clip first so huge rectangles cost only their visible part.
  const long long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The sum is made in 64 bits so that x + w cannot overflow. In a 256-pixel image, x = -10 with w
  // = 30 fills columns 0 to 19; a zero or negative width fills none.
  const long long x1 = (long long)x + w < width ? (long long)x + w : width;
  const long long y1 = (long long)y + h < height ? (long long)y + h : height;
  for (long long yy = y0; yy < y1; ++yy)
    for (long long xx = x0; xx < x1; ++xx) image[size_t(yy) * size_t(width) + size_t(xx)] = colour;
}

// The four one-pixel edges lie inside the rectangle. Corners are written twice, which is harmless
// because the fill overwrites and does not blend.
void snes_ovl_stroke_rect(uint32_t* image, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!image || w <= 0 || h <= 0) return;
  snes_ovl_fill_rect(image, width, height, x, y, w, 1, colour);
  snes_ovl_fill_rect(image, width, height, x, y + h - 1, w, 1, colour);
  snes_ovl_fill_rect(image, width, height, x, y, 1, h, colour);
  snes_ovl_fill_rect(image, width, height, x + w - 1, y, 1, h, colour);
}

// The centre pixel counts too, so the disc is 2 x radius + 1 pixels across.
void snes_ovl_fill_disc(uint32_t* image, int width, int height, int cx, int cy, int radius, uint32_t colour) {
  if (!image || radius < 0) return;
  const long long r2 = (long long)radius * radius;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if ((long long)dx * dx + (long long)dy * dy <= r2) put(image, width, height, cx + dx, cy + dy, colour);
}

// Each set bit becomes a scale x scale square, with bit 0 leftmost. Clear bits are left alone, so
// the background shows through.
void snes_ovl_draw_char(uint32_t* image, int width, int height, int x, int y, int ch, uint32_t colour, int scale) {
  if (!image || scale <= 0) return;
  const uint8_t* g = glyph_for(ch);
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 8; ++b)
      if (g[r] & (1u << b)) snes_ovl_fill_rect(image, width, height, x + b * scale, y + r * scale, scale, scale, colour);
}

// There is no line breaking: a newline is drawn as '?' on the same row.
void snes_ovl_draw_text(uint32_t* image, int width, int height, int x, int y, const char* text, uint32_t colour,
                        int scale) {
  if (!text) return;
  for (; *text; ++text, x += 8 * scale) snes_ovl_draw_char(image, width, height, x, y, *text, colour, scale);
}

// The smaller disc covers all but a rim of the first, so the order matters. The badge spans 19 x
// 19 pixels from (x, y).
void snes_ovl_draw_button(uint32_t* image, int width, int height, int x, int y, int letter, uint32_t colour) {
  snes_ovl_fill_disc(image, width, height, x + 9, y + 9, 9, colour);
  snes_ovl_fill_disc(image, width, height, x + 9, y + 9, 8, kOvlBadgeInner);
  snes_ovl_draw_char(image, width, height, x + 5, y + 5, letter, colour, 1);
}

// Nearest-pixel scaling without blending. From 256 to 1024 columns, x = 1023 reads 1023 x 256 /
// 1024 = 255, so the index stays below the source width. Smaller targets work too, by skipping
// pixels.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                            int src_pitch, int src_width, int src_height) {
  if (!dst || !src || dst_pitch <= 0 || dst_width <= 0 || dst_height <= 0 || src_pitch <= 0 || src_width <= 0 ||
      src_height <= 0)
    return;
  for (int y = 0; y < dst_height; ++y) {
    const uint32_t* s = row(src, src_pitch, int((long long)y * src_height / dst_height));
    uint32_t* d = row(dst, dst_pitch, y);
    for (int x = 0; x < dst_width; ++x) d[x] = s[(long long)x * src_width / dst_width];
  }
}

// i and k count within the full output rectangle and clipping happens afterwards, so a panel
// partly off the screen keeps its scale: with x0 = -10, drawing starts at k = 10.
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* panel,
                              int panel_width, int panel_height, int x0, int y0, int out_width, int out_height) {
  if (!dst || !panel || dst_pitch <= 0 || dst_width <= 0 || dst_height <= 0 || panel_width <= 0 ||
      panel_height <= 0 || out_width <= 0 || out_height <= 0)
    return;
  for (int i = 0; i < out_height; ++i) {
    const long long y = (long long)y0 + i;
    if (y < 0 || y >= dst_height) continue;
    const uint32_t* s = panel + size_t((long long)i * panel_height / out_height) * size_t(panel_width);
    uint32_t* d = row(dst, dst_pitch, int(y));
    for (int k = 0; k < out_width; ++k) {
      const long long x = (long long)x0 + k;
      if (x < 0 || x >= dst_width) continue;
      d[x] = blend(s[(long long)k * panel_width / out_width], d[x]);
    }
  }
}

void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* panel,
                         int panel_width, int panel_height) {
  if (dst_width <= 0 || dst_height <= 0 || panel_width <= 0 || panel_height <= 0) return;
  long long out_w, out_h, y0;
  // Compares the two aspect ratios by cross-multiplying, without rounding. A 256 x 240 panel in
  // 1024 x 896 is limited by height: out_w is 896 x 256 / 240 = 955, out_h is 240 x 955 / 256 =
  // 895, and x0 is 34.
  if ((long long)dst_width * panel_height >= (long long)dst_height * panel_width) {
    out_w = (long long)dst_height * panel_width / panel_height;
    out_h = (long long)panel_height * out_w / panel_width;
  } else {
    out_w = dst_width;
    out_h = (long long)dst_width * panel_height / panel_width;
  }
  if (out_h > dst_height) {
    out_h = dst_height;
    y0 = 0;
    out_w = (long long)dst_height * panel_width / panel_height;
  } else {
    y0 = (dst_height - out_h) / 2;
  }
  const long long x0 = (dst_width - out_w) / 2;
  snes_ovl_blit_panel_rect(dst, dst_pitch, dst_width, dst_height, panel, panel_width, panel_height, int(x0), int(y0),
                           int(out_w), int(out_h));
}
