// Whether a presented picture shows an on-screen toast. The including test includes stb_image with
// its implementation first (the header's implementation part must be read once only).
#pragma once

#ifndef STBI_INCLUDE_STB_IMAGE_H
#error "include <stb/stb_image.h> with STB_IMAGE_IMPLEMENTATION before this header"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/video/font8x8.h"

namespace desktop {

// Whether a presented picture (a PPM at the internal resolution) shows `text` as the on-screen
// toast: a grey box 2 pixels in from the top-left corner holding the 8x8 glyphs in white, the OSD's
// 16-pixel characters at half size. A toast of several lines is given with '\n' between them.
inline bool shows_toast(const std::string& ppm, const std::string& text) {
  std::vector<std::string> rows(1);
  for (char c : text) {
    if (c == '\n')
      rows.emplace_back();
    else
      rows.back() += c;
  }
  size_t longest = 0;
  for (const std::string& row : rows) longest = std::max(longest, row.size());
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load(ppm.c_str(), &w, &h, &n, 3);
  if (!px) return false;
  const auto rgb = [&](int x, int y) {
    const unsigned char* p = px + (static_cast<size_t>(y) * w + x) * 3;
    return long{p[0]} << 16 | long{p[1]} << 8 | p[2];
  };
  const int box_w = 8 * static_cast<int>(longest) + 4;
  const int box_h = 3 + 9 * static_cast<int>(rows.size());
  bool ok = w >= box_w + 4 && h >= box_h + 4 && rgb(2, 2) == 0x202020 && rgb(box_w + 1, box_h) == 0x202020 &&
            rgb(box_w + 2, 2) != 0x202020;
  for (size_t k = 0; ok && k < rows.size(); ++k)
    for (size_t i = 0; ok && i < rows[k].size(); ++i) {
      const uint8_t* glyph = FONT8X8 + 8 * (static_cast<unsigned char>(rows[k][i]) - 32);
      for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b)
          ok = ok && rgb(4 + 8 * static_cast<int>(i) + b, 4 + 9 * static_cast<int>(k) + r) ==
                         ((glyph[r] >> b & 1) ? 0xFFFFFF : 0x202020);
    }
  stbi_image_free(px);
  return ok;
}

}  // namespace desktop
