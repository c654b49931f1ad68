// Idle detection of runs until quiescent, checked against hand-computed clocks: the quiescence
// ring on a pure spin, the $00D9 wait skip's charges and stops, and the vertical-blank
// fast-forward's skip over whole loop periods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "console/snes.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "stubs/test_game_info.h"

namespace {

class Idle : public ::testing::Test {
 protected:
  // A HiROM cartridge with `code` at $C0:addr (and the D9 loop at $C0:84B2 unless replaced).
  void boot(uint16_t addr, std::initializer_list<uint8_t> code, bool d9_loop = true) {
    boot(addr, std::span<const uint8_t>(code.begin(), code.size()), d9_loop);
  }
  void boot(uint16_t addr, std::span<const uint8_t> code, bool d9_loop = true) {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::HiRom, 64 * 1024);
    if (d9_loop) cart.at(0xC0, 0x84B2, {0xA5, 0xD9, 0xF0, 0xFC});
    cart.at(0xC0, addr, code);
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.flag_i = 0;
    g_cpu.S = 0x01FF;
  }
  // Puts the CPU clock and the machine's beam at `master`, with refresh charged up to it.
  static void clock_at(uint64_t master) {
    g_cpu.master_cycles = master;
    for (int k = 0; k < 4 && g_snes->masterClock < master; ++k)  // a sync stops at IRQ points
      snes_sync_master_clock(g_snes, master);
    g_snes->inIrq = 0;
    snes_refresh_state_set(0, master);
  }
};

// ---- Quiescence ----

TEST_F(Idle, PureTwoInstructionSpinIsQuiescentOnItsThirdPass) {
  // LDA $7E0012 (long: work RAM through bank $7E is not a volatile read) / BEQ back.
  boot(0x9000, {0xAF, 0x12, 0x00, 0x7E, 0xF0, 0xFA});
  g_cpu.flag_i = 1;
  g_cpu.A = 0;  // the load leaves the registers as they are: the first pass already repeats
  g_cpu.flag_z = 1;
  g_cpu.flag_n = 0;
  clock_at(1000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC09000), kInterpRunStop);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  // The run's first step keeps no snapshot (step count 0 marks a slot unused), so the passes are
  // counted from the first branch: the third pass stops at its branch after three loads.
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC09004u);
  EXPECT_EQ(g_cpu.cycles, 3u * 5 + 2u * 3);
  // Load: 4 code bytes at 8 clocks + a work-RAM read at 8. Taken branch: 2 code bytes + 6. No
  // refresh falls in line 0 from 1000 on.
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 3 * 40 + 2 * 22);
}

// Spins in slow ROM of 1 to 65 instructions, entered from a NOP (the run's first step keeps no
// snapshot). Every register starts as the loop leaves it, so a loop the ring can hold stops as
// its third pass starts, after the NOP and exactly two passes.
struct SpinCase {
  const char* name;
  std::vector<uint8_t> code;  // at $C0:9001, after the NOP at $C0:9000 where the run starts
  bool quiescent;
  uint64_t cycles;      // 65816 cycles run after the NOP before the stop (quiescent cases)
  uint16_t resume;      // where the run stops (quiescent cases)
};

std::vector<uint8_t> nops_then_branch_back(int nops) {
  std::vector<uint8_t> code(nops, 0xEA);
  code.push_back(0x80);  // BRA to the first NOP
  code.push_back(static_cast<uint8_t>(-(nops + 2)));
  return code;
}

void PrintTo(const SpinCase& c, std::ostream* os) { *os << c.name; }

class Spin : public Idle, public ::testing::WithParamInterface<SpinCase> {};

TEST_P(Spin, PureLoopsUpTo64InstructionsStopOnTheirThirdPass) {
  const SpinCase& c = GetParam();
  std::vector<uint8_t> code{0xEA};
  code.insert(code.end(), c.code.begin(), c.code.end());
  boot(0x9000, code, false);
  g_cpu.flag_i = 1;
  g_cpu.flag_z = 0;
  g_cpu.flag_n = 0;
  g_cpu.A = 0x0005;
  g_cpu.X = 0x0010;
  g_ram[0x12] = 5;
  clock_at(1000);
  interp_bridge_set_master_deadline(1000 + 20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC09000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), c.quiescent ? 1 : 0);
  if (c.quiescent) {
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC00000u | c.resume);
    EXPECT_EQ(g_cpu.cycles, 2 + c.cycles);
  } else {
    EXPECT_GE(g_cpu.master_cycles, 1000u + 20000);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Quiescence, Spin,
    ::testing::Values(
        // BRA to itself: 3 cycles a pass.
        SpinCase{"BranchToItself", {0x80, 0xFE}, true, 2 * 3, 0x9001},
        // LDA $7E0012 (5) / BNE back (3), the byte non-zero.
        SpinCase{"LoadAndBranch", {0xAF, 0x12, 0x00, 0x7E, 0xD0, 0xFA}, true, 2 * 8, 0x9001},
        // INX / DEX / BRA back: X changes inside the pass and is back at its end (2 + 2 + 3).
        SpinCase{"RegisterChangedAndRestored", {0xE8, 0xCA, 0x80, 0xFC}, true, 2 * 7, 0x9001},
        // 63 NOPs and the branch fill the ring exactly (63 * 2 + 3).
        SpinCase{"SixtyFourInstructions", nops_then_branch_back(63), true, 2 * 129, 0x9001},
        // One more and every pass has left the ring before it comes round again.
        SpinCase{"SixtyFiveInstructions", nops_then_branch_back(64), false, 0, 0},
        // STA $7E0012 / BRA back: the same bytes each pass, but every pass writes.
        SpinCase{"StoreEachPass", {0x8F, 0x12, 0x00, 0x7E, 0x80, 0xFA}, false, 0, 0},
        // INX / BNE back counts X from $10 to 0 and is never taken for idle; the BRA to itself
        // after it is. 240 INX, 239 taken and one untaken BNE, then two passes of the BRA.
        SpinCase{"CounterRunsOutThenSpins", {0xE8, 0xD0, 0xFD, 0x80, 0xFE}, true,
                 240 * 2 + 239 * 3 + 2 + 2 * 3, 0x9004}),
    [](const ::testing::TestParamInfo<SpinCase>& i) { return std::string(i.param.name); });

TEST_F(Idle, VolatilePollIsNeverQuiescentAndRunsToTheDeadline) {
  // LDA $0012 (the low work-RAM mirror is volatile) / BEQ back.
  boot(0x9000, {0xAD, 0x12, 0x00, 0xF0, 0xFB});
  g_cpu.flag_i = 1;
  g_cpu.DB = 0x00;
  clock_at(1000);
  interp_bridge_set_master_deadline(1000 + 5000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC09000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_GE(g_cpu.master_cycles, 6000u);
}

// ---- The $00D9 wait skip ----

struct D9Case {
  const char* name;
  uint16_t pc;       // $84B2 (load) or $84B4 (branch)
  uint8_t d9;        // the work-RAM byte
  uint8_t z;         // Z on entry (at the branch)
  uint64_t deadline;
  bool irq;          // machine IRQ flag on entry
  uint64_t cycles, master;
  uint32_t resume;   // 0: the step ended at $84B5 (the run then stops at the deadline there)
};

class D9 : public Idle, public ::testing::WithParamInterface<D9Case> {};

TEST_P(D9, ChargesAndStops) {
  const D9Case& c = GetParam();
  // After the loop (the instruction after the 2-byte BEQ): WAI, so a run that leaves the loop stops
  // right there.
  boot(0x84B6, {0xCB}, true);
  g_ram[0xD9] = c.d9;
  g_cpu.flag_z = c.z;
  g_snes->vIrqEnabled = 1;
  g_snes->vTimer = 216;
  g_snes->inIrq = c.irq ? 1 : 0;
  const uint64_t epochs = g_interp_bridge_write_epoch + s_interp_continuous_read_epoch;
  uint64_t phase0 = 0, charged0 = 0;
  snes_refresh_state_get(&phase0, &charged0);
  const uint64_t pending0 = s_apu_pending_master;
  interp_bridge_set_master_deadline(c.deadline);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC00000 | c.pc), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  if (c.resume) {
    EXPECT_EQ(g_cpu.cycles, c.cycles);
    EXPECT_EQ(g_cpu.master_cycles, c.master);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), c.resume);
    EXPECT_EQ(g_snes->masterClock, c.master);
    EXPECT_EQ(g_cpu.published_master, c.master);
    // No refresh, no audio time, no epochs.
    uint64_t phase = 0, charged = 0;
    snes_refresh_state_get(&phase, &charged);
    EXPECT_EQ(charged, charged0);
    EXPECT_EQ(s_apu_pending_master, pending0);
    EXPECT_EQ(g_interp_bridge_write_epoch + s_interp_continuous_read_epoch, epochs);
  } else {
    // The skip ended the step after the BEQ; the WAI there was interpreted (3 cycles, one code
    // fetch of 8 clocks and two internal cycles of 6).
    EXPECT_EQ(g_cpu.cycles, c.cycles + 3);
    EXPECT_EQ(g_cpu.master_cycles, c.master + 8 + 12);
    EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B7u);
  }
  g_snes->inIrq = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D9,
    ::testing::Values(
        // IRQ pending on entry: stops before charging anything.
        D9Case{"irq_on_entry", 0x84B2, 0, 0, 0, true, 0, 0, 0xC084B2},
        // Waiting: six loads and six taken branches (36 clocks a pass) pass the deadline of 200;
        // the check at the top of the loop stops it with the PC at the load.
        D9Case{"deadline_at_loop_top", 0x84B2, 0, 0, 200, false, 36, 216, 0xC084B2},
        // Deadline met right after a load: stop at the branch.
        D9Case{"deadline_after_load", 0x84B2, 0, 0, 54, false, 9, 54, 0xC084B4},
        // Entered at a taken branch: branch first, then the loads.
        D9Case{"entered_at_branch", 0x84B4, 0, 1, 40, false, 9, 54, 0xC084B2},
        // Byte already set, entered at the branch with Z clear: one untaken branch, 2 / 12.
        D9Case{"branch_falls_through", 0x84B4, 7, 0, 0, false, 2, 12, 0},
        // Byte already set at the load: one load and one untaken branch, 5 / 30.
        D9Case{"load_then_exit", 0x84B2, 7, 0, 0, false, 5, 30, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each guard of the D9 skip alone makes the loop run interpreted: from a state in which one
// load and one untaken branch are charged as 18 + 12 clocks, then the WAI after the loop (20).
struct D9GuardCase {
  const char* name;
  bool irq_disable, timing_active, wide_a, emulation;
  uint16_t d;
  bool v_irq;
  bool skipped;
};

class D9Guard : public Idle, public ::testing::WithParamInterface<D9GuardCase> {};

TEST_P(D9Guard, SkipsOnlyWhenEveryConditionHolds) {
  const D9GuardCase& c = GetParam();
  boot(0x84B6, {0xCB}, true);
  g_ram[0xD9] = 7;
  g_ram[0x1D9] = 7;
  g_cpu.flag_i = c.irq_disable;
  g_cpu.flag_m = !c.wide_a;
  g_cpu.flag_e = c.emulation;
  g_cpu.D = c.d;
  g_snes->vIrqEnabled = c.v_irq;
  g_snes->vTimer = 216;
  // An access in progress (a nested run's first step) is not a step the skip may take.
  s_interp_bus_timing_active = c.timing_active;
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  if (c.skipped)
    EXPECT_EQ(g_cpu.master_cycles, 18u + 12 + 20);
  else
    EXPECT_NE(g_cpu.master_cycles, 18u + 12 + 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, D9Guard,
    ::testing::Values(D9GuardCase{"skipped", false, false, false, false, 0, true, true},
                      D9GuardCase{"interrupts_disabled", true, false, false, false, 0, true, false},
                      D9GuardCase{"timing_active", false, true, false, false, 0, true, false},
                      D9GuardCase{"sixteen_bit_a", false, false, true, false, 0, true, false},
                      D9GuardCase{"emulation_mode", false, false, false, true, 0, true, false},
                      D9GuardCase{"direct_page_moved", false, false, false, false, 0x0100, true, false},
                      D9GuardCase{"vertical_irq_off", false, false, false, false, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Idle, D9SkipSwitchedOffByTheEnvironmentInterpretsTheLoop) {
  setenv("CORVANE_NO_D9FF", "1", 1);
  boot(0x84B6, {0xCB}, true);
  g_ram[0xD9] = 0;
  g_snes->vIrqEnabled = 1;
  g_snes->vTimer = 216;
  interp_bridge_set_master_deadline(200);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  interp_bridge_set_master_deadline(0);
  // Interpreted: LDA dp costs its three bus accesses at 8 clocks (24), not the skip's 18.
  EXPECT_NE(g_cpu.master_cycles % 18, 0u);
}

TEST_F(Idle, D9SkipStaysOffWhenTheCodeDiffers) {
  boot(0x84B2, {0xA5, 0xD9, 0xF0, 0xFA}, false);  // a different branch displacement
  g_ram[0xD9] = 7;
  g_snes->vIrqEnabled = 1;
  g_snes->vTimer = 216;
  interp_bridge_set_master_deadline(1);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_cpu.cycles, 3u);  // one interpreted LDA, then the deadline
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B4u);
}

// ---- The vertical-blank fast-forward ----

struct VffCase {
  const char* name;
  bool long_load;         // LDA $xx4212 (period 48) instead of LDA $4212 (42)
  bool bmi;               // BMI (wait for the blank to end) instead of BPL
  uint16_t line;          // beam line (the clock is at its start)
  int virq_line;          // -1: vertical IRQ off
  uint64_t skip;          // the expected jump of the master clock
};

class Vff : public Idle, public ::testing::WithParamInterface<VffCase> {};

uint64_t g_master_at_hook = 0;
bool g_hook_seen = false;

TEST_P(Vff, SkipsWholeLoopPeriods) {
  const VffCase& c = GetParam();
  const uint8_t op = c.long_load ? 0xAF : 0xAD;
  const uint8_t br = c.bmi ? 0x30 : 0x10;
  if (c.long_load)
    boot(0x849E, {op, 0x12, 0x42, 0x00, br, 0xFA, 0xCB}, false);
  else
    boot(0x849E, {op, 0x12, 0x42, br, 0xFB, 0xCB}, false);
  snes_frame_counter = 11;
  g_snes->hIrqEnabled = 0;
  g_snes->vIrqEnabled = c.virq_line >= 0;
  g_snes->vTimer = c.virq_line >= 0 ? static_cast<uint16_t>(c.virq_line) : 0;
  const uint64_t start = uint64_t(c.line) * 1364;
  clock_at(start);
  ASSERT_EQ(g_snes->vPos, c.line);
  g_hook_seen = false;
  interp_bridge_set_pre_opcode_hook(0xC0849E, [](CpuState* s, uint32_t) {
    if (!g_hook_seen) g_master_at_hook = s->master_cycles;
    g_hook_seen = true;
  });
  interp_bridge_set_master_deadline(0);
  if (c.skip == 0) interp_bridge_set_master_deadline(0);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC0849E);
  EXPECT_EQ(g_master_at_hook, start + c.skip);
  EXPECT_EQ(s_apu_pending_master < 1024u, true);  // handed to the audio unit
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vff,
    ::testing::Values(
        // Line 100 to the first clock of vertical blank: 306,900 - 136,400 = 170,500, rounded up
        // to whole 42-clock passes: 4,060 * 42.
        VffCase{"bpl_to_vblank", false, false, 100, -1, 170520},
        // With the IRQ on line 150 the loop stops short of it: 204,600 - 136,400 - 1 = 68,199,
        // rounded down to 1,623 * 42.
        VffCase{"bpl_short_of_irq", false, false, 100, 150, 68166},
        // An IRQ line already passed does not hold it back.
        VffCase{"bpl_irq_passed", false, false, 100, 50, 170520},
        // Line 1, long load: 306,900 - 1,364 = 305,536 rounded up to 6,366 * 48 = 305,568; more
        // than one audio chunk of 188,220.
        VffCase{"bpl_long_two_chunks", true, false, 1, -1, 305568},
        // In vertical blank at line 230 waiting for it to end: 357,368 - 313,720 = 43,648,
        // rounded down to 909 * 48.
        VffCase{"bmi_long_to_frame_end", true, true, 230, -1, 43632},
        // The IRQ line lies ahead inside the blank: nothing.
        VffCase{"bmi_irq_ahead", false, true, 230, 240, 0},
        // Line 0 is not waiting for anything the skip knows.
        VffCase{"line_zero", false, false, 0, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Each guard of the fast-forward alone keeps it from firing: a case per guard, changed from a
// state in which it fires (line 100, frame 11, no IRQ, interrupts enabled, no deadline).
struct VffGuardCase {
  const char* name;
  int frame;
  bool h_irq;
  bool irq_disable;
  bool deadline;        // a deadline well past the start (the frame scheduler always sets one)
  const char* off;      // CORVANE_NO_VBLANK_FF, or null
  bool fires;
};

class VffGuard : public Idle, public ::testing::WithParamInterface<VffGuardCase> {};

TEST_P(VffGuard, FiresOnlyWhenEveryConditionHolds) {
  const VffGuardCase& c = GetParam();
  if (c.off) setenv("CORVANE_NO_VBLANK_FF", c.off, 1);
  boot(0x849E, {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xCB}, false);
  snes_frame_counter = c.frame;
  g_snes->vIrqEnabled = 0;
  g_snes->hIrqEnabled = c.h_irq;
  g_snes->hTimer = 400;  // no IRQ point on any line
  g_cpu.flag_i = c.irq_disable;
  clock_at(100 * 1364);
  g_hook_seen = false;
  interp_bridge_set_pre_opcode_hook(0xC0849E, [](CpuState* s, uint32_t) {
    if (!g_hook_seen) g_master_at_hook = s->master_cycles;
    g_hook_seen = true;
  });
  interp_bridge_set_master_deadline(c.deadline ? 100 * 1364 + 5000 : 0);
  interp_bridge_run_until_quiescent(&g_cpu, 0xC0849E);
  interp_bridge_set_master_deadline(0);
  ASSERT_TRUE(g_hook_seen);
  EXPECT_EQ(g_master_at_hook, 100u * 1364 + (c.fires ? 170520 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VffGuard,
    ::testing::Values(VffGuardCase{"fires", 11, false, false, false, nullptr, true},
                      VffGuardCase{"frame_ten", 10, false, false, false, nullptr, false},
                      VffGuardCase{"horizontal_irq", 11, true, false, false, nullptr, false},
                      VffGuardCase{"interrupts_disabled", 11, false, true, false, nullptr, false},
                      VffGuardCase{"deadline_set", 11, false, false, true, nullptr, false},
                      VffGuardCase{"switched_off", 11, false, false, false, "1", false},
                      VffGuardCase{"switch_zero_is_on", 11, false, false, false, "0", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Idle, FastForwardLogsItsEntryAndFire) {
  setenv("CORVANE_VFF_LOG", "1", 1);
  boot(0x849E, {0xAD, 0x12, 0x42, 0x10, 0xFB, 0xCB}, false);
  snes_frame_counter = 11;
  g_snes->vIrqEnabled = 0;
  g_snes->hIrqEnabled = 0;
  clock_at(100 * 1364);
  testing::internal::CaptureStderr();
  interp_bridge_run_until_quiescent(&g_cpu, 0xC0849E);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[VFF] entry f=11 pc=C0849E m=136400 intra=136400 v=100 h=0"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[VFF] fire f=11 pc=C0849E m=136400 v=100 h=0 d=170520 target=306920 "
                     "skip=170520"),
            std::string::npos)
      << err;
}

}  // namespace
