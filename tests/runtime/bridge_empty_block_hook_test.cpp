// A game that declares its block hook empty: the bridge neither calls it nor copies the registers
// for it, yet everything else that looks at g_cpu (bounced routines, pre-instruction hooks, the
// caller after the run) still finds the interpreter's registers there.
#include <gtest/gtest.h>

#include "native_boot.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/tier2_capture.h"
#include "stubs/bridge_hooks.h"
#include "stubs/console_game_hooks.h"

// This binary's game says its hook does nothing (the stub still counts calls, to show none come).
extern const bool g_debug_block_hook_empty = true;

namespace {

struct Seen {
  int calls = 0;
  uint16_t s = 0, a = 0;
  uint8_t entry_return = 0, flag_m = 0, flag_z = 0;
};
Seen g_seen;

int routine(CpuState* s) {
  ++g_seen.calls;
  g_seen.s = s->S;
  g_seen.a = s->A;
  g_seen.entry_return = s->entry_return;
  g_seen.flag_m = s->flag_m;
  g_seen.flag_z = s->flag_z;
  s->S = static_cast<uint16_t>(s->S + (s->entry_return == 3 ? 3 : 2));
  s->A = 0x1234;  // the interpreter must continue with the routine's registers
  return 0;
}

const RecompDispatchEntry kRows[] = {
    {0x009000, {routine, routine, routine, routine}, 0},
    {0x009100, {routine, routine, routine, routine}, 2},
};
const RecompRamRoutineGuard kGuards[] = {{0xFFFFFFFF, 0, 0}};

class EmptyBlockHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kit::boot_native_program("bridge_calls", kRows, kGuards));
    g_cpu.flag_z = 1;
    g_cpu.A = 0x7700;
    g_test_block_enter_calls = 0;
    g_seen = Seen{};
  }
  void TearDown() override { interp_bridge_set_pre_opcode_hook(0, nullptr); }

  int run(uint32_t pc) {
    g_cpu.S = 0x01FD;
    g_ram[0x01FE] = 0xFF;
    g_ram[0x01FF] = 0xCF;
    return interp_bridge_run_ex2(&g_cpu, pc, g_cpu.S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0,
                                 nullptr, 0, 0);
  }
};

TEST_F(EmptyBlockHook, NotCalledAndRegistersReachEveryOtherReader) {
  // $8000: JSR $9000 (bounce), LDA #$42, STA $10, RTS past the exit S.
  EXPECT_EQ(run(0x008000), kInterpRunStop);
  EXPECT_EQ(g_test_block_enter_calls, 0);
  // The bounced routine saw the stack after the JSR and the registers as the run began.
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.s, 0x01FB);
  EXPECT_EQ(g_seen.a, 0x7700);
  EXPECT_EQ(g_seen.entry_return, 2);
  EXPECT_EQ(g_seen.flag_m, 1);
  EXPECT_EQ(g_seen.flag_z, 1);
  // After the run g_cpu holds what the interpreter left: LDA #$42 over the routine's $1234.
  EXPECT_EQ(g_ram[0x10], 0x42);
  EXPECT_EQ(g_cpu.A, 0x1242);
  EXPECT_EQ(g_cpu.flag_z, 0);
  EXPECT_EQ(g_cpu.flag_n, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.P & 0x02, 0);  // P rebuilt from the flags
}

// The game's write observers read the storing instruction's registers from g_cpu.
TEST_F(EmptyBlockHook, AStoreFindsTheInterpretersRegistersInTheCpuState) {
  // The bounced routine leaves A = $1234; LDA #$42 makes it $1242 before STA $10.
  EXPECT_EQ(run(0x008000), kInterpRunStop);
  ASSERT_EQ(g_test_wram_byte_offset, 0x10u);
  EXPECT_EQ(g_test_wram_byte_a, 0x1242);
}

TEST_F(EmptyBlockHook, PreInstructionHookStillSeesAndChangesTheRegisters) {
  static uint16_t seen_a = 0;
  // At the STA ($8005) A holds the LDA's value; the hook's change is what gets stored.
  interp_bridge_set_pre_opcode_hook(0x008005, [](CpuState* s, uint32_t) {
    seen_a = s->A;
    s->A = static_cast<uint16_t>((s->A & 0xFF00) | 0x99);
  });
  EXPECT_EQ(run(0x008000), kInterpRunStop);
  EXPECT_EQ(seen_a, 0x1242);
  EXPECT_EQ(g_ram[0x10], 0x99);
  EXPECT_EQ(g_test_block_enter_calls, 0);
}

// The gap notes take the widths the registers have now, not a copy made before the run.
TEST_F(EmptyBlockHook, GapsAreNotedWithTheWidthsTheCallOrJumpRanWith) {
  struct Case {
    uint32_t pc, site, target;
    uint8_t kind;
  };
  const Case cases[] = {
      {0x008810, 0x008812, 0x00B000, kTier2CallGap},  // REP #$10, JSL $00B000
      {0x008819, 0x00881B, 0x00B010, kTier2GotoGap},  // REP #$10, JMP ($A004)
  };
  for (int k = 0; k < 2; ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.pc);
    g_cpu.flag_x = 1;
    EXPECT_EQ(run(c.pc), kInterpRunStop);
    ASSERT_EQ(tier2_row_count(), k + 1);
    const Tier2DiscoveryRow* row = tier2_row_at(k);
    EXPECT_EQ(row->site, c.site);
    EXPECT_EQ(row->target, c.target);
    EXPECT_EQ(row->kind, c.kind);
    EXPECT_EQ(row->width_index, 2);  // 8-bit A, 16-bit index
  }
  EXPECT_EQ(g_ram[0x14], 0x71);
  EXPECT_EQ(g_ram[0x15], 0x72);
}

}  // namespace
