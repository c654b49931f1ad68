// Software drawing for host overlays on 0xAARRGGBB images: clipped rectangles, discs, 8x8 text at an
// integer scale, a letter badge, a nearest-neighbour frame scaler and an alpha-blended, scaled panel
// blit. Unless a pitch is given, an image of width W stores rows of W pixels one after another.
// Every pixel outside the target is skipped. Pure functions: any thread, on distinct images.
#pragma once

#include <cstdint>

void snes_ovl_fill_rect(uint32_t* image, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_stroke_rect(uint32_t* image, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_fill_disc(uint32_t* image, int width, int height, int cx, int cy, int radius, uint32_t colour);
// 'a'..'z' draw the capitals, 32..90 their own glyph, anything else '?'.
void snes_ovl_draw_char(uint32_t* image, int width, int height, int x, int y, int ch, uint32_t colour, int scale);
void snes_ovl_draw_text(uint32_t* image, int width, int height, int x, int y, const char* text, uint32_t colour,
                        int scale);
// 19x19 ring badge with the letter inside, on the browser's bar colour.
void snes_ovl_draw_button(uint32_t* image, int width, int height, int x, int y, int letter, uint32_t colour);
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                            int src_pitch, int src_width, int src_height);
// Scales the panel to out_width x out_height with its corner at (x0, y0) and blends it by its alpha.
void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* panel,
                              int panel_width, int panel_height, int x0, int y0, int out_width, int out_height);
// The whole panel fitted into the destination, aspect kept, centred.
void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* panel,
                         int panel_width, int panel_height);

constexpr uint32_t kOvlBadgeInner = 0xFF171B25;
