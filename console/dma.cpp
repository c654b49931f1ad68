/*
 * Moves bytes between the A bus and the B bus for eight channels, as general DMA or as HDMA.
 * dma_startDma arms the channels; general DMA then advances through dma_cycle or dma_doDma, lowest
 * channel first, with dmaDebt forcing idle steps between bytes. HDMA needs a loaded table before
 * dma_doHdma can send a line: dma_initHdma loads the enabled channels, and the pending mask covers
 * those enabled later. Both kinds send A-to-B bytes through transfer_a_to_b, so S-DD1 data is
 * substituted in one place.
 */
#include "console/dma.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "console/cart.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "coprocessors/sdd1.h"
#include "host/base/dorvak_log.h"
#include "host/base/saveload_stream.h"

static_assert(std::endian::native == std::endian::little, "save blocks are little-endian");

Dma* g_dma = nullptr;

const uint8_t kDmaTransferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
// General DMA walks all four entries with offIndex, so shorter patterns are repeated to fill the
// row. From bAdr $18, mode 1 writes $18, $19, $18, $19 and mode 3 writes $18, $18, $19, $19. HDMA
// stops after kDmaTransferLength entries.
const uint8_t kDmaBAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                       {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};
// Only the HDMA time estimate reads this one.
static const uint8_t kBytesPerUnit[8] = {1, 2, 2, 4, 4, 4, 2, 4};

namespace {

DmaVramNotifyFn g_vram_notify_hook = nullptr;

bool dma_debug_on() {
  static const bool on = [] {
    const char* e = std::getenv("CORVANE_DMA_DEBUG");
    return e != nullptr;
  }();
  return on;
}

// One counter per trace kind, each with its own limit per process.
struct TraceBudget {
  int used;
  int limit;
  bool take() {
    if (!dma_debug_on() || used >= limit) return false;
    ++used;
    return true;
  }
};
TraceBudget s_trace_alo{0, 40}, s_trace_ahi{0, 40}, s_trace_bank{0, 40};
TraceBudget s_trace_ch{0, 50}, s_trace_sdd1{0, 30}, s_trace_cgram{0, 30};
int s_trace_sdd1_arm = 0;
bool s_offmap_reported = false;

Sdd1* sdd1_of(const Dma* dma) {
  if (!dma->snes || !dma->snes->cart) return nullptr;
  Cart* cart = dma->snes->cart;
  return cart->type == static_cast<uint8_t>(CartType::Sdd1) ? cart->sdd1 : nullptr;
}

int cart_type_of(const Dma* dma) {
  return (dma->snes && dma->snes->cart) ? dma->snes->cart->type : 0;
}

// Moves one byte from the A bus to the B bus; an armed S-DD1 channel supplies the byte.
void transfer_a_to_b(Dma* dma, int ch, uint8_t bank, uint16_t adr, uint8_t b_adr) {
  Snes* snes = dma->snes;
  Sdd1* sdd1 = sdd1_of(dma);
  // While the chip has this channel armed, bank and adr play no part: the chip is given only the
  // channel number and supplies its own next byte.
  if (sdd1 && ch < 8 && sdd1_dma_active(sdd1, ch)) {
    uint8_t v = sdd1_dma_get_byte(sdd1, ch);
    if (s_trace_sdd1.take())
      DorvakLogPrint(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", ch, b_adr, v);
    snes_writeBBus(snes, b_adr, v);
    return;
  }
  uint32_t full = static_cast<uint32_t>(bank) << 16 | adr;
  uint8_t v = snes_read(snes, full);
  if ((b_adr == 0x21 || b_adr == 0x22) && s_trace_cgram.take())
    DorvakLogPrint(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", ch, b_adr,
                   v, bank, adr, full);
  snes_writeBBus(snes, b_adr, v);
}

// Descriptor load: line counter, then (indirect) the data address.
void hdma_load_descriptor(Dma* dma, DmaChannel& c) {
  Snes* snes = dma->snes;
  uint8_t n = snes_read(snes, static_cast<uint32_t>(c.aBank) << 16 | c.tableAdr);
  c.tableAdr = static_cast<uint16_t>(c.tableAdr + 1);
  c.repCount = n;
  c.terminated = n == 0;
  // The two address bytes are read only when the count is not zero. They land in size, which
  // serves as the data address in indirect HDMA and as the byte count in general DMA.
  if (c.indirect && n != 0) {
    uint8_t lo = snes_read(snes, static_cast<uint32_t>(c.aBank) << 16 | c.tableAdr);
    c.tableAdr = static_cast<uint16_t>(c.tableAdr + 1);
    uint8_t hi = snes_read(snes, static_cast<uint32_t>(c.aBank) << 16 | c.tableAdr);
    c.tableAdr = static_cast<uint16_t>(c.tableAdr + 1);
    c.size = static_cast<uint16_t>(hi << 8 | lo);
  }
  c.doTransfer = !c.terminated;
}

// Rewinds the table to aAdr, which stays unchanged so that a later restart finds the same
// beginning. Clearing the pending bit keeps dma_doHdma from loading the table a second time.
void hdma_restart_table(Dma* dma, int n) {
  DmaChannel& c = dma->channel[n];
  dma->hdmaPendingInit &= static_cast<uint8_t>(~(1u << n));
  c.tableAdr = c.aAdr;
  hdma_load_descriptor(dma, c);
  c.offIndex = 0;
}

// Sends one unit of 1 to 4 bytes and leaves the source address just past it. In a direct table
// that is where the next data or descriptor begins; in an indirect one only size advances. The
// mode must be 0 to 7 here, because it indexes the tables unmasked.
void hdma_transfer_unit(Dma* dma, int n) {
  DmaChannel& c = dma->channel[n];
  for (int j = 0; j < kDmaTransferLength[c.mode]; ++j) {
    uint8_t b = static_cast<uint8_t>(c.bAdr + kDmaBAdrOffsets[c.mode][j]);
    if (c.indirect) {
      transfer_a_to_b(dma, n, c.indBank, c.size, b);
      c.size = static_cast<uint16_t>(c.size + 1);
    } else {
      transfer_a_to_b(dma, n, c.aBank, c.tableAdr, b);
      c.tableAdr = static_cast<uint16_t>(c.tableAdr + 1);
    }
  }
}

// The most the machine ever owes: a start's 16 on top of a channel's last byte (14).
constexpr uint32_t kDmaDebtMax = 16 + 14;

// One general-DMA step shared by dma_cycle and dma_doDma; 0 when nothing was pending.
int dma_step(Dma* dma) {
  // Each call pays off 2 of the debt before another byte may move. The 16 of a start gives eight
  // idle steps, and the 6 of an ordinary byte gives three.
  if (dma->dmaDebt) {
    dma->dmaDebt = dma->dmaDebt >= 2 ? dma->dmaDebt - 2 : 0;
    return 1;
  }
  int n = 0;
  while (n < 8 && !dma->channel[n].dmaActive) ++n;
  if (n == 8) {
    // Busy drops here, once no channel is active and the debt is paid, and not with the last byte.
    dma->dmaBusy = 0;
    return 0;
  }
  DmaChannel& c = dma->channel[n];
  uint8_t b = static_cast<uint8_t>(c.bAdr + kDmaBAdrOffsets[c.mode & 7][c.offIndex & 3]);
  c.offIndex = (c.offIndex + 1) & 3;
  if (c.fromB) {
    uint8_t v = snes_readBBus(dma->snes, b);
    snes_write(dma->snes, static_cast<uint32_t>(c.aBank) << 16 | c.aAdr, v);
  } else {
    transfer_a_to_b(dma, n, c.aBank, c.aAdr, b);
  }
  uint32_t debt_before = dma->dmaDebt;
  dma->dmaDebt += 6;
  // fixed wins over decrement. Only the 16-bit address moves, so $FFFF steps to $0000 in the same
  // bank.
  if (!c.fixed) c.aAdr = static_cast<uint16_t>(c.decrement ? c.aAdr - 1 : c.aAdr + 1);
  // The test for zero comes after the decrement, so a size of 0 wraps to $FFFF and moves 65536
  // bytes.
  c.size = static_cast<uint16_t>(c.size - 1);
  if (c.size == 0) {
    // Rewinding the pattern lets the next start begin at its first offset. The last byte is
    // charged 14 in place of 6, which makes seven idle steps.
    c.offIndex = 0;
    c.dmaActive = 0;
    dma->dmaDebt = debt_before + 14;
  }
  return 1;
}

}  // namespace

// The block starts zeroed, not with the register values dma_reset sets. The Snes pointer is
// borrowed: dma_free releases only the Dma block.
Dma* dma_init(Snes* snes) {
  Dma* dma = static_cast<Dma*>(std::calloc(1, sizeof(Dma)));
  if (!dma) return nullptr;
  dma->snes = snes;
  return dma;
}

void dma_free(Dma* dma) { std::free(dma); }

void dma_reset(Dma* dma) {
  if (!dma) return;
  for (DmaChannel& c : dma->channel) {
    c = DmaChannel{};
    c.bAdr = c.aBank = c.indBank = c.repCount = c.spareByte = 0xFF;
    c.aAdr = c.size = c.tableAdr = 0xFFFF;
    c.mode = 7;
    c.fixed = c.decrement = c.indirect = c.fromB = c.spareBit = 1;
  }
  dma->hdmaPendingInit = 0;
  dma->dmaDebt = 0;
  dma->dmaBusy = 0;
}

// Order and widths are the save format: 8 channels of 26 bytes, then 2 + 4 + 1 + 7, give the 222
// of kDmaSaveSize. hdmaPendingInit is not in the block; it has to be carried through its own get
// and set functions.
void dma_saveload(Dma* dma, SaveLoadStream* s) {
  if (!dma || !s) return;
  // Field by field with zeroed reserved bytes, so equal state always gives equal bytes.
  auto reserved = [s](size_t n) {
    uint8_t zero[8] = {};
    saveload_transfer(s, zero, n);
  };
  for (DmaChannel& c : dma->channel) {
    saveload_value(s, c.bAdr);
    reserved(1);
    saveload_value(s, c.aAdr);
    saveload_value(s, c.aBank);
    reserved(1);
    saveload_value(s, c.size);
    saveload_value(s, c.indBank);
    reserved(1);
    saveload_value(s, c.tableAdr);
    saveload_value(s, c.repCount);
    saveload_value(s, c.spareByte);
    saveload_value(s, c.dmaActive);
    saveload_value(s, c.hdmaActive);
    saveload_value(s, c.mode);
    saveload_value(s, c.fixed);
    saveload_value(s, c.decrement);
    saveload_value(s, c.indirect);
    saveload_value(s, c.fromB);
    saveload_value(s, c.spareBit);
    saveload_value(s, c.doTransfer);
    saveload_value(s, c.terminated);
    saveload_value(s, c.offIndex);
    reserved(1);
  }
  reserved(2);
  saveload_value(s, dma->dmaDebt);
  saveload_value(s, dma->dmaBusy);
  reserved(7);
  // A loaded block comes from a file: a debt the machine cannot owe would make the next general
  // DMA spin through billions of empty steps. (A live debt never exceeds the bound.)
  if (dma->dmaDebt > kDmaDebtMax) dma->dmaDebt = kDmaDebtMax;
  for (DmaChannel& c : dma->channel) {
    // A loaded mode beyond 7 would index past the unit tables.
    c.mode &= 7;
    c.reserved1 = c.reserved5 = c.reserved9 = c.reserved25 = 0;
  }
}

// Address bits 4 to 6 pick the channel and the low four bits the register, so $4312 is the low
// byte of aAdr on channel 1. Registers C to E read as 0.
uint8_t dma_read(Dma* dma, uint16_t adr) {
  if (!dma) return 0;
  const DmaChannel& c = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      return static_cast<uint8_t>(c.mode | c.fixed << 3 | c.decrement << 4 | c.spareBit << 5 | c.indirect << 6 |
                                  c.fromB << 7);
    case 0x1: return c.bAdr;
    case 0x2: return static_cast<uint8_t>(c.aAdr);
    case 0x3: return static_cast<uint8_t>(c.aAdr >> 8);
    case 0x4: return c.aBank;
    case 0x5: return static_cast<uint8_t>(c.size);
    case 0x6: return static_cast<uint8_t>(c.size >> 8);
    case 0x7: return c.indBank;
    case 0x8: return static_cast<uint8_t>(c.tableAdr);
    case 0x9: return static_cast<uint8_t>(c.tableAdr >> 8);
    case 0xA: return c.repCount;
    case 0xB:
    case 0xF: return c.spareByte;
    default: return 0;
  }
}

void dma_write(Dma* dma, uint16_t adr, uint8_t val) {
  if (!dma) return;
  int ch = (adr >> 4) & 7;
  DmaChannel& c = dma->channel[ch];
  int reg = adr & 0xF;
  switch (reg) {
    case 0x0:
      c.mode = val & 7;
      c.fixed = (val >> 3) & 1;
      c.decrement = (val >> 4) & 1;
      c.spareBit = (val >> 5) & 1;
      c.indirect = (val >> 6) & 1;
      c.fromB = val >> 7;
      break;
    case 0x1: c.bAdr = val; break;
    case 0x2:
      c.aAdr = static_cast<uint16_t>((c.aAdr & 0xFF00) | val);
      if (s_trace_alo.take())
        DorvakLogPrint(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg, val, c.aAdr);
      break;
    case 0x3:
      c.aAdr = static_cast<uint16_t>((c.aAdr & 0x00FF) | val << 8);
      if (s_trace_ahi.take())
        DorvakLogPrint(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg, val, c.aAdr);
      break;
    case 0x4: {
      uint8_t old = c.aBank;
      c.aBank = val;
      if (s_trace_bank.take())
        DorvakLogPrint(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg, val,
                       old, val, c.aAdr);
      break;
    }
    case 0x5: c.size = static_cast<uint16_t>((c.size & 0xFF00) | val); break;
    case 0x6: c.size = static_cast<uint16_t>((c.size & 0x00FF) | val << 8); break;
    case 0x7: c.indBank = val; break;
    case 0x8: c.tableAdr = static_cast<uint16_t>((c.tableAdr & 0xFF00) | val); break;
    case 0x9: c.tableAdr = static_cast<uint16_t>((c.tableAdr & 0x00FF) | val << 8); break;
    case 0xA: c.repCount = val; break;
    case 0xB:
    case 0xF: c.spareByte = val; break;
    default: break;
  }
}

void dma_startDma(Dma* dma, uint8_t val, bool hdma) {
  if (!dma) return;
  if (hdma) {
    for (int n = 0; n < 8; ++n) {
      DmaChannel& c = dma->channel[n];
      uint8_t bit = static_cast<uint8_t>(1u << n);
      bool on = (val & bit) != 0;
      // Only a channel going from off to on is marked. With channel 0 running, a write of $03
      // marks channel 1 and lets channel 0 keep its place in its table.
      if (on && !c.hdmaActive) dma->hdmaPendingInit |= bit;
      if (!on) dma->hdmaPendingInit &= static_cast<uint8_t>(~bit);
      c.hdmaActive = on;
    }
    return;
  }
  int cart_type = cart_type_of(dma);
  // Printed at most once per process, whether or not tracing is on. The transfer still starts.
  if (!s_offmap_reported) {
    for (int n = 0; n < 8; ++n) {
      const DmaChannel& c = dma->channel[n];
      if (!(val & (1u << n))) continue;
      if (dma_source_is_offmap(cart_type, c.fromB, c.aBank, c.aAdr)) {
        s_offmap_reported = true;
        uint32_t count = c.size ? c.size : 0x10000u;
        DorvakLogPrint(stderr,
                       "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to "
                       "$21%02X)\n",
                       n, c.aBank, c.aAdr, count, c.bAdr);
        break;
      }
    }
  }
  for (int n = 0; n < 8; ++n) dma->channel[n].dmaActive = (val >> n) & 1;
  dma->dmaBusy = val != 0;
  if (val) dma->dmaDebt += 16;

  if (Sdd1* sdd1 = sdd1_of(dma)) {
    for (int n = 0; n < 8; ++n) {
      const DmaChannel& c = dma->channel[n];
      if (!(val & (1u << n))) continue;
      if (dma_debug_on() && s_trace_sdd1_arm < 20) {
        ++s_trace_sdd1_arm;
        DorvakLogPrint(stderr,
                       "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n", n,
                       c.mode, c.bAdr, c.aBank, c.aAdr, c.size, sdd1_read(sdd1, 0x4800), sdd1_read(sdd1, 0x4801));
      }
    }
    // The chip has to be armed before the first dma_step, because transfer_a_to_b asks it for each
    // byte. Only A-to-B channels with a source bank of $C0 or higher are armed here.
    for (int n = 0; n < 8; ++n) {
      const DmaChannel& c = dma->channel[n];
      if ((val & (1u << n)) && !c.fromB && c.aBank >= 0xC0)
        sdd1_dma_init(sdd1, n, static_cast<uint32_t>(c.aBank) << 16 | c.aAdr, c.size);
    }
  }

  // Read once, before any byte moves, so with several channels the hook gets the same VRAM address
  // for each. It also gets size unconverted, where 0 means 65536.
  uint16_t vmadd = (dma->snes && dma->snes->ppu) ? dma->snes->ppu->vramPointer : 0;
  for (int n = 0; n < 8; ++n) {
    const DmaChannel& c = dma->channel[n];
    if (!(val & (1u << n))) continue;
    if ((c.bAdr == 0x18 || c.bAdr == 0x19) && g_vram_notify_hook) g_vram_notify_hook(c.aBank, c.aAdr, vmadd, c.size);
    if ((c.bAdr == 0x18 || c.bAdr == 0x19 || c.bAdr == 0x21 || c.bAdr == 0x22) && s_trace_ch.take())
      DorvakLogPrint(stderr,
                     "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                     n, c.mode, c.bAdr, c.aBank, c.aAdr, c.size, vmadd, c.fixed, c.decrement, c.fromB);
  }
}

// Reports whether DMA was busy on entry, so the step that finds nothing left and clears dmaBusy
// still returns true. dma_doDma returns 0 for that step.
bool dma_cycle(Dma* dma) {
  if (!dma || !dma->dmaBusy) return false;
  dma_step(dma);
  return true;
}

int dma_doDma(Dma* dma) {
  if (!dma) return 0;
  return dma_step(dma);
}

void dma_initHdma(Dma* dma) {
  if (!dma) return;
  for (int n = 0; n < 8; ++n)
    if (dma->channel[n].hdmaActive) hdma_restart_table(dma, n);
}

void dma_doHdma(Dma* dma) {
  if (!dma) return;
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channel[n];
    if (!c.hdmaActive) continue;
    if (dma->hdmaPendingInit & (1u << n)) {
      // A channel enabled mid-frame only loads its table on this line.
      hdma_restart_table(dma, n);
      continue;
    }
    if (c.terminated) continue;
    if (c.doTransfer) hdma_transfer_unit(dma, n);
    // The count drops after the transfer, and bit 7 of the result decides about the next line. A
    // count of $03 sends on the first of three lines, $83 on all three. $80 becomes $7F, so it
    // sends once and then waits 127 more lines.
    c.repCount = static_cast<uint8_t>(c.repCount - 1);
    c.doTransfer = c.repCount >> 7;
    if ((c.repCount & 0x7F) == 0) hdma_load_descriptor(dma, c);
  }
}

uint8_t dma_hdma_pending_init_get(const Dma* dma) { return dma ? dma->hdmaPendingInit : 0; }

void dma_hdma_pending_init_set(Dma* dma, uint8_t mask) {
  if (dma) dma->hdmaPendingInit = mask;
}

void dma_set_vram_notify_hook(DmaVramNotifyFn fn) { g_vram_notify_hook = fn; }

// Sends the current unit of each loaded channel, then restores the channel. The B-bus writes stay,
// but dma_doHdma will send the same unit again. Load the tables first, since doTransfer is set
// there.
void dma_primeHdmaFirstLine(Dma* dma) {
  if (!dma) return;
  for (int n = 0; n < 8; ++n) {
    DmaChannel& c = dma->channel[n];
    if (!c.hdmaActive || c.terminated || !c.doTransfer) continue;
    DmaChannel saved = c;
    hdma_transfer_unit(dma, n);
    c = saved;
    c.terminated = 0;
  }
}

// Charges each enabled channel a full unit on 224 lines, whatever its table holds. One direct mode
// 1 channel costs 8 * 2 + 8 = 24 a line, so 4160 + 224 * 24 = 9536; indirect adds 16 a line and
// gives 13120.
uint32_t dma_hdmaMasterEstimate(const Dma* dma) {
  if (!dma) return 0;
  uint32_t sum = 0;
  bool any = false;
  for (const DmaChannel& c : dma->channel) {
    if (!c.hdmaActive) continue;
    any = true;
    sum += 8u * kBytesPerUnit[c.mode & 7] + 8u + (c.indirect ? 16u : 0u);
  }
  return any ? 4160u + 224u * sum : 0u;
}

// For cartridge types 1 and 5, $80:7FFF is flagged while $80:8000 and $7F:7FFF are not.
bool dma_source_is_offmap(int cart_type, bool from_b, uint8_t bank, uint16_t adr) {
  return (cart_type == 1 || cart_type == 5) && !from_b && bank >= 0x80 && adr < 0x8000;
}
