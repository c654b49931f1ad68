// The reference machine set up for bank $A2's sound-bank loader: D = $0300 and DB = PB = $A2 as on
// the sound command path, a routine run natively or interpreted after a JSR from $A2:F000, and the
// fixture sound driver running on the console's sound processor, so that what the port transfers
// send lands in the sound processor's own RAM.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "console/apu/apu.h"
#include "reference_machine.h"
#include "sound_driver.h"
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

// Who answers on the sound ports when the routine starts: the fixture driver, or the boot ROM
// still waiting for an upload.
enum class Sound { Driver, BootRom };

// Audio RAM the tests use, filled with a mark before each run so that every byte a run leaves
// there is known to come from it; the driver's code at $0200 and $0911 stays.
inline constexpr uint16_t kMarkedFrom = 0x0300, kMarkedTo = 0xF000;
inline constexpr uint8_t kMark = 0xEE;

inline void mark_audio_ram() {
  for (uint32_t a = kMarkedFrom; a < kMarkedTo; ++a)
    if (a < sdrv::kRoutineAt || a >= sdrv::kRoutineAt + 4u) g_snes->apu->ram[a] = kMark;
}

// Fresh machine for a loader routine: 16-bit registers, D = $0300, DB = PB = $A2, the driver
// started (or the boot ROM ready), marked audio RAM.
inline void boot_loader(const std::vector<uint8_t>& image = reference_image(), Sound sound = Sound::Driver) {
  boot(image);
  set_widths(0, 0);
  g_cpu.D = 0x0300;
  g_cpu.DB = 0xA2;
  g_cpu.PB = 0xA2;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  if (sound == Sound::Driver) {
    sdrv::start_driver();
  } else {
    // Let the boot ROM reach its ready mark first, so that both runs meet it in the same state.
    for (int i = 0; i < 1000 && cpu_read8(&g_cpu, 0, 0x2140) != 0xAA; ++i) g_cpu.master_cycles += 10000;
    ASSERT_EQ(cpu_read8(&g_cpu, 0, 0x2141), 0xBB);
  }
  mark_audio_ram();
}

struct LoaderRun {
  Outcome outcome;
  std::vector<uint8_t> aram;  // the sound processor's own RAM
};

inline std::vector<uint8_t> audio_ram() {
  return std::vector<uint8_t>(g_snes->apu->ram, g_snes->apu->ram + sizeof g_snes->apu->ram);
}
inline LoaderRun finish(int result, uint64_t before) { return {capture(result, before), audio_ram()}; }

// The routine called with JSR from $A2:F000 with the fixture's state.
inline LoaderRun run_native(RecompFn fn, const Fixture& setup, Sound sound = Sound::Driver,
                            const std::vector<uint8_t>& image = reference_image()) {
  boot_loader(image, sound);
  use_translations(true);
  setup();
  push_frame(2, 0xF000);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const int r = fn(&g_cpu);
  return finish(r, before);
}
inline LoaderRun run_reference(uint32_t pc, const Fixture& setup, Sound sound = Sound::Driver,
                               const std::vector<uint8_t>& image = reference_image()) {
  boot_loader(image, sound);
  use_translations(false);
  setup();
  push_frame(2, 0xF000);
  register_writes().clear();
  const uint64_t before = g_cpu.cycles;
  const int r = interp_bridge_run(&g_cpu, pc);
  return finish(r == kInterpRunStop ? 0 : r, before);
}

inline std::string hex(uint32_t v) {
  std::ostringstream out;
  out << std::hex << std::uppercase << v;
  return out.str();
}

// Audio RAM as worked out by hand: words and byte runs. A block's last word is sent whole, so the
// byte behind a run of odd length may change too. `expect_layout` checks them all, and that the run
// changed nothing else in the marked range.
struct Word {
  uint16_t at, value;
};
struct Bytes {
  uint16_t at;
  std::vector<uint8_t> bytes;
};
struct Layout {
  std::vector<Word> words;
  std::vector<Bytes> bytes;
};

inline void expect_layout(const std::vector<uint8_t>& aram, const Layout& layout) {
  std::vector<bool> covered(0x10000, false);
  for (const Word& w : layout.words) {
    EXPECT_EQ(aram[w.at] | (aram[static_cast<uint16_t>(w.at + 1)] << 8), w.value) << "word at $" << hex(w.at);
    covered[w.at] = covered[static_cast<uint16_t>(w.at + 1)] = true;
  }
  for (const Bytes& b : layout.bytes) {
    for (size_t i = 0; i < b.bytes.size(); ++i) {
      const uint16_t at = static_cast<uint16_t>(b.at + i);
      EXPECT_EQ(aram[at], b.bytes[i]) << "byte at $" << hex(at);
      covered[at] = true;
    }
    if (b.bytes.size() % 2) covered[static_cast<uint16_t>(b.at + b.bytes.size())] = true;
  }
  int stray = 0;
  for (uint32_t a = kMarkedFrom; a < kMarkedTo; ++a) {
    if (a >= sdrv::kRoutineAt && a < sdrv::kRoutineAt + 4u) continue;
    if (aram[a] != kMark && !covered[a] && stray++ < 8) {
      ADD_FAILURE() << "stray write at $" << hex(a) << ": " << hex(aram[a]);
    }
  }
  EXPECT_EQ(stray, 0) << "bytes written outside the layout";
}

// Where two audio RAMs part.
inline std::string first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return ": first at $" + hex(static_cast<uint32_t>(i)) + ": " + hex(a[i]) + " / " + hex(b[i]);
  return a.size() == b.size() ? "" : ": sizes";
}

// Native and interpreted runs leave the same machine (with the same port writes in the same
// order), the same audio RAM and, unless the sound ports were waited on, the same cycles.
inline void expect_equivalent(const LoaderRun& native, const LoaderRun& ref, bool same_cycles = true) {
  expect_same_state(native.outcome, ref.outcome);
  EXPECT_TRUE(native.aram == ref.aram) << "audio RAM" << first_difference(native.aram, ref.aram);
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
  const std::vector<uint8_t> ref_aram = audio_ram();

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
    const std::vector<uint8_t> aram = audio_ram();
    EXPECT_TRUE(aram == ref_aram) << "audio RAM" << first_difference(aram, ref_aram);
  }
  return stops;
}

inline bool contains(const std::vector<uint32_t>& v, uint32_t x) {
  for (uint32_t e : v)
    if (e == x) return true;
  return false;
}

}  // namespace loadm
