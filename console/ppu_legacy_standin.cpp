// STAND-IN for the per-pixel line renderer: it only clears the output row, across the extra
// columns the frame draws. Replaced together with this file when the real renderer lands.
#include <algorithm>

#include "console/ppu/ppu_legacy.h"

void ppu_draw_whole_line_legacy(Ppu* ppu, int y) {
  if (!ppu || !ppu->pixels || !ppu->pitch || y < 1 || y > 224) return;
  uint32_t* row = ppu->pixels + static_cast<size_t>(y - 1) * (ppu->pitch / 4);
  const int e = std::min<int>(ppu->extraSpace, kPpuExtraMax);
  const int from = e - std::min<int>(ppu->extraLeftCur, e);
  const int to = e + 256 + std::min<int>(ppu->extraRightCur, e);
  std::fill(row + from, row + to, 0u);
}
