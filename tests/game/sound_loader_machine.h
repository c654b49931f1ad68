// The reference machine set up for bank $A2's sound-bank loader: D = $0300 and DB = PB = $A2 as on
// the sound command path, a routine run natively or interpreted after a JSR from $A2:F000, and a
// recorder of what the loader hands to the port transfers ($A2:81B3, $A2:81C6, $A2:81D5,
// $A2:821E), which runs them into a model of audio RAM.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "reference_machine.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"

namespace loadm {

using namespace refm;
using Fixture = std::function<void()>;

// Work RAM by long address ($7E:0000-$7F:FFFF, or a bank-0 mirror address).
inline uint8_t& wram(uint32_t address) {
  const uint8_t bank = static_cast<uint8_t>(address >> 16);
  if (bank == 0x7E || bank == 0x7F) return g_ram[address & 0x1FFFF];
  return g_ram[address & 0x1FFF];
}
inline void put(uint32_t address, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) wram(address++) = b;
}
inline void put_dp16(uint8_t offset, uint16_t v) { poke16(0x0300 + offset, v); }
inline uint16_t dp16(const std::vector<uint8_t>& ram, uint8_t offset) {
  return static_cast<uint16_t>(ram[0x0300 + offset] | (ram[0x0301 + offset] << 8));
}
inline uint16_t dp16(uint8_t offset) { return peek16(0x0300 + offset); }
// A long pointer on the direct page: address word, bank word.
inline void put_pointer(uint8_t offset, uint32_t address) {
  put_dp16(offset, static_cast<uint16_t>(address));
  put_dp16(static_cast<uint8_t>(offset + 2), static_cast<uint16_t>(address >> 16));
}
inline uint32_t pointer(const std::vector<uint8_t>& ram, uint8_t offset) {
  return static_cast<uint32_t>(dp16(ram, static_cast<uint8_t>(offset + 2)) << 16) | dp16(ram, offset);
}

// One transfer the loader asked for, and audio RAM as the transfers would leave it.
struct Transfer {
  char kind;  // 'w' word at dp $1C, 'p' pointer word, 'b' block, 't' index table
  uint16_t dest;
  uint32_t source;
  uint16_t value;  // the word, or the block length
  bool operator==(const Transfer&) const = default;
};
struct Recorder {
  std::vector<Transfer> transfers;
  std::array<uint8_t, 0x10000> aram{};
  std::array<bool, 0x10000> written{};
  void store(uint16_t at, uint8_t v) {
    aram[at] = v;
    written[at] = true;
  }
  void store16(uint16_t at, uint16_t v) {
    store(at, static_cast<uint8_t>(v));
    store(static_cast<uint16_t>(at + 1), static_cast<uint8_t>(v >> 8));
  }
};
inline Recorder g_recorder;

inline uint16_t state_dp16(CpuState* s, uint8_t offset) {
  return static_cast<uint16_t>(cpu_read8(s, 0, static_cast<uint16_t>(s->D + offset)) |
                               (cpu_read8(s, 0, static_cast<uint16_t>(s->D + offset + 1)) << 8));
}
inline void record_word(CpuState* s, uint32_t) {
  const uint16_t dest = state_dp16(s, 0x1C);
  g_recorder.transfers.push_back({'w', dest, 0, s->A});
  g_recorder.store16(dest, s->A);
}
inline void record_pointer(CpuState* s, uint32_t) {
  const uint16_t dest = state_dp16(s, 0x64);
  const uint16_t value = state_dp16(s, 0x68);
  g_recorder.transfers.push_back({'p', dest, 0, value});
  g_recorder.store16(dest, value);
}
inline void record_block(CpuState* s, char kind) {
  const uint16_t dest = state_dp16(s, 0x1C);
  const uint32_t source = (static_cast<uint32_t>(state_dp16(s, 0x66) & 0xFF) << 16) | state_dp16(s, 0x64);
  const uint16_t length = state_dp16(s, 0x68);
  g_recorder.transfers.push_back({kind, dest, source, length});
  for (uint16_t i = 0; i < length; ++i) {
    const uint32_t at = (source + i) & 0xFFFFFF;
    g_recorder.store(static_cast<uint16_t>(dest + i), cpu_read8(s, static_cast<uint8_t>(at >> 16), static_cast<uint16_t>(at)));
  }
}
inline void record_data(CpuState* s, uint32_t) { record_block(s, 'b'); }
inline void record_table(CpuState* s, uint32_t) { record_block(s, 't'); }

// Fresh machine for a loader routine: 16-bit registers, D = $0300, DB = PB = $A2, the transfer
// recorder on the stand-ins' first instructions.
inline void boot_loader(const std::vector<uint8_t>& image = reference_image()) {
  boot(image);
  set_widths(0, 0);
  g_cpu.D = 0x0300;
  g_cpu.DB = 0xA2;
  g_cpu.PB = 0xA2;
  // Let the boot ROM reach its ready mark first, so that both runs meet it in the same state.
  for (int i = 0; i < 1000 && cpu_read8(&g_cpu, 0, 0x2140) != 0xAA; ++i) g_cpu.master_cycles += 10000;
  ASSERT_EQ(cpu_read8(&g_cpu, 0, 0x2141), 0xBB);
  g_recorder = Recorder{};
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_pre_opcode_hook(0xA281B3, record_word);
  interp_bridge_set_pre_opcode_hook(0xA281C6, record_pointer);
  interp_bridge_set_pre_opcode_hook(0xA281D5, record_data);
  interp_bridge_set_pre_opcode_hook(0xA2821E, record_table);
}

struct LoaderRun {
  Outcome outcome;
  std::vector<Transfer> transfers;
  std::vector<uint8_t> aram;  // the sound processor's own RAM
};

inline LoaderRun finish(int result, uint64_t before) {
  LoaderRun run{capture(result, before), g_recorder.transfers, {}};
  run.aram.assign(g_snes->apu->ram, g_snes->apu->ram + sizeof g_snes->apu->ram);
  return run;
}

// The routine called with JSR from $A2:F000 with the fixture's state.
inline LoaderRun run_native(RecompFn fn, const Fixture& setup, const std::vector<uint8_t>& image = reference_image()) {
  boot_loader(image);
  use_translations(true);
  setup();
  push_frame(2, 0xF000);
  const uint64_t before = g_cpu.cycles;
  const int r = fn(&g_cpu);
  return finish(r, before);
}
inline LoaderRun run_reference(uint32_t pc, const Fixture& setup, const std::vector<uint8_t>& image = reference_image()) {
  boot_loader(image);
  use_translations(false);
  setup();
  push_frame(2, 0xF000);
  const uint64_t before = g_cpu.cycles;
  const int r = interp_bridge_run(&g_cpu, pc);
  return finish(r == kInterpRunStop ? 0 : r, before);
}

// Native and interpreted runs leave the same machine, the same transfers and the same cycles.
inline void expect_equivalent(const LoaderRun& native, const LoaderRun& ref, bool same_cycles = true) {
  expect_same_state(native.outcome, ref.outcome);
  EXPECT_TRUE(native.transfers == ref.transfers) << "transfers";
  EXPECT_TRUE(native.aram == ref.aram) << "audio RAM";
  if (same_cycles) EXPECT_EQ(native.outcome.cycles, ref.outcome.cycles);
}

// The call-stack names the latest nest left behind (levels above the depth stay readable).
inline std::vector<std::string> stack_names(int from, int count) {
  std::vector<std::string> names;
  for (int i = from; i < from + count && i < kRecompStackMax; ++i)
    names.push_back(g_recomp_stack[i] ? g_recomp_stack[i] : "");
  return names;
}

// The caller at `caller` (a JSR into the routine, then WAI) run interpreted throughout, then with
// translations and a deadline every `step` master clocks into the run: each stop inside the
// routine's guest range [lo, hi] is finished by the interpreter and must leave the same machine.
// Returns the addresses the runs stopped at.
inline std::vector<uint32_t> stop_and_resume(uint32_t caller, const Fixture& setup, uint32_t lo, uint32_t hi,
                                             uint64_t until, uint64_t step) {
  boot_loader();
  setup();
  use_translations(false);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000000);
  EXPECT_NE(interp_bridge_run_until_quiescent(&g_cpu, caller), 0);
  interp_bridge_set_master_deadline(0);
  const Outcome ref = capture(0, 0);
  const std::vector<Transfer> ref_transfers = g_recorder.transfers;

  std::vector<uint32_t> stops;
  for (uint64_t into = step; into <= until; into += step) {
    boot_loader();
    setup();
    use_translations(true);
    interp_bridge_set_master_deadline(g_cpu.master_cycles + into);
    EXPECT_NE(interp_bridge_run_until_quiescent(&g_cpu, caller), 0);
    const uint32_t resume = interp_bridge_lle_resume_pc() & 0xFFFFFF;
    interp_bridge_set_master_deadline(0);
    if (resume < lo || resume > hi) continue;
    stops.push_back(resume);
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000000);
    EXPECT_NE(interp_bridge_run_until_quiescent(&g_cpu, resume), 0);
    interp_bridge_set_master_deadline(0);
    SCOPED_TRACE("resumed at " + std::to_string(resume));
    expect_same_state(capture(0, 0), ref);
    EXPECT_TRUE(g_recorder.transfers == ref_transfers) << "transfers";
  }
  return stops;
}

inline bool contains(const std::vector<uint32_t>& v, uint32_t x) {
  for (uint32_t e : v)
    if (e == x) return true;
  return false;
}

}  // namespace loadm
