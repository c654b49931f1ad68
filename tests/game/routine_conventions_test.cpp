// The calling scheme of the translated routines, checked with toy routines written to it on the
// reference cartridge's machine: the header yield, the scheduler-only yield, the prologue, block
// charges and extra cycles, calls without a variant, tail chains and the return protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "reference_machine.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"

namespace {

using namespace refm;

constexpr int kYield = 0x40000000;
constexpr uint32_t kToyT = 0x809000;  // a translated target (toy_target)

int g_target_runs = 0;
RoutineEntry g_seen_entry;

// A routine that runs one 28-cycle block and returns with RTS (frame 2) or RTL (frame 3).
template <int Frame, bool SchedulerYield>
int toy_plain(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_plain", 0x809100, SchedulerYield, &r)) return r;
  g_seen_entry = routine_prologue(s);
  if (routine_block(s, 0x809100, 28, &r)) return r;
  return routine_return(s, g_seen_entry, Frame, 0x809110);
}

// The translated target reached by dispatch: counts its runs and returns with RTS.
int toy_target(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_target", kToyT, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  ++g_target_runs;
  if (routine_block(s, kToyT, 6, &r)) return r;
  return routine_return(s, e, 2, kToyT);
}

const RecompDispatchEntry kToyRows[] = {
    {kToyT, {toy_target, toy_target, toy_target, toy_target}, 0},
    {0xFFFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0},
};

void boot_toys() {
  boot();
  cpu_select_program(kToyRows, 1, kNoGuards, 1);
  g_target_runs = 0;
}

// The scheduler's state while a bounce of one of its runs is in progress.
struct InsideBounce {
  explicit InsideBounce(uint64_t deadline) {
    s_lle_sched_depth = 1;
    s_interp_bounce_owner_depth = 1;
    interp_bridge_set_master_deadline(deadline);
  }
  ~InsideBounce() {
    interp_bridge_set_master_deadline(0);
    s_lle_sched_depth = 0;
    s_interp_bounce_owner_depth = 0;
    interp_bridge_clear_unwind();
  }
};

// ---- Entry ----

struct HeaderCase {
  const char* name;
  bool scheduler_yield;   // one of the routines that always yield inside the scheduler
  bool in_scheduler;
  bool deadline_passed;
  bool yields;
};

class Header : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Header, YieldsWithItsOwnAddressAndTheRegistersUntouchedOrRunsNatively) {
  const HeaderCase& c = GetParam();
  boot_toys();
  push_frame(2, 0x9000);
  g_cpu.A = 0x1111;
  g_cpu.X = 0x22;
  const uint16_t s_before = g_cpu.S;
  g_cpu.master_cycles = 5000;  // a deadline of 0 would mean none
  const uint64_t master_before = g_cpu.master_cycles;
  int r;
  uint32_t resume = 0;
  if (c.in_scheduler) {
    InsideBounce bounce(c.deadline_passed ? master_before : master_before + 1000000);
    r = c.scheduler_yield ? toy_plain<2, true>(&g_cpu) : toy_plain<2, false>(&g_cpu);
    resume = s_lle_unwind_pc24;
  } else {
    r = c.scheduler_yield ? toy_plain<2, true>(&g_cpu) : toy_plain<2, false>(&g_cpu);
  }
  EXPECT_EQ(g_recomp_stack_top, 0);
  if (c.yields) {
    EXPECT_EQ(r, kYield);
    EXPECT_EQ(resume & 0xFFFFFF, 0x809100u);
    EXPECT_EQ(g_cpu.S, s_before);
    EXPECT_EQ(g_cpu.A, 0x1111);
    EXPECT_EQ(g_cpu.X, 0x22);
    EXPECT_EQ(g_cpu.master_cycles, master_before);
  } else {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_cpu.S, s_before + 2) << "ran and returned";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Header,
    ::testing::Values(HeaderCase{"deadline_passed", false, true, true, true},
                      HeaderCase{"before_deadline", false, true, false, false},
                      HeaderCase{"outside_scheduler", false, false, false, false},
                      HeaderCase{"scheduler_only_inside", true, true, false, true},
                      HeaderCase{"scheduler_only_from_interrupt", true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The variants whose header yields whenever the scheduler runs: inside it the interpreter runs
// them whole, so wherever the deadline falls they stop at their own address with nothing run.
// Variants not translated yet have no entry in the table and are skipped.
struct SchedulerOnlyVariant {
  uint32_t address;
  int widths;  // (m << 1) | x
};
constexpr SchedulerOnlyVariant kSchedulerOnly[] = {
    {0x80800E, 0}, {0xA281D5, 0}, {0xA28205, 0}, {0xA2821E, 0}, {0xA2825C, 0}, {0xA28275, 0},
    {0xA28413, 0}, {0xA2843F, 2}, {0xA2844A, 2}, {0xA2846D, 0}, {0xA28474, 0}, {0xA284BB, 0},
    {0xA284BB, 2}, {0xA284BB, 3}, {0xA284CA, 0}, {0xA284E3, 0},
};

RecompFn table_variant(uint32_t address, int widths) {
  for (size_t i = 0; i < g_dispatch_table_count; ++i)
    if (g_dispatch_table[i].address == address) return g_dispatch_table[i].fn[widths];
  return nullptr;
}

TEST(Header, SchedulerOnlyVariantsYieldAtTheirOwnAddressWhereverTheDeadlineFalls) {
  int tested = 0;
  for (const SchedulerOnlyVariant& v : kSchedulerOnly) {
    const RecompFn fn = table_variant(v.address, v.widths);
    if (!fn) continue;
    ++tested;
    // Deadlines inside the routine's first block, a few blocks in, and far into it.
    for (uint64_t into : {1ull, 3000ull, 50000ull}) {
      SCOPED_TRACE(::testing::Message() << std::hex << v.address << " widths " << v.widths << " deadline +"
                                        << std::dec << into);
      boot();
      use_translations(true);
      set_widths(static_cast<uint8_t>(v.widths >> 1), static_cast<uint8_t>(v.widths & 1));
      push_frame(3, 0x9000);
      g_cpu.A = 0x1357;
      g_cpu.master_cycles = 5000;
      const uint16_t s_before = g_cpu.S;
      const uint8_t p_before = g_cpu.P;
      const uint64_t cycles_before = g_cpu.cycles;
      const std::vector<uint8_t> wram_before(g_ram, g_ram + kWorkRamSize);
      int r;
      uint32_t resume;
      {
        InsideBounce bounce(g_cpu.master_cycles + into);
        r = fn(&g_cpu);
        resume = s_lle_unwind_pc24;
      }
      EXPECT_EQ(r, kYield);
      EXPECT_EQ(resume & 0xFFFFFF, v.address) << "yielded inside the routine";
      EXPECT_EQ(g_cpu.master_cycles, 5000u);
      EXPECT_EQ(g_cpu.cycles, cycles_before);
      EXPECT_EQ(g_cpu.S, s_before);
      EXPECT_EQ(g_cpu.P, p_before);
      EXPECT_EQ(g_cpu.A, 0x1357);
      EXPECT_TRUE(std::equal(wram_before.begin(), wram_before.end(), g_ram)) << "work RAM";
      EXPECT_EQ(g_recomp_stack_top, 0);
    }
  }
  EXPECT_GE(tested, 1) << "the start-up routine at least";
}

// ---- Prologue ----

TEST(Prologue, KindZeroReadsNothingAndNeverTakesTheNormalReturn) {
  boot_toys();
  push_frame(2, 0x9000);
  g_cpu.entry_return = 0;
  g_cpu.open_bus = 0x5A;
  const uint32_t log_before = cpu_dispatch_log_count();
  // Stop before the body runs: the prologue alone.
  RecompStackPush("toy_prologue");
  const RoutineEntry e = routine_prologue(&g_cpu);
  EXPECT_EQ(e.expected, -1);
  EXPECT_EQ(g_cpu.open_bus, 0x5A) << "no stack read";
  // The RTS at the entry S is dispatched instead (a plain return for an untranslated target).
  EXPECT_EQ(routine_return(&g_cpu, e, 2, 0x809110), 0);
  EXPECT_EQ(cpu_dispatch_log_count(), log_before + 1);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_cpu.S, 0x1F00);
}

TEST(Prologue, AJsrFrameGivesTheExpectedReturnAddressAndARtsToItReturnsNormally) {
  boot_toys();
  push_frame(2, 0x9000);  // a JSR at $9000 leaves $9002, its last byte
  g_cpu.PB = 0x80;
  const uint32_t log_before = cpu_dispatch_log_count();
  EXPECT_EQ((toy_plain<2, false>(&g_cpu)), 0);
  EXPECT_EQ(g_seen_entry.kind, 2);
  EXPECT_EQ(g_seen_entry.expected, 0x809003);
  EXPECT_EQ(cpu_dispatch_log_count(), log_before) << "nothing dispatched";
  EXPECT_EQ(g_cpu.S, 0x1F00);
}

// ---- Blocks ----

TEST(Blocks, A28CycleBlockCosts168MasterClocksWithFastRomAnd224Without) {
  for (uint8_t memsel : {1, 0}) {
    boot_toys();
    g_memsel = memsel;
    snes_refresh_exempt();
    const uint64_t master = g_cpu.master_cycles, cycles = g_cpu.cycles;
    int r = 0;
    ASSERT_FALSE(routine_block(&g_cpu, 0x809100, 28, &r));
    EXPECT_EQ(g_cpu.cycles - cycles, 28u);
    EXPECT_EQ(g_cpu.published_master, master);
    EXPECT_EQ(g_cpu.master_cycles - master, memsel ? 168u : 224u);
    // Bank $00 code costs 8 a cycle regardless.
    const uint64_t before_vector = g_cpu.master_cycles;
    ASSERT_FALSE(routine_block(&g_cpu, 0x008000, 19, &r, true));
    EXPECT_EQ(g_cpu.master_cycles - before_vector, 152u);
  }
  g_memsel = 0;
}

struct ExtraCase {
  const char* name;
  uint16_t d;
  uint8_t x;            // index width
  uint16_t base, index; // an abs,X read
  bool taken;
  int extra;
};

class ExtraCycles : public ::testing::TestWithParam<ExtraCase> {};

TEST_P(ExtraCycles, AreChargedWhereTheyHappenWithoutMovingThePublishedClock) {
  const ExtraCase& c = GetParam();
  boot_toys();
  int r = 0;
  ASSERT_FALSE(routine_block(&g_cpu, 0x809100, 10, &r));
  const uint64_t published = g_cpu.published_master, master = g_cpu.master_cycles, cycles = g_cpu.cycles;
  g_cpu.D = c.d;
  set_widths(1, c.x);
  routine_dp(&g_cpu, 0x10);
  routine_indexed(&g_cpu, 0x80, c.base, c.index, true);
  routine_indexed(&g_cpu, 0x80, c.base, c.index, false);  // a store never pays for a crossing
  routine_branch(&g_cpu, c.taken);
  EXPECT_EQ(g_cpu.cycles - cycles, static_cast<uint64_t>(c.extra));
  EXPECT_EQ(g_cpu.master_cycles - master, static_cast<uint64_t>(c.extra) * 8);
  EXPECT_EQ(g_cpu.published_master, published);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraCycles,
    ::testing::Values(ExtraCase{"none", 0x0000, 1, 0x0042, 0x0010, false, 0},
                      ExtraCase{"direct_page_low_byte", 0x0301, 1, 0x0042, 0x0010, false, 1},
                      ExtraCase{"page_crossing_8bit_x", 0x0300, 1, 0x00F0, 0x0020, false, 1},
                      ExtraCase{"page_crossing_16bit_x", 0x0300, 0, 0x00F0, 0x0120, false, 1},
                      ExtraCase{"no_crossing_16bit_x", 0x0300, 0, 0x0010, 0x0020, false, 0},
                      // Low byte plus index reaching exactly $FF stays on the page.
                      ExtraCase{"up_to_FF_stays_on_the_page", 0x0300, 1, 0x00F0, 0x000F, false, 0},
                      ExtraCase{"taken_branch", 0x0000, 1, 0x0042, 0x0010, true, 1},
                      ExtraCase{"all_at_once", 0x00FF, 1, 0x00FF, 0x0001, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Calls ----

int g_interpreted_pump = 0;
void count_pump(CpuState*, uint32_t) { ++g_interpreted_pump; }

// Calls the pump $80:87D2 (M1X1 only) with whatever widths are live, then returns with RTS.
int toy_caller(CpuState* s) {
  static const RecompFn kPump[4] = {nullptr, nullptr, nullptr, nullptr};
  int r;
  if (routine_enter(s, "toy_caller", 0x809200, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809200, 8, &r)) return r;
  const int called = routine_call(s, 0x809200, 0x8087D2, kPump, 3);
  if (called) {
    RecompStackPop();
    return called - 1;
  }
  if (routine_block(s, 0x809204, 6, &r)) return r;
  guest::lda(s, 0x77);
  return routine_return(s, e, 2, 0x809204);
}

TEST(Calls, AWidthWithoutAVariantRunsTheInterpreterOverThePushedFrameAndTheCallerGoesOn) {
  boot_toys();
  set_widths(0, 1);
  g_cpu.A = 0x4321;
  push_frame(2, 0x9000);
  g_interpreted_pump = 0;
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_pre_opcode_hook(0x8087D2, count_pump);
  EXPECT_EQ(toy_caller(&g_cpu), 0);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  EXPECT_EQ(g_interpreted_pump, 1);
  EXPECT_EQ(g_cpu.A, 0x0077) << "the instruction after the call ran";
  EXPECT_EQ(g_cpu.S, 0x1F00);
  EXPECT_EQ(g_cpu.PB, 0x80);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

// A -> B -> C by tail transfers; C returns with RTL (or ends with an unwind of 5).
int g_c_result = -1;
int toy_c(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_C", 0x809320, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  g_seen_entry = e;
  if (routine_block(s, 0x809320, 2, &r)) return r;
  if (g_c_result >= 0) {
    RecompStackPop();
    return g_c_result;
  }
  return routine_return(s, e, 3, 0x809321);
}
int toy_b(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_B", 0x809310, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809310, 2, &r)) return r;
  guest::push8(s, 0xEE);  // B changes S before its jump: C still judges against A's entry
  guest::pull8(s);
  return routine_tail(s, e, toy_c);
}
int toy_a(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_A", 0x809300, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809300, 2, &r)) return r;
  return routine_tail(s, e, toy_b);
}

TEST(TailTransfers, AChainReturnsCsResultJudgedAgainstAsEntry) {
  for (int c_result : {-1, 5}) {
    boot_toys();
    push_frame(3, 0x9000);
    const uint16_t a_entry = g_cpu.S;
    g_c_result = c_result;
    const uint32_t log_before = cpu_dispatch_log_count();
    const int r = toy_a(&g_cpu);
    EXPECT_EQ(g_seen_entry.entry_s, a_entry);
    EXPECT_EQ(g_seen_entry.kind, 3);
    EXPECT_EQ(g_seen_entry.expected, 0x809004);
    EXPECT_EQ(g_recomp_stack_top, 0);
    if (c_result < 0) {
      EXPECT_EQ(r, 0) << "C's RTL is A's normal return";
      EXPECT_EQ(cpu_dispatch_log_count(), log_before);
      EXPECT_EQ(g_cpu.S, a_entry + 3);
    } else {
      EXPECT_EQ(r, 5) << "passed through B and A unchanged";
    }
  }
  g_c_result = -1;
}

// ---- Returns ----

// Q, called by P with JSR, pulls its own return address (two PLA) and returns with RTS: the RTS
// returns from P.
int toy_q(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_Q", 0x809420, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809420, 10, &r)) return r;
  guest::pull8(s);
  guest::pull8(s);
  return routine_return(s, e, 2, 0x809422);
}
int g_p_after_call = 0;
int toy_p(CpuState* s) {
  static const RecompFn kQ[4] = {toy_q, toy_q, toy_q, toy_q};
  int r;
  if (routine_enter(s, "toy_P", 0x809400, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809400, 6, &r)) return r;
  const int called = routine_call(s, 0x809400, 0x809420, kQ, 2);
  if (called) {
    RecompStackPop();
    return called - 1;
  }
  ++g_p_after_call;
  return routine_return(s, e, 2, 0x809403);
}

TEST(Returns, PullingTheReturnAddressSkipsToTheAncestorsCaller) {
  boot_toys();
  push_frame(2, 0x9000);
  const uint16_t p_entry = g_cpu.S;
  g_p_after_call = 0;
  EXPECT_EQ(toy_p(&g_cpu), 0);
  EXPECT_EQ(g_p_after_call, 0) << "P abandoned";
  EXPECT_EQ(g_cpu.S, p_entry + 2);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

// R pushes (target - 1) and executes RTS: a computed jump.
uint32_t g_jump_target = 0;
int toy_r(CpuState* s) {
  int r;
  if (routine_enter(s, "toy_R", 0x809500, false, &r)) return r;
  const RoutineEntry e = routine_prologue(s);
  if (routine_block(s, 0x809500, 12, &r)) return r;
  guest::push16(s, static_cast<uint16_t>(g_jump_target - 1));
  return routine_return(s, e, 2, 0x809503);
}

int g_untranslated_runs = 0;
void count_untranslated(CpuState*, uint32_t) { ++g_untranslated_runs; }

TEST(Returns, PushingAnAddressAndReturningReachesATranslatedAndAnUntranslatedTarget) {
  for (uint32_t target : {kToyT, 0x808264u}) {
    boot_toys();
    push_frame(2, 0x9000);
    const uint16_t entry = g_cpu.S;
    g_jump_target = target;
    g_untranslated_runs = 0;
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    interp_bridge_set_pre_opcode_hook(0x808264, count_untranslated);  // an RTS in the cartridge
    EXPECT_EQ(toy_r(&g_cpu), 0);
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    EXPECT_EQ(g_target_runs, target == kToyT ? 1 : 0);
    EXPECT_EQ(g_untranslated_runs, target == kToyT ? 0 : 1);
    EXPECT_EQ(g_cpu.S, entry + 2) << "the target's RTS went back to R's caller";
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
}

TEST(Returns, AnRtlAfterAJsrIsDispatched) {
  boot_toys();
  // A JSR frame, but the routine pops three bytes: the popped address matches nothing.
  push_frame(2, 0x9000);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
  g_ram[static_cast<uint16_t>(g_cpu.S + 1)] = 0x01;
  g_ram[static_cast<uint16_t>(g_cpu.S + 2)] = 0x90;
  g_ram[static_cast<uint16_t>(g_cpu.S + 3)] = 0x80;
  const uint32_t log_before = cpu_dispatch_log_count();
  EXPECT_EQ((toy_plain<3, false>(&g_cpu)), 0);
  EXPECT_EQ(cpu_dispatch_log_count(), log_before + 1);
  const CpuDispatchEvent* ev = cpu_dispatch_log_at(log_before);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->target, 0x809002u);
  EXPECT_EQ(ev->source, 0x809110u);
}

TEST(Returns, RtiDropsThreeBytesInNativeModeAndTwoInEmulationMode) {
  for (uint8_t e : {0, 1}) {
    boot_toys();
    g_cpu.flag_e = e;
    g_cpu.S = 0x01F0;
    g_ram[0x01F1] = 0x81;  // P: n and c
    RecompStackPush("toy_rti");
    EXPECT_EQ(routine_rti(&g_cpu), 0);
    EXPECT_EQ(g_cpu.S, 0x01F0 + 1 + (e ? 2 : 3));
    EXPECT_EQ(g_cpu.P, 0x81);
    EXPECT_EQ(g_cpu.flag_n, 1);
    EXPECT_EQ(g_cpu.flag_c, 1);
    EXPECT_EQ(g_cpu.flag_m, 0);
    EXPECT_EQ(g_recomp_stack_top, 0);
  }
}

}  // namespace
