// STAND-IN picture drawing (see game_info.h); delete when the scanline runner's draw lands.
#include <cstddef>

#include "console/ppu.h"
#include "game/frames/game_info.h"

void standin_draw_ppu_frame() {
  Ppu* ppu = g_ppu;
  if (!ppu || !ppu->pixels) return;
  const uint16_t c = ppu->cgram[0];
  // Forced blank counts as brightness 0, which makes the whole picture black.
  const uint32_t bright = (ppu->inidisp & 0x80) ? 0 : (ppu->inidisp & 0x0F);
  auto channel = [&](int shift) {
    const uint32_t v5 = (c >> shift) & 31;
    // Both divisions round down: a component of 16 becomes 131, and brightness 8 then makes it 69.
    return (v5 * 255 / 31) * bright / 15;
  };
  const uint32_t pixel = channel(0) << 16 | channel(5) << 8 | channel(10);
  // The pitch is in bytes and a pixel takes four.
  const size_t width = ppu->pitch / 4;
  for (int y = 0; y < 224; ++y) {
    uint32_t* row = ppu->pixels + static_cast<size_t>(y) * width;
    for (size_t x = 0; x < width; ++x) row[x] = pixel;
  }
}
