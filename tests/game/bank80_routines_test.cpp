// Bank $80's translated routines against the reference cartridge's guest code: their edge cases
// on the native code, the same fixture run natively and interpreted (every call interpreted)
// leaving the same machine, and the sound-effect pump stopped by the frame deadline inside the
// routine and finished by the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "console/apu/apu.h"
#include "game/music_routing.h"
#include "game/recompiled/translated_routines.h"
#include "kit/temp_dir.h"
#include "reference_machine.h"
#include "runtime/interp_bridge.h"
#include "runtime/lle_scheduler.h"
#include "runtime/watchdog.h"

namespace {

using namespace refm;

// Commands that reached the sound command entry ($A2:8000), read from the sound-routine trace:
// the translated entry writes its row itself, the interpreter's hook writes it for guest code, so
// the same calls show up natively and interpreted.
struct SoundCall {
  uint16_t a, y;
  bool operator==(const SoundCall&) const = default;
};

const kit::TempDir& trace_dir() {
  static const kit::TempDir dir("dorvak-bank80");
  return dir;
}

// Starts a fresh trace file; the rows of a run are read back with sound_calls().
void start_sound_trace() {
  DorvakAudioClose();
  setenv("DORVAK_AUDIO_TRACE", trace_dir().file("sound.csv").c_str(), 1);
  DorvakAudioInstall();
  unsetenv("DORVAK_AUDIO_TRACE");
}

std::vector<SoundCall> sound_calls() {
  DorvakAudioClose();
  std::vector<SoundCall> calls;
  std::istringstream rows(kit::ReadFile(trace_dir().file("sound.csv")));
  std::string row;
  std::getline(rows, row);  // header
  while (std::getline(rows, row)) {
    unsigned long long clock = 0;
    unsigned pc = 0, a = 0, y = 0;
    if (std::sscanf(row.c_str(), "%llu,%x,%x,%x", &clock, &pc, &a, &y) == 4 && pc == 0xA28000)
      calls.push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(y)});
  }
  return calls;
}

void boot_with_sound_probe() {
  boot();
  start_sound_trace();
}

// What reached the sound ports: the CPU's writes to $2140-$2143, in order.
std::vector<RegisterWrite> port_writes(const std::vector<RegisterWrite>& writes) {
  std::vector<RegisterWrite> ports;
  for (const RegisterWrite& w : writes)
    if (w.address >= 0x2140 && w.address <= 0x2143) ports.push_back(w);
  return ports;
}

// Each command 20 sends its byte on port 1 with bit 7 as the toggle leaves it, and nothing else.
void expect_effect_bytes(const std::vector<RegisterWrite>& writes, const std::vector<SoundCall>& calls) {
  const std::vector<RegisterWrite> ports = port_writes(writes);
  ASSERT_EQ(ports.size(), calls.size()) << "one port write per command";
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].address, 0x2141) << "the effect port";
    EXPECT_EQ(ports[i].value & 0x7F, calls[i].y & 0x7F);
  }
}

struct Result {
  Outcome outcome;
  std::vector<SoundCall> sound;
};

// The fixture's runs with the sound trace started before the set-up.
Result probed_native(RecompFn fn, Entry entry, const Fixture& setup) {
  const Outcome o = refm::run_native(fn, entry, [&] {
    start_sound_trace();
    setup();
  });
  return {o, sound_calls()};
}

Result probed_reference(uint32_t pc, Entry entry, const Fixture& setup) {
  const Outcome o = refm::run_reference(pc, entry, [&] {
    start_sound_trace();
    setup();
  });
  return {o, sound_calls()};
}

// ---- Slot fill ($80:FF00) ----

struct SlotCase {
  const char* name;
  uint16_t slot;     // X
  uint16_t record;   // word at $0012 + X
  uint8_t bank;      // A
  uint16_t start;    // Y: start address - 1
};

class SlotFill : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotFill, WritesTheSlotAndTheContextRecordLikeTheGuestCode) {
  const SlotCase& c = GetParam();
  const Fixture setup = [&] {
    set_widths(1, 0);
    g_cpu.A = static_cast<uint16_t>(0x3300 | c.bank);
    g_cpu.X = c.slot;
    g_cpu.Y = c.start;
    poke16(0x12 + c.slot, c.record);
    poke16(c.record + 1, 0x0800);
  };
  const Result native = probed_native(bank_80_FF00_M1X0, Entry::Jsl, setup);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(native.outcome.wram[c.record + 5], c.bank);
  EXPECT_EQ(native.outcome.wram[c.record + 3] | (native.outcome.wram[c.record + 4] << 8), c.start);
  EXPECT_EQ(native.outcome.wram[0x10 + c.slot], 0x02);
  EXPECT_EQ(native.outcome.wram[0x11 + c.slot], 0x01);
  EXPECT_EQ(native.outcome.A, 0x0102);
  EXPECT_EQ(native.outcome.Y, c.record);
  EXPECT_EQ(native.outcome.m, 0);

  const Result ref = probed_reference(0x80FF00, Entry::Jsl, setup);
  expect_same_state(native.outcome, ref.outcome);
  // The interpreter charges one more cycle for each of the three indexed stores with 16-bit X.
  EXPECT_EQ(native.outcome.cycles + 3, ref.outcome.cycles);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotFill,
                         ::testing::Values(SlotCase{"task0", 0x00, 0x1B7A, 0x80, 0x9FFF},
                                           SlotCase{"slot11", 0x2C, 0x1C00, 0x81, 0x1234}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Sound byte ($80:87C9) ----

TEST(SoundByte, SendsCommand20WithTheByteAndReturnsWithTheCommandInA) {
  const Fixture setup = [] {
    set_widths(0, 0);
    g_cpu.A = 0x0042;
  };
  const Result native = probed_native(bank_80_87C9_M0X0, Entry::Jsl, setup);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(native.outcome.A, 0x0014);
  EXPECT_EQ(native.outcome.Y, 0x0042);
  EXPECT_EQ(native.sound, (std::vector<SoundCall>{{0x0014, 0x0042}}));
  expect_effect_bytes(native.outcome.writes, native.sound);
  const Result ref = probed_reference(0x8087C9, Entry::Jsl, setup);
  expect_same_state(native.outcome, ref.outcome);
  EXPECT_EQ(native.outcome.cycles, ref.outcome.cycles);
  EXPECT_EQ(native.sound, ref.sound);
}

TEST(SoundByte, TheLastBlockPutsTheMasterClockItsChargeAboveThePublishedClock) {
  for (uint8_t memsel : {0, 1}) {
    boot_with_sound_probe();
    use_translations(true);
    set_widths(0, 0);
    g_memsel = memsel;
    push_frame(3, 0x9000);
    ASSERT_EQ(bank_80_87C9_M0X0(&g_cpu), 0);
    // RTL's block: 6 cycles.
    EXPECT_EQ(g_cpu.master_cycles - g_cpu.published_master, memsel ? 36u : 48u);
  }
  g_memsel = 0;
}

// ---- Sound-effect pump ($80:87D2) ----

struct PumpCase {
  const char* name;
  uint8_t read, write;
  std::vector<SoundCall> sent;
  uint8_t read_after;
};

class SfxPump : public ::testing::TestWithParam<PumpCase> {};

TEST_P(SfxPump, SendsAtMostOneQueuedByteAndPreservesTheRegisters) {
  const PumpCase& c = GetParam();
  const Fixture setup = [&] {
    set_widths(1, 1);
    g_cpu.A = 0xBEEF;
    g_cpu.X = 0x12;
    g_cpu.Y = 0x34;
    g_cpu.flag_c = 1;
    g_cpu.P |= 0x01;
    poke8(0x40, c.write);
    poke8(0x41, c.read);
    for (int i = 0; i < 14; ++i) poke8(0x42 + i, static_cast<uint8_t>(0xA0 + i));
  };
  const Result native = probed_native(bank_80_87D2_M1X1, Entry::Jsl, setup);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(native.sound, c.sent);
  expect_effect_bytes(native.outcome.writes, c.sent);
  EXPECT_EQ(native.outcome.wram[0x41], c.read_after);
  EXPECT_EQ(native.outcome.A, 0xBEEF);
  EXPECT_EQ(native.outcome.X, 0x12);
  EXPECT_EQ(native.outcome.Y, 0x34);
  EXPECT_EQ(native.outcome.m, 1);
  EXPECT_EQ(native.outcome.x, 1);
  EXPECT_EQ(native.outcome.c, 1);
  const Result ref = probed_reference(0x8087D2, Entry::Jsl, setup);
  expect_same_state(native.outcome, ref.outcome);
  EXPECT_EQ(native.outcome.cycles, ref.outcome.cycles);
  EXPECT_EQ(native.sound, ref.sound);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SfxPump,
    ::testing::Values(PumpCase{"empty", 5, 5, {}, 5},
                      PumpCase{"one_waiting", 3, 5, {{0x0014, 0x00A3}}, 4},
                      PumpCase{"index13_wraps", 13, 2, {{0x0014, 0x00AD}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Bounced from interpreted code inside the scheduler with the deadline inside the routine: it
// stops at one of its block starts and the interpreter finishes it.
TEST(SfxPump, StoppedByTheDeadlineIsFinishedByTheInterpreterWithTheSameEndState) {
  const auto setup = [] {
    set_widths(1, 1);
    g_cpu.A = 0x0077;
    poke8(0x40, 6);
    poke8(0x41, 4);
    for (int i = 0; i < 14; ++i) poke8(0x42 + i, static_cast<uint8_t>(0xC0 + i));
  };
  const uint32_t kCaller = 0x80FF10;
  const std::vector<uint32_t> kPumpBlocks = {0x8087E2, 0x8087EA, 0x8087EC, 0x8087F8,
                                             0x8087FC, 0x8087C9, 0x8087D1};

  // Interpreted throughout.
  boot_with_sound_probe();
  use_translations(false);
  setup();
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000);
  ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
  interp_bridge_set_master_deadline(0);
  const Outcome ref = capture(0, 0);
  const std::vector<SoundCall> ref_sound = sound_calls();
  ASSERT_EQ(ref_sound.size(), 1u);

  int yields = 0;
  for (uint64_t into = 40; into <= 600; into += 40) {
    boot_with_sound_probe();
    use_translations(true);
    setup();
    // The caller's JSL runs first (8 cycles); the deadline then falls inside the pump.
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 64 + into);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, kCaller), 0);
    uint32_t resume = interp_bridge_lle_resume_pc();
    interp_bridge_set_master_deadline(0);
    const bool stopped_inside = std::find(kPumpBlocks.begin(), kPumpBlocks.end(), resume & 0xFFFFFF) != kPumpBlocks.end();
    if (!stopped_inside) continue;
    ++yields;
    interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000);
    ASSERT_NE(interp_bridge_run_until_quiescent(&g_cpu, resume), 0);
    interp_bridge_set_master_deadline(0);
    const Outcome finished = capture(0, 0);
    SCOPED_TRACE("resumed at " + std::to_string(resume));
    expect_same_state(finished, ref);
    EXPECT_EQ(sound_calls(), ref_sound);
  }
  EXPECT_GT(yields, 2) << "deadlines inside the pump";
}

// ---- NMI handler ($80:81C0) ----

struct NmiCase {
  const char* name;
  uint8_t frame_flag;   // $0270
  uint8_t irq_bits;     // $0267
  bool updates;         // $80:820D and $80:83C9 called
  uint8_t inidisp;      // INIDISP afterwards
};

class NmiHandler : public ::testing::TestWithParam<std::tuple<NmiCase, int>> {};

RecompFn handler_variant(int widths) {
  static const RecompFn kVariants[4] = {bank_80_81C0_M0X0, bank_80_81C0_M0X1, bank_80_81C0_M1X0,
                                        bank_80_81C0_M1X1};
  return kVariants[widths];
}

// The updates ran when the fixed colour got its three writes.
int coldata_writes(const Outcome& o) {
  int n = 0;
  for (const RegisterWrite& w : o.writes) n += w.address == 0x2132;
  return n;
}

// The reference cartridge's byte-copy table has three rows; the interpreter charges one more cycle
// for each row's indexed store with 16-bit Y.
constexpr uint64_t kCopyRows = 3;

TEST_P(NmiHandler, BehavesAlikeInEveryWidthAndLeavesTheRegistersAsFound) {
  const NmiCase& c = std::get<0>(GetParam());
  const int widths = std::get<1>(GetParam());
  const Fixture setup = [&] {
    set_widths(static_cast<uint8_t>(widths >> 1), static_cast<uint8_t>(widths & 1));
    g_cpu.A = 0x1234;
    g_cpu.X = g_cpu.flag_x ? 0x56 : 0x5678;
    g_cpu.Y = g_cpu.flag_x ? 0x9A : 0x9ABC;
    g_cpu.D = 0x0300;
    g_cpu.DB = 0x7E;
    poke8(0x0270, c.frame_flag);
    poke8(0x0272, 0x0F);
    poke8(0x0267, c.irq_bits);
    poke8(0x02A9, 0x81);
    poke16(0x0268, 0x00B4);
    g_snes->vTimer = 0x0123;
  };
  const Result native = probed_native(handler_variant(widths), Entry::Interrupt, setup);
  EXPECT_EQ(native.outcome.result, 0);
  EXPECT_EQ(coldata_writes(native.outcome), c.updates ? 3 : 0);
  EXPECT_EQ(native.outcome.wram[0x0270], 0xFF);
  EXPECT_EQ(g_ppu->inidisp, c.inidisp);
  EXPECT_EQ(native.outcome.A, 0x1234);
  EXPECT_EQ(native.outcome.D, 0x0300);
  EXPECT_EQ(native.outcome.DB, 0x7E);
  EXPECT_EQ(native.outcome.S, 0x1F00);
  if (c.irq_bits) {
    EXPECT_EQ(native.outcome.wram[0x02A9], 0x81 | c.irq_bits);
    EXPECT_EQ(native.outcome.v_timer, 0x00B4);
  } else {
    EXPECT_EQ(native.outcome.wram[0x02A9], 0x81);
    EXPECT_EQ(native.outcome.v_timer, 0x0123) << "VTIME untouched";
  }

  const Result ref = probed_reference(0x8081C0, Entry::Interrupt, setup);
  expect_same_state(native.outcome, ref.outcome);
  EXPECT_EQ(native.outcome.cycles + (c.updates ? kCopyRows : 0), ref.outcome.cycles);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NmiHandler,
    ::testing::Combine(::testing::Values(NmiCase{"finished_frame", 0x00, 0x00, true, 0x80},
                                         NmiCase{"unfinished_frame", 0xFF, 0x00, false, 0x0F},
                                         NmiCase{"irq_set_up", 0x00, 0x20, true, 0x80}),
                       ::testing::Values(0, 1, 2, 3)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_w" + std::to_string(std::get<1>(info.param));
    });

// ---- Start-up and scheduler ($80:800E) ----

// The scheduler waits for the NMI's frame flag for ever when nothing interrupts it: a watchdog
// clock that reports five seconds gone once the start-up has set $02A9 ends the native run there.
uint64_t startup_clock() { return g_ram[0x02A9] == 0x81 ? 60000 : 0; }

TEST(StartUp, ReachesTheSchedulersFirstWaitWithTheConsoleSetUpAndTask0Created) {
  boot_with_sound_probe();
  use_translations(true);
  set_widths(0, 0);
  g_cpu.S = 0x1FFF;
  g_cpu.X = 0x1FFF;
  poke8(0x0270, 0xAA);
  watchdog_set_clock(startup_clock);
  snes_frame_counter = 1;  // the watchdog sleeps on frame 0
  WatchdogFrameStart();
  if (setjmp(g_watchdog_jmp) == 0) {
    bank_80_800E_M0X0(&g_cpu);
    FAIL() << "the start-up returned";
  }
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
  recomp_stack_frame_start();
  const Outcome native = capture(0, 0);
  const std::vector<SoundCall> native_sound = sound_calls();

  EXPECT_EQ(native.D, 0);
  EXPECT_EQ(native.S, 0x1FFF);
  EXPECT_EQ(native.m, 1);
  EXPECT_EQ(native.x, 1);
  EXPECT_EQ(native.wram[0x0270], 0) << "work RAM cleared";
  EXPECT_EQ(std::vector<uint8_t>(native.wram.begin() + 0x10, native.wram.begin() + 0x14),
            (std::vector<uint8_t>{0x02, 0x01, 0x7A, 0x1B}));
  EXPECT_EQ(std::vector<uint8_t>(native.wram.begin() + 0x1B7B, native.wram.begin() + 0x1B80),
            (std::vector<uint8_t>{0x00, 0x08, 0xFF, 0x9F, 0x80}));
  EXPECT_EQ(native.wram[0x02A9], 0x81);
  EXPECT_EQ(native.nmi_enabled, 1);
  EXPECT_EQ(native.auto_joy, 1);
  EXPECT_EQ(g_ppu->cgwsel, 0x00) << "CGWSEL last written $00";
  EXPECT_EQ(g_ppu->inidisp, 0x8F);
  EXPECT_EQ(native_sound, (std::vector<SoundCall>{{0x0000, 0x0000}, {0x0001, 0x0000}}));
  // Command 1 uploaded the sound program through the boot ROM (its first header counter, $CC)
  // and waited for the program's ready mark.
  const std::vector<RegisterWrite> ports = port_writes(native.writes);
  EXPECT_NE(std::find(ports.begin(), ports.end(), RegisterWrite{0x2140, 0xCC}), ports.end());
  EXPECT_EQ(g_snes->apu->outPorts[2] | (g_snes->apu->outPorts[3] << 8), 0x0968);

  // The same start-up interpreted, stopped before its first wait.
  boot_with_sound_probe();
  use_translations(false);
  set_widths(0, 0);
  g_cpu.S = 0x1FFF;
  g_cpu.X = 0x1FFF;
  poke8(0x0270, 0xAA);
  const uint32_t stop[] = {0x8085AD};
  interp_bridge_resume_task(&g_cpu, 0x80800E, 0x1FFF, stop, 1);
  const Outcome ref = capture(0, 0);
  EXPECT_TRUE(native.wram == ref.wram) << "work RAM";
  EXPECT_TRUE(native.vram == ref.vram) << "VRAM";
  EXPECT_TRUE(native.cgram == ref.cgram) << "CGRAM";
  EXPECT_TRUE(native.oam == ref.oam) << "OAM";
  EXPECT_TRUE(native.ppu_regs == ref.ppu_regs) << "PPU registers";
  EXPECT_TRUE(native.dma == ref.dma) << "DMA registers";
  EXPECT_EQ(native.S, ref.S);
  EXPECT_EQ(native.D, ref.D);
  EXPECT_EQ(native.DB, ref.DB);
  EXPECT_EQ(native.X, ref.X);
  EXPECT_EQ(native.Y, ref.Y);
  EXPECT_EQ(native.m, ref.m);
  EXPECT_EQ(native.x, ref.x);
  EXPECT_EQ(native.nmi_enabled, ref.nmi_enabled);
  EXPECT_EQ(native.wram_port, ref.wram_port);
  EXPECT_EQ(native_sound, sound_calls());
  EXPECT_TRUE(port_writes(native.writes) == port_writes(ref.writes))
      << "what reached the sound ports" << first_difference(port_writes(native.writes), port_writes(ref.writes));
}

// One scheduler pass natively: at the first wait the watchdog clock (read every 10,000 blocks)
// plays the NMI, setting the frame flag and the slots; at the next wait it ends the run.
struct SlotSet {
  uint8_t state, countdown;
};
const SlotSet kPassSlots[12] = {{1, 2}, {0, 7}, {3, 1}, {1, 0}, {0, 0}, {0, 0},
                                {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 5}};
int g_pass_phase = 0;

uint64_t pass_clock() {
  if (g_ram[0x02A9] != 0x81) return 0;
  if (g_pass_phase == 0) {
    g_pass_phase = 1;
    for (int i = 0; i < 12; ++i) {
      g_ram[0x10 + 4 * i] = kPassSlots[i].state;
      g_ram[0x11 + 4 * i] = kPassSlots[i].countdown;
    }
    g_ram[0x40] = 3;  // one sound effect waiting
    g_ram[0x41] = 2;
    g_ram[0x44] = 0x5C;
    g_ram[0x0270] = 0xFF;
    return 0;
  }
  return g_ram[0x0270] == 0 ? 60000 : 0;
}

TEST(Scheduler, OnePassCountsDownSleepersSkipsOtherStatesClearsTheFlagAndPumps) {
  boot_with_sound_probe();
  use_translations(true);
  set_widths(0, 0);
  g_cpu.S = 0x1FFF;
  g_pass_phase = 0;
  watchdog_set_clock(pass_clock);
  snes_frame_counter = 1;
  WatchdogFrameStart();
  if (setjmp(g_watchdog_jmp) == 0) {
    bank_80_800E_M0X0(&g_cpu);
    FAIL() << "the scheduler returned";
  }
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
  recomp_stack_frame_start();
  ASSERT_EQ(g_pass_phase, 1);
  // Sleeping slots count down; a countdown of 0 wraps to 255 (256 visits); other states stay.
  EXPECT_EQ(g_ram[0x11], 1);
  EXPECT_EQ(g_ram[0x15], 7);
  EXPECT_EQ(g_ram[0x18], 3);
  EXPECT_EQ(g_ram[0x19], 1);
  EXPECT_EQ(g_ram[0x1D], 0xFF);
  EXPECT_EQ(g_ram[0x3D], 4) << "slot 11 served too";
  EXPECT_EQ(g_ram[0x0270], 0) << "cleared once per pass";
  EXPECT_EQ(g_ram[0x41], 3) << "the pump took one entry";
  // The sound system start-up (commands 0 and 1), then the pumped byte as command 20.
  EXPECT_EQ(sound_calls(), (std::vector<SoundCall>{{0x0000, 0x0000}, {0x0001, 0x0000}, {0x0014, 0x005C}}));
  const std::vector<RegisterWrite> ports = port_writes(register_writes());
  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back().address, 0x2141) << "the pumped byte went out last, on the effect port";
  EXPECT_EQ(ports.back().value & 0x7F, 0x5C);
  EXPECT_EQ(g_cpu.S, 0x1FFF);
  EXPECT_EQ(g_cpu.D, 0);
}

// ---- Task switches ----

// The start-up runs natively up to the scheduler; at NMITIMEN = $81, its last register write
// before the scheduler, a finished NMI is played: the frame flag set and the case's slot and
// context record laid out. The scheduler then switches to the task, whose first instruction is the
// RTL at $80:87D1: an interpreter hook there sees the registers the task starts with, and the
// RTL's return past the run's entry ends the run. The same start-up interpreted stops at the same
// places, so the guest cycles of the start-up block and of the scheduler's pass are compared too.
constexpr uint32_t kTask = 0x8087D1;
constexpr uint16_t kRecord = 0x1C40;  // the case's context record (saved S)

struct TaskCase {
  const char* name;
  uint8_t slot;   // offset 4i
  uint8_t state;  // 2 runnable, 1 sleeping with countdown 1
};

struct TaskStart {
  bool reached = false;
  uint16_t A = 0, X = 0, Y = 0, S = 0, D = 0;
  uint8_t DB = 0, PB = 0, P = 0, slot = 0, flag = 0, saved_s_byte = 0;
  uint64_t cycles = 0;
};

const TaskCase* g_task_case = nullptr;
bool g_task_laid_out = false;
uint64_t g_cycles_at_memsel = 0, g_cycles_at_nmi_on = 0;
TaskStart g_task_start;

void lay_out_task() {
  const TaskCase& c = *g_task_case;
  for (int i = 0; i < 0x30; ++i) g_ram[0x10 + i] = 0;
  g_ram[0x10 + c.slot] = c.state;
  g_ram[0x11 + c.slot] = 1;
  poke16(0x12 + c.slot, kRecord);
  if (c.state == 2) {
    // {D, resume - 1, bank}
    poke16(kRecord + 1, 0x0800);
    poke16(kRecord + 3, 0x87D0);
    poke8(kRecord + 5, 0x80);
  } else {
    // {DB, D, Y, X, P, resume - 1, bank}; P: 8-bit A, 16-bit X and Y, carry.
    poke8(kRecord + 1, 0x7E);
    poke16(kRecord + 2, 0x1234);
    poke16(kRecord + 4, 0x5678);
    poke16(kRecord + 6, 0x9ABC);
    poke8(kRecord + 8, 0x21);
    poke16(kRecord + 9, 0x87D0);
    poke8(kRecord + 11, 0x80);
  }
  g_ram[0x40] = g_ram[0x41] = 0;
  g_ram[0x0270] = 0xFF;
  g_task_laid_out = true;
}

// A native block is charged at its start, so at MEMSEL (in the start-up block) and at NMITIMEN (in
// the block before the scheduler) the counter holds the cycles to the end of those blocks: where
// the interpreted run is stopped at $80:8117 and $80:859F.
void task_writes(uint16_t address, uint8_t value) {
  if (address == 0x420D && g_cycles_at_memsel == 0) g_cycles_at_memsel = g_cpu.cycles;
  if (address == 0x4200 && value == 0x81 && !g_task_laid_out) {
    g_cycles_at_nmi_on = g_cpu.cycles;
    lay_out_task();
  }
}

TaskStart task_state(const CpuState* s) {
  TaskStart t;
  t.reached = true;
  t.A = s->A;
  t.X = s->X;
  t.Y = s->Y;
  t.S = s->S;
  t.D = s->D;
  t.DB = s->DB;
  t.PB = s->PB;
  t.P = s->P;
  t.slot = g_ram[0x0001];
  t.flag = g_ram[0x0270];
  t.saved_s_byte = g_ram[kRecord];
  t.cycles = s->cycles;
  return t;
}

void task_entered(CpuState* s, uint32_t) {
  if (g_task_start.reached) return;
  g_task_start = task_state(s);
}

// Ends the native run if the scheduler passes the task by and waits for the next frame.
uint64_t task_clock() { return g_task_laid_out && g_ram[0x0270] == 0 ? 60000 : 0; }

void start_task_case(const TaskCase& c, bool translations) {
  boot_with_sound_probe();
  use_translations(translations);
  set_widths(0, 0);
  g_cpu.S = 0x1FFF;
  g_cpu.X = 0x1FFF;
  g_task_case = &c;
  g_task_laid_out = false;
  g_cycles_at_memsel = g_cycles_at_nmi_on = 0;
  g_task_start = {};
  recomp_set_register_write_observer(task_writes);
}

class TaskSwitch : public ::testing::TestWithParam<TaskCase> {};

TEST_P(TaskSwitch, StartsTheTaskWithItsContextRecordLikeTheGuestCode) {
  const TaskCase& c = GetParam();
  start_task_case(c, true);
  const uint64_t start = g_cpu.cycles;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_pre_opcode_hook(kTask, task_entered);
  watchdog_set_clock(task_clock);
  snes_frame_counter = 1;
  WatchdogFrameStart();
  if (setjmp(g_watchdog_jmp) == 0) bank_80_800E_M0X0(&g_cpu);
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  recomp_stack_frame_start();
  const TaskStart native = g_task_start;
  const uint64_t native_startup = g_cycles_at_memsel - start;
  const uint64_t native_pass = native.cycles - g_cycles_at_nmi_on;
  ASSERT_TRUE(native.reached) << "the scheduler never switched to the task";

  EXPECT_EQ(native.slot, c.slot) << "the slot offset stored at $0001";
  EXPECT_EQ(native.PB, 0x80);
  EXPECT_EQ(native.flag, c.slot == 0x2C ? 0 : 0xFF) << "slot 11 clears the frame flag first";
  if (c.state == 2) {
    EXPECT_EQ(native.DB, 0x80);
    EXPECT_EQ(native.D, 0x0800);
    EXPECT_EQ(native.S, kRecord + 5);
    EXPECT_EQ(native.saved_s_byte, 0x80) << "the bank pushed and pulled into DB";
  } else {
    EXPECT_EQ(native.DB, 0x7E);
    EXPECT_EQ(native.D, 0x1234);
    EXPECT_EQ(native.Y, 0x5678);
    EXPECT_EQ(native.X, 0x9ABC);
    EXPECT_EQ(native.P, 0x21);
    EXPECT_EQ(native.S, kRecord + 11);
  }

  // Interpreted: stopped after the start-up block, at the scheduler and at the task.
  start_task_case(c, false);
  const uint32_t after_first_block[] = {0x808117};
  const uint32_t at_scheduler[] = {0x80859F};
  const uint32_t at_task[] = {kTask};
  interp_bridge_resume_task(&g_cpu, 0x80800E, 0x1FFF, after_first_block, 1);
  const uint64_t ref_startup = g_cpu.cycles - start;
  interp_bridge_resume_task(&g_cpu, 0x808117, 0x1FFF, at_scheduler, 1);
  const uint64_t ref_scheduler = g_cpu.cycles;
  interp_bridge_resume_task(&g_cpu, 0x80859F, 0x1FFF, at_task, 1);
  recomp_set_register_write_observer(log_register_write);
  const TaskStart ref = task_state(&g_cpu);
  EXPECT_EQ(native.A, ref.A);
  EXPECT_EQ(native.X, ref.X);
  EXPECT_EQ(native.Y, ref.Y);
  EXPECT_EQ(native.S, ref.S);
  EXPECT_EQ(native.D, ref.D);
  EXPECT_EQ(native.DB, ref.DB);
  EXPECT_EQ(native.PB, ref.PB);
  EXPECT_EQ(native.P, ref.P);
  EXPECT_EQ(native.slot, ref.slot);
  EXPECT_EQ(native.flag, ref.flag);
  EXPECT_EQ(native.saved_s_byte, ref.saved_s_byte);
  EXPECT_EQ(native_startup, ref_startup) << "the start-up block";
  EXPECT_EQ(native_pass, ref.cycles - ref_scheduler) << "the scheduler's pass up to the switch";
}

INSTANTIATE_TEST_SUITE_P(Cases, TaskSwitch,
                         ::testing::Values(TaskCase{"runnable_slot0", 0x00, 2}, TaskCase{"runnable_slot1", 0x04, 2},
                                           TaskCase{"sleeper_slot2", 0x08, 1}, TaskCase{"runnable_slot11", 0x2C, 2},
                                           TaskCase{"sleeper_slot11", 0x2C, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
