/*
 * Decodes a 24-bit address into work RAM, the B bus, the joypad ports, the CPU registers, the DMA
 * channels or the cartridge, and hands the access to the unit that owns it. snes_read and
 * snes_write make the first split by bank and offset, then the BBus and Reg pairs finish it by
 * register number. Work RAM writes from the main bus and from the $2180 port meet in wram_store,
 * so the debug hook sees both. A write to $420B runs a whole general DMA before it returns. The
 * master counter pointer and the trace counters are file-wide, not per machine.
 */
#include "console/snes_bus.h"

#include <cstdio>
#include <cstdlib>

#include "console/apu/audio_unit.h"
#include "console/cart.h"
#include "host/base/dorvak_log.h"
#include "console/dma.h"
#include "console/game_hooks.h"
#include "console/joypad.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "coprocessors/sdd1.h"
#include "host/base/host_services.h"

uint8_t g_corvane_last_hdmaen = 0;

namespace {

// Borrowed: the counter must stay alive while registered, because start_general_dma writes through
// it.
uint64_t* s_cpu_master_counter = nullptr;
int s_trace_4200 = 0;
int s_trace_420b = 0;

// The environment is read once, on the first call, so a later change has no effect. Unset, empty
// or starting with 0 means off.
bool reg_trace_on() {
  static const bool on = [] {
    const char* e = std::getenv("CORVANE_REG_TRACE");
    return e && e[0] != '\0' && e[0] != '0';
  }();
  return on;
}

// The old byte is fetched before the store because the hook is given both values. The mask lets
// callers pass a full address: $7F0010 becomes offset $10010.
void wram_store(Snes* snes, uint32_t offset, uint8_t val) {
  if (!snes->ram) return;
  offset &= 0x1FFFF;
  uint8_t old = snes->ram[offset];
  snes->ram[offset] = val;
  debug_on_wram_write_byte(offset, old, val);
}

uint8_t cart_byte(Snes* snes, uint8_t bank, uint16_t off) {
  return snes->cart ? cart_read(snes->cart, bank, off) : 0;
}

// A size of 0 means the full 65,536 bytes, so the cost has to be worked out from this and not from
// the raw field.
uint32_t dma_count(const DmaChannel& c) { return c.size ? c.size : 0x10000u; }

// General DMA runs to completion inside the MDMAEN write; its time is charged first, so
// the beam passes every HDMA, auto-joypad or IRQ point of the transfer before bytes move.
void start_general_dma(Snes* snes, uint8_t val) {
  Dma* dma = snes->dma;
  if (val && reg_trace_on() && s_trace_420b < 30) {
    ++s_trace_420b;
    for (int n = 0; n < 8 && dma; ++n) {
      if (!(val & (1u << n))) continue;
      const DmaChannel& c = dma->channel[n];
      DorvakLogPrint(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", n, c.bAdr, c.aBank, c.aAdr,
                     c.size);
    }
  }
  // In master clocks: 12 to start, then for each selected channel 8 plus 8 per byte. One channel
  // of $100 bytes costs 12 + 8 * 257 = 2068.
  uint64_t cost = 12;
  for (int n = 0; n < 8 && dma; ++n) {
    if (!(val & (1u << n))) continue;
    const DmaChannel& c = dma->channel[n];
    ppudma_record_dma(n, c.fromB, c.aBank, c.aAdr, c.bAdr, dma_count(c));
    cost += 8ull * (dma_count(c) + 1);
  }
  uint64_t target;
  if (s_cpu_master_counter) {
    *s_cpu_master_counter += cost;
    target = *s_cpu_master_counter;
  } else {
    target = snes->masterClock + cost;
  }
  snes_sync_master_clock(snes, target);
  if (!dma) return;
  // The last argument picks the mode: false here for general DMA, true in the $420C write for
  // HDMA.
  dma_startDma(dma, val, false);
  while (dma_cycle(dma)) {
  }
}

}  // namespace

void snes_bus_set_cpu_master_counter(uint64_t* counter) { s_cpu_master_counter = counter; }

// The order of the tests matters. Banks $7E and $7F also have bit 6 set, so they must be taken
// before the 0x40 test sends the other such banks to the cartridge. Only banks $00-$3F and $80-$BF
// reach the register ranges.
uint8_t snes_read(Snes* snes, uint32_t adr) {
  if (!snes) return 0;
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t off = static_cast<uint16_t>(adr);
  if (bank == 0x7E || bank == 0x7F) return snes->ram ? snes->ram[adr & 0x1FFFF] : 0;
  if (bank & 0x40) return cart_byte(snes, bank, off);
  if (off < 0x2000) return snes->ram ? snes->ram[off] : 0;
  if (off >= 0x2100 && off < 0x2200) return snes_readBBus(snes, static_cast<uint8_t>(off));
  if (off == 0x4016 || off == 0x4017) return joypad_read_port(snes, off & 1);
  if (off >= 0x4200 && off < 0x4220) return snes_readReg(snes, off);
  if (off >= 0x4300 && off < 0x4380) return dma_read(snes->dma, off);
  return cart_byte(snes, bank, off);
}

void snes_write(Snes* snes, uint32_t adr, uint8_t val) {
  if (!snes) return;
  uint8_t bank = static_cast<uint8_t>(adr >> 16);
  uint16_t off = static_cast<uint16_t>(adr);
  if (bank == 0x7E || bank == 0x7F) {
    wram_store(snes, adr, val);
  } else if (!(bank & 0x40)) {
    if (off < 0x2000) {
      wram_store(snes, off, val);
    } else if (off >= 0x2100 && off < 0x2200) {
      snes_writeBBus(snes, static_cast<uint8_t>(off), val);
    } else if ((off >= 0x4200 && off < 0x4220) || off == 0x4016) {
      // $4016 is the one register outside $4200-$421F that goes this way; a write to $4017 reaches
      // only the cartridge.
      snes_writeReg(snes, off, val);
    } else if (off >= 0x4300 && off < 0x4380) {
      dma_write(snes->dma, off, val);
      Cart* cart = snes->cart;
      if (cart && cart->type == static_cast<uint8_t>(CartType::Sdd1) && cart->sdd1)
        sdd1_dma_channel_write(cart->sdd1, off, val);
    }
  }
  // The cartridge is shown every write, even one that RAM or a register has already taken, so
  // cart_write has to cope with addresses that are not its own.
  if (snes->cart) cart_write(snes->cart, bank, off, val);
}

uint8_t snes_readBBus(Snes* snes, uint8_t adr) {
  if (!snes) return 0;
  if (adr < 0x40) return ppu_read(snes->ppu, adr);
  if (adr < 0x80) {
    int port = adr & 3;
    // The lock covers the catch-up, the port read and the observers as one step. Without the
    // catch-up first, the CPU could see a port value from before its own point in time.
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    uint8_t v = snes->apu ? snes->apu->outPorts[port] : 0;
    // The observers may replace the value, so the trace after them logs what the CPU really gets.
    v = rtl_apu_port_observers_read(static_cast<uint16_t>(0x2100 | adr), v);
    audio_trace_on_cpu_port_read(port, v);
    RtlApuUnlock();
    return v;
  }
  if (adr == 0x80) {
    uint8_t v = snes->ram ? snes->ram[snes->wramPortAddress & 0x1FFFF] : 0;
    // The port address moves on after each access, even with no RAM present, and wraps from $1FFFF
    // to 0.
    snes->wramPortAddress = (snes->wramPortAddress + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val) {
  if (!snes) return;
  if (adr < 0x40) {
    ppu_write(snes->ppu, adr, val);
  } else if (adr < 0x80) {
    RtlApuWrite(static_cast<uint16_t>(0x2100 | adr), val);
  } else if (adr == 0x80) {
    wram_store(snes, snes->wramPortAddress, val);
    snes->wramPortAddress = (snes->wramPortAddress + 1) & 0x1FFFF;
  } else if (adr == 0x81) {
    // Each of the three address registers replaces only its own bits. From $1ABCD, writing $12 to
    // $2181 gives $1AB12, and $34 to $2182 then gives $13412.
    snes->wramPortAddress = (snes->wramPortAddress & 0x1FF00) | val;
  } else if (adr == 0x82) {
    snes->wramPortAddress = (snes->wramPortAddress & 0x100FF) | static_cast<uint32_t>(val) << 8;
  } else if (adr == 0x83) {
    snes->wramPortAddress = (snes->wramPortAddress & 0x0FFFF) | static_cast<uint32_t>(val & 1) << 16;
  }
}

uint8_t snes_readReg(Snes* snes, uint16_t adr) {
  if (!snes) return 0;
  switch (adr) {
    case 0x4016:
    case 0x4017: return joypad_read_port(snes, adr & 1);
    case 0x4210: {
      // Reading acknowledges the NMI: with inNmi at 1 the first read gives $82 and the next $02.
      // $4211 does the same for the IRQ flag.
      uint8_t v = static_cast<uint8_t>(snes->inNmi << 7 | 2);
      snes->inNmi = 0;
      return v;
    }
    case 0x4211: {
      uint8_t v = static_cast<uint8_t>(snes->inIrq << 7);
      snes->inIrq = 0;
      return v;
    }
    case 0x4212:
      return static_cast<uint8_t>(((snes->inVblank || snes->vPos > 224) ? 0x80 : 0) | (snes->hPos > 1023 ? 0x40 : 0) |
                                  (snes->autoJoyTimer ? 0x01 : 0));
    case 0x4213: return joypad_read_iobit();
    case 0x4214: return static_cast<uint8_t>(snes->divideResult);
    case 0x4215: return static_cast<uint8_t>(snes->divideResult >> 8);
    // The product and the division remainder share this field, so it shows whichever of $4203 or
    // $4206 was written last.
    case 0x4216: return static_cast<uint8_t>(snes->multiplyResult);
    case 0x4217: return static_cast<uint8_t>(snes->multiplyResult >> 8);
    default:
      if (adr >= 0x4218 && adr <= 0x421F) return joypad_auto_read_reg_addr(snes, adr);
      return 0;
  }
}

void snes_writeReg(Snes* snes, uint16_t adr, uint8_t val) {
  if (!snes) return;
  switch (adr) {
    case 0x4016: joypad_write_strobe(snes, val); break;
    case 0x4200:
      snes->autoJoyEnabled = val & 1;
      // Switching auto-read off also ends one in progress, so bit 0 of $4212 drops at once.
      if (!snes->autoJoyEnabled) snes->autoJoyTimer = 0;
      snes->hIrqEnabled = (val >> 4) & 1;
      snes->vIrqEnabled = (val >> 5) & 1;
      if (reg_trace_on() && s_trace_4200 < 20) {
        ++s_trace_4200;
        DorvakLogPrint(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", val, (val >> 7) & 1,
                       (val >> 4) & 1, (val >> 5) & 1, val & 1);
      }
      snes->nmiEnabled = val >> 7;
      // With both timer sources off, an IRQ already raised is withdrawn too.
      if (!snes->hIrqEnabled && !snes->vIrqEnabled) snes->inIrq = 0;
      break;
    case 0x4201:
      // Bit 7 falling latches the beam counters, as a read of $2137 does.
      if (snes->ppuLatch == 1 && !(val & 0x80)) ppu_read(snes->ppu, 0x37);
      // Stored after the test above, which needs the old level; the other way round no falling
      // edge would be seen.
      snes->ppuLatch = val >> 7;
      joypad_write_iobit(snes, val);
      break;
    case 0x4202: snes->multiplyA = val; break;
    case 0x4203: snes->multiplyResult = static_cast<uint16_t>(snes->multiplyA * val); break;
    case 0x4204: snes->divideA = static_cast<uint16_t>((snes->divideA & 0xFF00) | val); break;
    case 0x4205: snes->divideA = static_cast<uint16_t>((snes->divideA & 0x00FF) | val << 8); break;
    case 0x4206:
      // The result is ready at once: 1000 / 7 leaves 142 in $4214 and 6 in $4216. A zero divisor
      // gives quotient $FFFF and the dividend as remainder.
      if (val) {
        snes->divideResult = static_cast<uint16_t>(snes->divideA / val);
        snes->multiplyResult = static_cast<uint16_t>(snes->divideA % val);
      } else {
        snes->multiplyResult = snes->divideA;
        snes->divideResult = 0xFFFF;
      }
      break;
    case 0x4207: snes->hTimer = static_cast<uint16_t>((snes->hTimer & 0x100) | val); break;
    case 0x4208: snes->hTimer = static_cast<uint16_t>((snes->hTimer & 0xFF) | (val & 1) << 8); break;
    case 0x4209:
      snes->vTimer = static_cast<uint16_t>((snes->vTimer & 0x100) | val);
      if (snes->vIrqEnabled && snes->vTimer < snes->vPos && snes->vPos <= 224) {
        ++snes->lateVTimerWrites;
        snes->lateVTimerKey = static_cast<uint32_t>(snes->vPos) << 16 | snes->vTimer;
      }
      break;
    case 0x420A: snes->vTimer = static_cast<uint16_t>((snes->vTimer & 0xFF) | (val & 1) << 8); break;
    case 0x420B: start_general_dma(snes, val); break;
    case 0x420C:
      g_corvane_last_hdmaen = val;
      dma_startDma(snes->dma, val, true);
      break;
    default: break;
  }
}

// For example $10001 becomes $18000: bit 0 moves to bit 15 and bit 16 stays.
uint32_t SwapInputBits(uint32_t word) {
  uint32_t r = 0;
  for (int i = 0; i < 16; ++i)
    if (word & (1u << i)) r |= 1u << (15 - i);
  return (word & ~0xFFFFu) | r;
}
