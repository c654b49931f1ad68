/*
 * Sends guest register accesses to the device that answers them, and turns 24-bit guest addresses
 * into host pointers. The byte routines test address ranges in order and the first match decides,
 * so the $2137 case has to precede the general PPU range. Writes, and some reads, first bring the
 * machine up to g_cpu.master_cycles. Word accesses split into two byte accesses, apart from
 * sound-port reads and stores to $2118. Cartridge pointers come from the page table, then the
 * cartridge mapping, with g_rom as the last resort.
 */
#include "runtime/recomp_hw.h"

#include <cstdlib>
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "console/ppu/ws_shadow.h"
#include "coprocessors/cx4.h"
#include "coprocessors/sa1.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "mods/mod_runtime.h"
#include "mods/snes_text_xlate.h"
#include "console/apu/msu1.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus_pages.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816.h"
#include "runtime/recomp_stack.h"


uint8_t g_memsel = 0;

namespace {

uint8_t s_off_rails_latch = 0;

Cart* cart() { return g_snes ? g_snes->cart : nullptr; }
int cart_type() {
  Cart* c = cart();
  return c ? c->type : 0;
}

// True also guarantees a non-null sa1 pointer, which lets ReadRegOpenBus use cart()->sa1 without a
// test of its own.
bool sa1_present() {
  Cart* c = cart();
  return c && c->type == 7 && c->sa1;
}

void sync_coprocessors() { cart_sync_coprocessors(cart(), g_cpu.master_cycles); }

void sync_machine() {
  if (g_snes) snes_sync_master_clock(g_snes, g_cpu.master_cycles);
}

// MSU-1 answers $2000-$2007 only when a pack is enabled; otherwise the window is open bus.
bool msu1_on() { return msu1_enabled() != 0; }

bool sa1_window(uint16_t a) { return (a >= 0x2200 && a <= 0x23FF) || (a >= 0x3000 && a <= 0x37FF); }

bool off_rails_stderr() {
  const char* v = getenv("CORVANE_OFFRAILS_STDERR");
  return v && *v && *v != '0';
}

// Step 1 of the ROM pointer: the CX4's data RAM window, then the cartridge mapping.
uint8_t* cartridge_ptr(uint32_t address24) {
  Cart* c = cart();
  if (!c) return nullptr;
  uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  uint16_t a = static_cast<uint16_t>(address24);
  // Bit 6 clear selects banks $00-$3F and $80-$BF: $80:6000 qualifies, $40:6000 does not. A null
  // answer from the CX4 falls through to the ordinary mapping.
  if (c->type == 4 && !(bank & 0x40) && a >= 0x6000 && a < 0x8000) {
    if (uint8_t* p = cx4_ram_ptr(c->cx4, a)) return p;
  }
  return cart_getRomPtr(c, bank, a);
}

void report_off_rails(uint32_t address24) {
  if (!s_off_rails_latch && off_rails_stderr()) {
    const char* func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : nullptr;
    DorvakLogPrint(stderr,
                   "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                   address24, g_cpu.PB, g_cpu.DB, g_cpu.S, func ? func : "<none>",
                   g_interp816_cur_pc & 0xFFFFFF);
  }
  // Set even when printing is off, so the environment is consulted for the first stray address and
  // not again.
  s_off_rails_latch = 1;
}

// Work RAM for banks $7E/$7F and the low mirror, else the cartridge.
uint8_t* decode_indirect(uint32_t target) {
  // Callers add the offset to the full 24-bit value, so a carry moves into the bank: $7E:FFFF plus
  // 1 becomes $7F:0000. The mask wraps a carry out of bank $FF back to bank $00.
  target &= 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(target >> 16);
  uint16_t a = static_cast<uint16_t>(target);
  if (bank == 0x7E || bank == 0x7F) return &g_ram[(bank & 1u) << 16 | a];
  if (!(bank & 0x40) && a < 0x2000) return &g_ram[a];
  return RomPtr(target);
}

}  // namespace

uint8_t ReadRegOpenBus(uint16_t address, uint8_t fallback) {
  if (sa1_present() && sa1_window(address)) {
    sync_coprocessors();
    return sa1_cpu_read(cart()->sa1, 0, address, fallback);
  }
  if (address >= 0x2000 && address <= 0x2007) return msu1_on() ? msu1_read(address) : fallback;
  if (address == 0x2137) {
    // The software latch samples the beam: bring the machine to the CPU's time first.
    sync_machine();
    return g_ppu ? ppu_read(g_ppu, 0x37) : fallback;
  }
  if (!sa1_present() && address >= 0x3000 && address <= 0x32FF) {
    if (cart_type() != 3) return fallback;
    sync_coprocessors();
    return cart_read(cart(), 0, address);
  }
  if (address >= 0x2100 && address <= 0x213F) return g_ppu ? ppu_read(g_ppu, address & 0xFF) : fallback;
  if (!g_snes) return fallback;
  if (address >= 0x2140 && address <= 0x217F) return snes_read(g_snes, address);
  if (address == 0x2180) return snes_readBBus(g_snes, 0x80);
  if (address == 0x4016 || address == 0x4017) return snes_readReg(g_snes, address);
  // HVBJOY reports the beam and the automatic joypad read: a translated routine polling it must
  // see the machine at its own time (the interpreter's run has caught the beam up already).
  if (address == 0x4212) sync_machine();
  if (address >= 0x4200 && address <= 0x421F) return recomp_read_internal_reg(address);
  if (address >= 0x4300 && address <= 0x437F) return g_dma ? dma_read(g_dma, address) : fallback;
  if (address >= 0x4800 && address <= 0x4807 && cart_type() == 8) {
    sync_coprocessors();
    return cart_read(cart(), 0, address);
  }
  return fallback;
}

uint8_t ReadReg(uint16_t address) { return ReadRegOpenBus(address, g_cpu.open_bus); }

uint16_t ReadRegWord(uint16_t address) {
  uint8_t lo, hi;
  // The low byte becomes open bus before the high register is read, as on two successive bus
  // reads. With open bus $20 and nothing answering, both halves come back $20 and the result is
  // $2020.
  if (address < 0x2140 || address > 0x217F) {
    lo = ReadRegOpenBus(address, g_cpu.open_bus);
    g_cpu.open_bus = lo;
    hi = ReadRegOpenBus(static_cast<uint16_t>(address + 1), lo);
  } else {
    lo = hi = g_cpu.open_bus;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    if (g_snes && g_snes->apu) {
      // Four ports repeat through the range, so a word at $2143 pairs port 3 with port 0. Reading
      // both under one lock after one sync makes them a pair from the same moment.
      lo = g_snes->apu->outPorts[address & 3];
      hi = g_snes->apu->outPorts[(address + 1) & 3];
    }
    RtlApuUnlock();
    // Observers run after the lock is released, low port first, and what they return replaces the
    // byte the guest sees.
    lo = rtl_apu_port_observers_read(address, lo);
    hi = rtl_apu_port_observers_read(static_cast<uint16_t>(address + 1), hi);
  }
  g_cpu.open_bus = hi;
  return static_cast<uint16_t>(hi << 8 | lo);
}

namespace {
RegisterWriteObserver s_register_observer = nullptr;
}  // namespace

void recomp_set_register_write_observer(RegisterWriteObserver observer) { s_register_observer = observer; }

void DorvakCoreWriteReg(uint16_t address, uint8_t value) {
  // The observer hears of the write before routing, so it also sees bytes that no device takes.
  if (s_register_observer) [[unlikely]]
    s_register_observer(address, value);
  // Catching the machine up first makes the write take effect at the CPU's present time and gives
  // the raster records below the right vPos.
  sync_machine();
  if (sa1_present() && sa1_window(address)) {
    sync_coprocessors();
    cart_write(cart(), 0, address, value);
    return;
  }
  if (address >= 0x2000 && address <= 0x2007) {
    if (msu1_on()) msu1_write(address, value);
    return;
  }
  if (!sa1_present() && address >= 0x3000 && address <= 0x32FF) {
    if (cart_type() == 3) {
      sync_coprocessors();
      cart_write(cart(), 0, address, value);
    }
    return;
  }
  if (address >= 0x2100 && address <= 0x213F) {
    if (g_ppu) ppu_write(g_ppu, address & 0xFF, value);
    // Recorded with its line so the frame renderer can replay it where it happened.
    if (g_snes) ppu_rasterRecord(address, g_snes->vPos, value);
    return;
  }
  if (address >= 0x2140 && address <= 0x217F) {
    // A nonzero answer from the filter ends the write here, and the sound unit does not get it.
    if (!snes_mod_runtime_filter_apu_write_c(address, value)) RtlApuWrite(address, value);
    return;
  }
  if (address >= 0x2180 && address <= 0x2183) {
    if (g_snes) snes_writeBBus(g_snes, address & 0xFF, value);
    return;
  }
  if (address >= 0x4200 && address <= 0x421F) {
    // These two registers are noted on the side and still passed on below. Just bit 0 of $420D is
    // kept, so a write of $03 leaves g_memsel at 1.
    if (address == 0x420C) {
      g_corvane_last_hdmaen = value;
      if (g_snes) ppu_rasterRecord(0x420C, g_snes->vPos, value);
    } else if (address == 0x420D) {
      g_memsel = value & 1;
    }
    recomp_write_internal_reg(address, value);
    return;
  }
  if (address >= 0x4300 && address <= 0x437F) {
    if (g_dma) dma_write(g_dma, address, value);
    return;
  }
  if (address >= 0x4800 && address <= 0x4807 && cart_type() == 8) {
    sync_coprocessors();
    cart_write(cart(), 0, address, value);
  }
}

void DorvakCoreWriteRegWord(uint16_t address, uint16_t value) {
  uint8_t lo = static_cast<uint8_t>(value);
  uint8_t hi = static_cast<uint8_t>(value >> 8);
  if (address == 0x2118) {
    // Fast path for 16-bit VRAM stores: one word at the current address, one increment.
    if (s_register_observer) [[unlikely]] {
      s_register_observer(address, lo);
      s_register_observer(static_cast<uint16_t>(address + 1), hi);
    }
    if (!g_ppu) return;
    // VRAM holds 32K words, so bit 15 is dropped for the access: pointer $8001 stores at word 1.
    // The pointer itself keeps the bit and wraps at 16 bits when the increment is added.
    uint16_t word_address = g_ppu->vramPointer & 0x7FFF;
    g_ppu->vram[word_address] = value;
    WsShadowOnVramWrite(word_address, value);
    // The translation engine is promised a call after every VRAM byte write through the data
    // port; this path writes both bytes.
    snes_text_xlate_on_vram_write_c(word_address);
    snes_text_xlate_on_vram_write_c(word_address);
    g_ppu->vramPointer = static_cast<uint16_t>(g_ppu->vramPointer + g_ppu->vramIncrement);
    return;
  }
  if (address >= 0x2140 && address <= 0x217F) {
    // The sound CPU polls the low port: the high byte must already be there when it changes.
    DorvakCoreWriteReg(static_cast<uint16_t>(address + 1), hi);
    DorvakCoreWriteReg(address, lo);
    return;
  }
  DorvakCoreWriteReg(address, lo);
  DorvakCoreWriteReg(static_cast<uint16_t>(address + 1), hi);
}

uint8_t recomp_read_internal_reg(uint16_t address) { return g_snes ? snes_readReg(g_snes, address) : 0; }

void recomp_write_internal_reg(uint16_t address, uint8_t value) {
  if (g_snes) snes_writeReg(g_snes, address, value);
}

uint8_t* RomPtr(uint32_t address24) {
  address24 &= 0xFFFFFF;
  const CpuBusPage& page = cpu_bus_page(address24);
  // Pages are 4 KB, so the low 12 bits index within one: $00:8123 is byte $123 of its page.
  if (page.kind == CpuPageKind::Rom) return page.rom + (address24 & 0xFFF);
  uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  uint8_t* p = cartridge_ptr(address24);
  if (!p || bank == 0x7E || bank == 0x7F) report_off_rails(address24);
  // Without any image there is nothing to fall back to: callers get null and must not read.
  return p ? p : g_rom;
}

uint8_t* SnesRomPtr(uint32_t address24) { return RomPtr(address24); }

uint8_t* IndirPtr_Slow(const uint8_t* pointer, uint16_t offset) {
  if (!pointer) return nullptr;
  // Bytes 34 12 7E with offset $10 give $7E:1244, which is g_ram[$1244].
  uint32_t base = pointer[0] | pointer[1] << 8 | static_cast<uint32_t>(pointer[2]) << 16;
  return decode_indirect(base + offset);
}

uint8_t* IndirPtrDB(uint8_t dp_offset, uint16_t offset) {
  uint8_t db = g_snes_cpu ? g_snes_cpu->db : 0;
  // The pointer word is read from the start of work RAM with no direct-page base added; offset $FF
  // takes its high byte from index $100. With data bank $01, word $FFFF and offset 1 the target is
  // $02:0000.
  uint32_t word = g_ram[dp_offset] | g_ram[dp_offset + 1] << 8;
  return decode_indirect((static_cast<uint32_t>(db) << 16 | word) + offset);
}

// Zero and negative lengths copy nothing; without the test a negative one would turn into a huge
// size_t. As with memcpy, the regions must not overlap.
void MemCpy(void* dst, const void* src, int length) {
  if (length > 0) memcpy(dst, src, static_cast<size_t>(length));
}

// Execution goes on after this: it logs, marks the last byte of work RAM with 1 and returns 0.
int Unreachable() {
  DorvakLogPrintf("Unreachable!\n");
  g_ram[kWorkRamSize - 1] = 1;
  return 0;
}
