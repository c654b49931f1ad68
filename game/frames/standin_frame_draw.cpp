/*
 * Renders the recorded frame line by line while eight HDMA walkers follow the recorded enable mask
 * as it changes.
 */
#include "game/frames/standin_frame_draw.h"

#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_raster.h"
#include "runtime/hdma_walker.h"

void test_draw_ppu_frame() {
  if (!g_ppu) return;
  uint8_t enabled = ppu_rasterInitialHdmaen();
  dma_startDma(g_dma, enabled, true);
  SimpleHdma walkers[8];
  for (int c = 0; c < 8; ++c) SimpleHdma_Init(&walkers[c], c);
  ppu_rasterRenderBegin(g_ppu);
  for (int line = 0; line <= 224; ++line) {
    ppu_rasterApplyLine(g_ppu, line);
    uint8_t now = 0;
    if (ppu_rasterTakeHdmaen(&now)) {
      // Only channels just switched on restart their tables: going from 0x03 to 0x06 gives 0x04,
      // so channel 2 starts over and channel 1 keeps its place.
      const uint8_t newly = static_cast<uint8_t>(now & ~enabled);
      dma_startDma(g_dma, now, true);
      for (int c = 0; c < 8; ++c)
        if ((newly >> c) & 1) SimpleHdma_Init(&walkers[c], c);
      enabled = now;
    }
    if (line >= 1)
      for (int c = 0; c < 8; ++c)
        if ((enabled >> c) & 1) SimpleHdma_DoLine(&walkers[c]);
    ppu_runLine(g_ppu, line);
  }
}
