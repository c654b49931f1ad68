// The 54-byte header of an uncompressed 32-bit BMP, for the screenshot and frame-dump writers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBmpHeaderSize = 54;

// `height` negative: rows stored top to bottom (as the frame buffer holds them); positive: bottom
// to top (as OpenGL reads them back). `pixel_bytes` is the size of the pixel data that follows.
void MakeBmpHeader(uint8_t out[kBmpHeaderSize], int width, int height, uint32_t pixel_bytes);
