/*
 * Draws through SimpleHdma_DrawFrame, or does nothing while no PPU exists.
 */
#include "testgame/frame_draw.h"

#include "console/ppu/ppu.h"
#include "runtime/hdma_walker.h"

void test_draw_ppu_frame() {
  if (!g_ppu) return;
  SimpleHdma_DrawFrame(nullptr, nullptr);
}
