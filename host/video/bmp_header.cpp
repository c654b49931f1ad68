/*
 * Fills in the header at fixed byte offsets and leaves the fields it does not set at zero.
 */
#include "host/video/bmp_header.h"

#include <cstring>

namespace {

// Stores the low byte first whatever the host's byte order, as BMP requires.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void MakeBmpHeader(uint8_t out[kBmpHeaderSize], int width, int height, uint32_t pixel_bytes) {
  std::memset(out, 0, kBmpHeaderSize);
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, pixel_bytes + uint32_t(kBmpHeaderSize));
  put32(out + 10, uint32_t(kBmpHeaderSize));
  put32(out + 14, 40);  // BITMAPINFOHEADER
  put32(out + 18, uint32_t(width));
  // A negative height is stored as two's complement: -224 becomes 0xFFFFFF20.
  put32(out + 22, uint32_t(height));
  out[26] = 1;  // planes
  out[28] = 32;  // bits per pixel
  put32(out + 34, pixel_bytes);
}
