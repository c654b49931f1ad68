// The machine booted on the reference cartridge, for the translated-routine tests: a routine runs
// natively (with the game's dispatch table) or its guest code runs in the interpreter with every
// call interpreted, from one fixture state, and the two outcomes are compared.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "game/game_info.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"

namespace refm {

inline const std::vector<uint8_t>& reference_image() {
  static std::vector<uint8_t> image;
  if (image.empty()) {
    const std::vector<uint8_t> bin = kit::load_asm("reference");
    if (bin.size() != 0x140000) return image;
    kit::CartImage cart(kit::CartMap::LoRom, 0x140000);
    cart.title("DORVAK REFERENCE").map_mode(0x30);
    cart.at(0x00, 0x8000, std::vector<uint8_t>(bin.begin(), bin.begin() + 0x8000));
    cart.at(0x22, 0x8000, std::vector<uint8_t>(bin.begin() + 0x110000, bin.begin() + 0x118000));
    // Test sound data runs on into banks $A3 and $A4.
    cart.at(0x23, 0x8000, std::vector<uint8_t>(bin.begin() + 0x118000, bin.begin() + 0x120000));
    cart.at(0x24, 0x8000, std::vector<uint8_t>(bin.begin() + 0x120000, bin.begin() + 0x128000));
    image = cart.build();
  }
  return image;
}

inline const RecompRamRoutineGuard kNoGuards[] = {{0xFFFFFFFF, 0, 0}};

// Writes to the PPU's and the CPU's registers ($2100-$21FF, $4200-$43FF) in the order the
// registers received them, a word store as its two bytes.
struct RegisterWrite {
  uint16_t address;
  uint8_t value;
  bool operator==(const RegisterWrite&) const = default;
};
inline std::vector<RegisterWrite>& register_writes() {
  static std::vector<RegisterWrite> log;
  return log;
}
inline void log_register_write(uint16_t address, uint8_t value) {
  if ((address >= 0x2100 && address <= 0x21FF) || (address >= 0x4200 && address <= 0x43FF))
    register_writes().push_back({address, value});
}
inline std::ostream& operator<<(std::ostream& out, const RegisterWrite& w) {
  const char* hex = "0123456789ABCDEF";
  out << '$';
  for (int shift = 12; shift >= 0; shift -= 4) out << hex[(w.address >> shift) & 0xF];
  return out << '=' << hex[w.value >> 4] << hex[w.value & 0xF];
}

// Fresh machine with the CPU in native mode, 8-bit registers, S = $1F00, D = 0, DB = PB = $80;
// the reference cartridge or a changed copy of it.
inline void boot(const std::vector<uint8_t>& image) {
  RtlRegisterGame(&kGameInfo);
  ASSERT_FALSE(image.empty());
  Snes* previous = g_snes;
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  if (previous) snes_free(previous);
  recomp_stack_frame_start();
  register_writes().clear();
  recomp_set_register_write_observer(log_register_write);
  g_cpu.flag_e = 0;
  g_cpu.S = 0x1F00;
  g_cpu.D = 0;
  g_cpu.DB = 0x80;
  g_cpu.PB = 0x80;
  g_cpu.P = 0x34;
  g_cpu.flag_m = g_cpu.flag_x = g_cpu.flag_i = 1;
  g_cpu.flag_n = g_cpu.flag_v = g_cpu.flag_z = g_cpu.flag_c = g_cpu.flag_d = 0;
  g_cpu.entry_return = 0;
}
inline void boot() { boot(reference_image()); }

inline void use_translations(bool on) {
  if (on)
    cpu_select_program(g_dispatch_table, g_dispatch_table_count, g_ram_routine_guards,
                       g_ram_routine_guard_count);
  else
    cpu_select_program(g_dispatch_table, 0, kNoGuards, 1);
}

inline void set_widths(uint8_t m, uint8_t x) {
  g_cpu.flag_m = m;
  g_cpu.flag_x = x;
  g_cpu.P = static_cast<uint8_t>((g_cpu.P & ~0x30) | (m << 5) | (x << 4));
  if (x) {
    g_cpu.X &= 0xFF;
    g_cpu.Y &= 0xFF;
  }
}

inline void poke8(uint32_t offset, uint8_t v) { g_ram[offset & 0x1FFFF] = v; }
inline void poke16(uint32_t offset, uint16_t v) {
  g_ram[offset & 0x1FFFF] = static_cast<uint8_t>(v);
  g_ram[(offset + 1) & 0x1FFFF] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t peek16(uint32_t offset) { return g_ram[offset] | (g_ram[offset + 1] << 8); }

// Pushes a caller's return frame (JSR 2 bytes, JSL 3 bytes, an interrupt 4 bytes) for a call made
// at `site` in the current program bank.
inline void push_frame(int frame, uint16_t site) {
  auto push = [](uint8_t v) {
    g_ram[g_cpu.S] = v;
    g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
  };
  if (frame == 4) {
    push(g_cpu.PB);
    push(static_cast<uint8_t>(site >> 8));
    push(static_cast<uint8_t>(site));
    push(g_cpu.P);
    return;
  }
  const uint16_t ret = static_cast<uint16_t>(site + frame);
  if (frame == 3) push(g_cpu.PB);
  push(static_cast<uint8_t>(ret >> 8));
  push(static_cast<uint8_t>(ret));
  g_cpu.entry_return = static_cast<uint8_t>(frame == 3 ? 3 : 2);
}

// What a routine leaves behind.
struct Outcome {
  std::vector<uint8_t> wram, vram, cgram, oam, ppu_regs, dma;
  std::vector<RegisterWrite> writes;
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB, P, m, x, e, n, v, z, c, i, d;
  uint8_t nmi_enabled, auto_joy;
  uint16_t v_timer;
  uint32_t wram_port;
  int depth;
  uint64_t cycles;
  int result;
};

inline Outcome capture(int result, uint64_t cycles_before) {
  Outcome o;
  o.result = result;
  o.wram.assign(g_ram, g_ram + kWorkRamSize);
  const auto* vram = reinterpret_cast<const uint8_t*>(g_ppu->vram);
  o.vram.assign(vram, vram + sizeof g_ppu->vram);
  const auto* cgram = reinterpret_cast<const uint8_t*>(g_ppu->cgram);
  o.cgram.assign(cgram, cgram + sizeof g_ppu->cgram);
  const auto* oam = reinterpret_cast<const uint8_t*>(g_ppu->oam);
  o.oam.assign(oam, oam + sizeof g_ppu->oam);
  o.oam.insert(o.oam.end(), g_ppu->highOam, g_ppu->highOam + sizeof g_ppu->highOam);
  const auto* regs = reinterpret_cast<const uint8_t*>(g_ppu);
  o.ppu_regs.assign(regs + offsetof(Ppu, inidisp), regs + offsetof(Ppu, timeOver));
  const auto* dma = reinterpret_cast<const uint8_t*>(g_dma->channel);
  o.dma.assign(dma, dma + sizeof g_dma->channel);
  o.writes = register_writes();
  o.A = g_cpu.A;
  o.X = g_cpu.X;
  o.Y = g_cpu.Y;
  o.S = g_cpu.S;
  o.D = g_cpu.D;
  o.DB = g_cpu.DB;
  o.PB = g_cpu.PB;
  o.P = g_cpu.P;
  o.m = g_cpu.flag_m;
  o.x = g_cpu.flag_x;
  o.e = g_cpu.flag_e;
  o.n = g_cpu.flag_n;
  o.v = g_cpu.flag_v;
  o.z = g_cpu.flag_z;
  o.c = g_cpu.flag_c;
  o.i = g_cpu.flag_i;
  o.d = g_cpu.flag_d;
  o.nmi_enabled = g_snes->nmiEnabled;
  o.auto_joy = g_snes->autoJoyEnabled;
  o.v_timer = g_snes->vTimer;
  o.wram_port = g_snes->wramPortAddress;
  o.depth = g_recomp_stack_top;
  o.cycles = g_cpu.cycles - cycles_before;
  return o;
}

// Where two write logs part: index, then what each has there.
inline std::string first_difference(const std::vector<RegisterWrite>& a, const std::vector<RegisterWrite>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return "";
  std::ostringstream out;
  out << ": write " << i << " of " << a.size() << " / " << b.size() << ": ";
  if (i < a.size()) out << a[i]; else out << "none";
  out << " / ";
  if (i < b.size()) out << b[i]; else out << "none";
  return out.str();
}

// Compares everything but the guest cycles, which the caller checks with its own allowance.
inline void expect_same_state(const Outcome& native, const Outcome& ref) {
  EXPECT_EQ(native.result, ref.result);
  EXPECT_TRUE(native.wram == ref.wram) << "work RAM";
  EXPECT_TRUE(native.vram == ref.vram) << "VRAM";
  EXPECT_TRUE(native.cgram == ref.cgram) << "CGRAM";
  EXPECT_TRUE(native.oam == ref.oam) << "OAM";
  EXPECT_TRUE(native.ppu_regs == ref.ppu_regs) << "PPU registers";
  EXPECT_TRUE(native.dma == ref.dma) << "DMA registers";
  EXPECT_TRUE(native.writes == ref.writes) << "ordered register writes" << first_difference(native.writes, ref.writes);
  EXPECT_EQ(native.A, ref.A);
  EXPECT_EQ(native.X, ref.X);
  EXPECT_EQ(native.Y, ref.Y);
  EXPECT_EQ(native.S, ref.S);
  EXPECT_EQ(native.D, ref.D);
  EXPECT_EQ(native.DB, ref.DB);
  EXPECT_EQ(native.PB, ref.PB);
  EXPECT_EQ(native.P, ref.P);
  EXPECT_EQ(native.m, ref.m);
  EXPECT_EQ(native.x, ref.x);
  EXPECT_EQ(native.e, ref.e);
  EXPECT_EQ(native.n, ref.n);
  EXPECT_EQ(native.v, ref.v);
  EXPECT_EQ(native.z, ref.z);
  EXPECT_EQ(native.c, ref.c);
  EXPECT_EQ(native.i, ref.i);
  EXPECT_EQ(native.d, ref.d);
  EXPECT_EQ(native.nmi_enabled, ref.nmi_enabled);
  EXPECT_EQ(native.auto_joy, ref.auto_joy);
  EXPECT_EQ(native.v_timer, ref.v_timer);
  EXPECT_EQ(native.wram_port, ref.wram_port);
  EXPECT_EQ(native.depth, ref.depth);
}

// How a routine is entered: after a JSR or JSL at $9000 of the current program bank, or as an
// interrupt routine (entry-return kind 0 natively).
enum class Entry { Jsr, Jsl, Interrupt };
using Fixture = std::function<void()>;

inline void push_entry_frame(Entry entry) {
  push_frame(entry == Entry::Jsr ? 2 : entry == Entry::Jsl ? 3 : 4, 0x9000);
  if (entry == Entry::Interrupt) g_cpu.entry_return = 0;
}

// The routine run natively from a fresh machine that `setup` prepares; the write log starts
// after the set-up.
inline Outcome run_native(RecompFn fn, Entry entry, const Fixture& setup) {
  boot();
  use_translations(true);
  setup();
  push_entry_frame(entry);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const int r = fn(&g_cpu);
  return capture(r, before);
}

// The routine's guest code from the same state in the interpreter, every call interpreted.
inline Outcome run_reference(uint32_t pc, Entry entry, const Fixture& setup) {
  boot();
  use_translations(false);
  setup();
  push_entry_frame(entry);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const int r = entry == Entry::Interrupt ? interp_bridge_run_interrupt(&g_cpu, pc) : interp_bridge_run(&g_cpu, pc);
  return capture(r == kInterpRunStop ? 0 : r, before);
}

}  // namespace refm
