/*
 * Draws a frame from the recorded raster writes while eight software walkers feed HDMA table data
 * to the PPU. Each line first applies its recorded writes, then arms walkers for newly enabled
 * channels, runs one transfer step per enabled channel, and finally draws, so the line shows those
 * values. A walker holds raw host pointers into work RAM or the ROM image, and a null table
 * pointer means it is idle.
 */
#include "runtime/hdma_walker.h"

#include <cstdint>

#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_hw.h"

namespace {

// The walker only ever reads from work RAM or the ROM image; anything else (a fallback pointer
// run past the end of the image, say) stops the channel instead of reading stray memory.
bool readable(const uint8_t* p) {
  // Integers are compared because ordering pointers into unrelated arrays has no defined result.
  auto at = reinterpret_cast<uintptr_t>(p);
  auto ram = reinterpret_cast<uintptr_t>(g_ram);
  if (at >= ram && at < ram + kWorkRamSize) return true;
  Cart* c = g_snes ? g_snes->cart : nullptr;
  if (c && c->rom && c->romSize) {
    auto rom = reinterpret_cast<uintptr_t>(c->rom);
    if (at >= rom && at < rom + c->romSize) return true;
  }
  return false;
}

const uint8_t* decode(uint8_t bank, uint16_t address) {
  // The two work RAM banks form one linear block: $7F:1234 gives offset 0x11234.
  if (bank == 0x7E || bank == 0x7F) return &g_ram[(bank & 1u) << 16 | address];
  // Banks $00-$3F and $80-$BF mirror the first 8 KB of work RAM at $0000-$1FFF.
  if (!(bank & 0x40) && address < 0x2000) return &g_ram[address];
  return RomPtr(static_cast<uint32_t>(bank) << 16 | address);
}

void go_idle(SimpleHdma* w) {
  w->table = nullptr;
  w->indirect = nullptr;
}

// One transfer unit to the PPU; false when a source byte lay outside readable memory.
bool transfer_unit(SimpleHdma* w) {
  uint8_t mode = w->unit_flags & 7;
  bool indirect = w->unit_flags & 0x40;
  for (int j = 0; j < kDmaTransferLength[mode]; ++j) {
    // A reference to the walker's own pointer, so reading a byte also advances it for the next
    // unit or line.
    const uint8_t*& src = indirect ? w->indirect : w->table;
    if (!readable(src)) return false;
    uint8_t v = *src++;
    if (g_ppu) ppu_write(g_ppu, static_cast<uint8_t>(w->b_reg + kDmaBAdrOffsets[mode][j]), v);
  }
  return true;
}

}  // namespace

void SimpleHdma_Init(SimpleHdma* walker, int channel) {
  if (!walker) return;
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
  *walker = SimpleHdma{};
  if (!g_dma || channel < 0 || channel > 7) return;
  const DmaChannel& ch = g_dma->channel[channel];
  if (!ch.hdmaActive) return;
  walker->table = decode(ch.aBank, ch.aAdr);
  walker->rep_count = 0;
  walker->unit_flags = static_cast<uint8_t>((ch.indirect ? 0x40 : 0) | (ch.mode & 7));
  walker->b_reg = ch.bAdr;
  walker->ind_bank = ch.indBank;
}

void SimpleHdma_DoLine(SimpleHdma* walker) {
  if (!walker || !walker->table) return;
  // The low seven bits count the lines left in the entry. A count of 0x03 transfers once and then
  // waits two lines; 0x83 transfers on three lines, going 0x82, 0x81, 0x80. Either way the next
  // line reads a new entry.
  if (walker->rep_count & 0x7F) {
    if (!(walker->rep_count & 0x80)) {
      --walker->rep_count;
      return;
    }
  } else {
    if (!readable(walker->table)) return go_idle(walker);
    walker->rep_count = *walker->table++;
    if (walker->rep_count == 0) return go_idle(walker);
    if (walker->unit_flags & 0x40) {
      if (!readable(walker->table) || !readable(walker->table + 1)) return go_idle(walker);
      uint16_t address = static_cast<uint16_t>(walker->table[0] | walker->table[1] << 8);
      walker->table += 2;
      walker->indirect = decode(walker->ind_bank, address);
    }
  }
  if (!transfer_unit(walker)) go_idle(walker);
  --walker->rep_count;
}

void SimpleHdma_DrawFrame(void (*line_begin)(int line), void (*line_end)()) {
  uint8_t enabled = ppu_rasterInitialHdmaen();
  dma_startDma(g_dma, enabled, true);
  SimpleHdma walkers[8];
  for (int c = 0; c < 8; ++c) SimpleHdma_Init(&walkers[c], c);
  ppu_rasterRenderBegin(g_ppu);
  for (int line = 0; line <= 224; ++line) {
    ppu_rasterApplyLine(g_ppu, line);
    uint8_t now = 0;
    if (ppu_rasterTakeHdmaen(&now)) {
      // Only channels that were off are armed again; a running one keeps its table position.
      const uint8_t newly = static_cast<uint8_t>(now & ~enabled);
      dma_startDma(g_dma, now, true);
      for (int c = 0; c < 8; ++c)
        if ((newly >> c) & 1) SimpleHdma_Init(&walkers[c], c);
      enabled = now;
    }
    if (line >= 1)
      for (int c = 0; c < 8; ++c)
        if ((enabled >> c) & 1) SimpleHdma_DoLine(&walkers[c]);
    if (line_begin) line_begin(line);
    ppu_runLine(g_ppu, line);
    if (line_end) line_end();
  }
}
