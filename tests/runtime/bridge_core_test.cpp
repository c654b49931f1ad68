// The interpreter bridge's run core: bounces into translated routines, interpreted calls,
// exits, the step cap, nesting and clock accounting, on the bridge_calls test program.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <string>

#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "console/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"
#include "native_boot.h"
#include "stubs/bridge_hooks.h"
#include "stubs/test_game_info.h"

#include "console/apu/apu_sync.h"

namespace {

// Routine rows of the test program (see tests/asm/bridge_calls.s).
constexpr uint32_t kPlain = 0x009000;
constexpr uint32_t kArgs = 0x009100;
constexpr uint32_t kNests = 0x009200;
constexpr uint32_t kUnwinds = 0x009300;

// What the bounced routines saw.
struct Seen {
  int calls = 0;
  uint8_t entry_return = 0;
  uint32_t stacked_return = 0;  // the return address on the guest stack
  int depth = 0, owner_depth = 0, recomp_base = 0, apu_driving = 0;
  int nested_result = -1;
  int depth_after_nested = -1;
};
Seen g_seen;
int g_plain_result = 0;
int g_unwind_result = 2;
bool g_longjmp_out = false;
jmp_buf g_jump;

// A translated routine's own return: pops the return address its caller pushed.
void pop_return(CpuState* s) {
  uint8_t kind = s->entry_return == 3 ? 3 : 2;
  uint32_t ret = s->ram[static_cast<uint16_t>(s->S + 1)] | s->ram[static_cast<uint16_t>(s->S + 2)] << 8;
  if (kind == 3) ret |= static_cast<uint32_t>(s->ram[static_cast<uint16_t>(s->S + 3)]) << 16;
  g_seen.stacked_return = ret;
  s->S = static_cast<uint16_t>(s->S + kind);
}

int plain_routine(CpuState* s) {
  ++g_seen.calls;
  g_seen.entry_return = s->entry_return;
  g_seen.depth = s_interp_bridge_depth;
  g_seen.owner_depth = s_interp_bounce_owner_depth;
  g_seen.recomp_base = s_interp_bounce_recomp_base;
  g_seen.apu_driving = g_interp_apu_driving;
  pop_return(s);
  if (g_longjmp_out) longjmp(g_jump, 1);
  return g_plain_result;
}

// Pushes a caller frame (2-byte return address) and starts a nested plain run there.
int start_plain_run(CpuState* s, uint32_t pc) {
  s->S = static_cast<uint16_t>(s->S - 2);
  s->ram[static_cast<uint16_t>(s->S + 1)] = 0xFF;
  s->ram[static_cast<uint16_t>(s->S + 2)] = 0xCF;
  return interp_bridge_run_ex2(s, pc, s->S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0, nullptr,
                               0, 0);
}

int nesting_routine(CpuState* s) {
  ++g_seen.calls;
  pop_return(s);
  uint16_t s_before = s->S;
  g_seen.nested_result = start_plain_run(s, 0x008410);
  g_seen.depth_after_nested = s_interp_bridge_depth;
  s->S = s_before;
  return 0;
}

int unwinding_routine(CpuState* s) {
  pop_return(s);
  return g_unwind_result;
}

const RecompDispatchEntry kRows[] = {
    {kPlain, {plain_routine, plain_routine, plain_routine, plain_routine}, 0},
    {kArgs, {plain_routine, plain_routine, plain_routine, plain_routine}, 2},
    {kNests, {nesting_routine, nesting_routine, nesting_routine, nesting_routine}, 0},
    {kUnwinds, {unwinding_routine, unwinding_routine, unwinding_routine, unwinding_routine}, 0},
};
const RecompRamRoutineGuard kGuards[] = {{0xFFFFFFFF, 0, 0}};

class BridgeCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(kit::boot_native_program("bridge_calls", kRows, kGuards));
  }

  // Starts a plain run at pc with a fake caller frame returning to $00:CFFF + 1.
  int run(uint32_t pc, uint32_t* exit_pc = nullptr, uint32_t* first_pc = nullptr) {
    g_cpu.S = 0x01FD;
    g_ram[0x01FE] = 0xFF;
    g_ram[0x01FF] = 0xCF;
    return interp_bridge_run_ex2(&g_cpu, pc, g_cpu.S, first_pc, exit_pc, kInterpYieldPlain, 0, 0,
                                 0, nullptr, 0, 0);
  }
};

struct CallCase {
  const char* name;
  uint32_t start;
  uint8_t entry_return;
  uint32_t stacked_return;  // the address the call pushed (last byte of the call)
  uint8_t marker;           // written at $0010 by the instruction after the call
};

TEST_F(BridgeCore, CallsWithRowsBounceAndContinueAfterTheCall) {
  const CallCase cases[] = {
      {"JSR", 0x008000, 2, 0x8002, 0x42},
      {"JSL", 0x008008, 3, 0x00800B, 0x43},
      {"JSR (abs,X)", 0x008011, 2, 0x8015, 0x44},
      {"JSR with inline bytes", 0x00801B, 2, 0x801D, 0x45},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen = Seen{};
    g_ram[0x10] = 0;
    uint32_t exit_pc = 0;
    EXPECT_EQ(run(c.start, &exit_pc), kInterpRunStop);
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.entry_return, c.entry_return);
    EXPECT_EQ(g_seen.stacked_return, c.stacked_return);
    EXPECT_EQ(g_ram[0x10], c.marker);
    EXPECT_EQ(exit_pc, 0x00D000u);  // the RTS past the exit S returned to the fake caller
    EXPECT_EQ(g_cpu.S, 0x01FF);
  }
}

TEST_F(BridgeCore, BounceRunsWithAudioHandedToTheRoutineAndOwnerDepthSet) {
  run(0x008000);
  EXPECT_EQ(g_seen.depth, 1);
  EXPECT_EQ(g_seen.owner_depth, 1);
  EXPECT_EQ(g_seen.recomp_base, 1);  // the run's own name is on the recomp stack
  EXPECT_EQ(g_seen.apu_driving, 0);
  // Everything restored once the run is over.
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_interp_bounce_owner_depth, 0);
  EXPECT_EQ(s_interp_bounce_recomp_base, -1);
  EXPECT_EQ(s_interp_owner_exit_valid, 0);
  EXPECT_EQ(g_interp_apu_driving, 0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(BridgeCore, CallWithoutRowIsInterpretedAndRecordedAsGap) {
  uint32_t first_pc = 0;
  EXPECT_EQ(run(0x008800, nullptr, &first_pc), kInterpRunStop);
  EXPECT_EQ(first_pc, 0x00B000u);
  EXPECT_EQ(g_ram[0x14], 0x71);  // the callee ran in the interpreter
  EXPECT_EQ(g_ram[0x13], 0x61);  // and returned to the caller
  ASSERT_EQ(tier2_row_count(), 1);
  const Tier2DiscoveryRow* row = tier2_row_at(0);
  EXPECT_EQ(row->site, 0x008800u);
  EXPECT_EQ(row->target, 0x00B000u);
  EXPECT_EQ(row->kind, kTier2CallGap);
  EXPECT_EQ(row->width_index, 3);
  EXPECT_EQ(row->clean_hits, 1u);
  // The same call again is the same row.
  run(0x008800);
  EXPECT_EQ(tier2_row_count(), 1);
  EXPECT_EQ(tier2_row_at(0)->clean_hits, 2u);
}

TEST_F(BridgeCore, IndirectJumpWithoutRowIsRecordedAsGotoGap) {
  EXPECT_EQ(run(0x008809), kInterpRunStop);
  EXPECT_EQ(g_ram[0x15], 0x72);
  ASSERT_EQ(tier2_row_count(), 1);
  EXPECT_EQ(tier2_row_at(0)->kind, kTier2GotoGap);
  EXPECT_EQ(tier2_row_at(0)->site, 0x008809u);
  EXPECT_EQ(tier2_row_at(0)->target, 0x00B010u);
}

TEST_F(BridgeCore, NestedPlainRunHandsUnwindOutwardAsKPlusTwo) {
  g_unwind_result = 2;
  EXPECT_EQ(run(0x008400), kInterpRunStop);
  EXPECT_EQ(g_seen.nested_result, 4);
  EXPECT_EQ(g_seen.depth_after_nested, 1);  // the inner run restored the depth
  EXPECT_EQ(g_ram[0x12], 0);     // the inner run ended at the unwind
  EXPECT_EQ(g_ram[0x11], 0x51);  // the outer run went on after its bounce
  EXPECT_EQ(s_interp_bridge_depth, 0);
}

TEST_F(BridgeCore, UnwindAtTheOutermostRunEndsItWithAnOrderlyStop) {
  g_unwind_result = 2;
  g_ram[0x12] = 0;
  EXPECT_EQ(start_plain_run(&g_cpu, 0x008410), kInterpRunStop);
  EXPECT_EQ(g_ram[0x12], 0);
}

TEST_F(BridgeCore, ResultOneContinuesOnlyWhileStackStaysInsideTheRun) {
  // The routine pops its return address, so S is back at the run's exit S: a 1 continues.
  g_plain_result = 1;
  g_ram[0x10] = 0;
  EXPECT_EQ(run(0x008000), kInterpRunStop);
  EXPECT_EQ(g_ram[0x10], 0x42);
}

TEST_F(BridgeCore, StepCapBailsWithItsReport) {
  setenv("CORVANE_INTERP_STEP_CAP", "5", 1);  // raised to the minimum of 1000
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(0x008E00), kInterpRunBail);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[interp_cap] entry=$008E00 last=$008E00 op=$80"), std::string::npos) << err;
  EXPECT_NE(err.find("[interp_cap] head: $008E00/80"), std::string::npos) << err;
  EXPECT_NE(err.find("[diag] PC=$008E00 op=$80"), std::string::npos) << err;
  EXPECT_EQ(g_cpu.cycles, 1000u * 3);  // exactly 1000 taken branches
  EXPECT_EQ(s_lle_resume_pc24, 0x008E00u);
}

TEST_F(BridgeCore, ClocksAndRefreshAfterACountedLoop) {
  g_cpu.master_cycles = 1000;
  g_cpu.cycles = 0;
  snes_refresh_state_set(0, 1000);
  EXPECT_EQ(run(0x008C00), kInterpRunStop);
  // Bank $00 ROM and the stack (work RAM) cost 8 clocks an access, internal cycles 6.
  //   LDX #200: 2 cycles, 2 fetches                                   16
  //   DEX x200: 2 cycles, 1 fetch + 1 internal                   200 x 14
  //   BNE taken x199: 3 cycles, 2 fetches + 1 internal           199 x 22
  //   BNE not taken: 2 fetches                                        16
  //   RTS: 6 cycles, 1 fetch + 2 stack pulls + 3 internal             42
  const uint64_t delta = 16 + 200 * 14 + 199 * 22 + 16 + 42;  // 7252
  const uint64_t refresh = 40 * (delta / 1364);                 // 5 whole lines
  EXPECT_EQ(g_cpu.cycles, 2u + 200 * 2 + 199 * 3 + 2 + 6);
  EXPECT_EQ(g_cpu.master_cycles, 1000 + delta + refresh);
  EXPECT_EQ(g_cpu.published_master, g_cpu.master_cycles);
  EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
  uint64_t phase = 0;
  snes_refresh_state_get(&phase, nullptr);
  EXPECT_EQ(phase, delta % 1364);
}

TEST_F(BridgeCore, TimingCrossingReportedOncePastTheDeadline) {
  g_cpu.master_cycles = 5000;
  s_lle_master_deadline = 5001;
  run(0x008C00);
  EXPECT_EQ(g_test_timing_crossing_calls, 402);  // every instruction of the run
  EXPECT_EQ(g_test_timing_crossing_last.pc24, 0x008C05u);
  EXPECT_EQ(g_test_timing_crossing_last.plus_instruction - g_test_timing_crossing_last.before, 42u);
  s_lle_master_deadline = 0;
}

TEST_F(BridgeCore, BlockHookSeesEveryInstruction) {
  run(0x008000);
  // JSR, (bounce), LDA, STA, RTS.
  EXPECT_EQ(g_test_block_enter_calls, 4);
  EXPECT_EQ(g_test_block_enter_last_pc, 0x008007u);
}

TEST_F(BridgeCore, StopPcWithoutRowEndsRunBeforeItExecutes) {
  const uint32_t stops[] = {0x808003};  // bit 23 ignored
  g_ram[0x10] = 0;
  g_cpu.S = 0x01FD;
  EXPECT_EQ(interp_bridge_run_ex2(&g_cpu, 0x008000, g_cpu.S, nullptr, nullptr, kInterpYieldPlain,
                                  0, 0, 0, stops, 1, 0),
            kInterpRunStop);
  EXPECT_EQ(g_ram[0x10], 0);
  EXPECT_EQ(g_seen.calls, 1);
}

TEST_F(BridgeCore, PreOpcodeHookChangesRegistersBeforeTheInstruction) {
  interp_bridge_set_pre_opcode_hook(0x808005, [](CpuState* s, uint32_t) { s->A = 0x99; });
  run(0x008000);
  EXPECT_EQ(g_ram[0x10], 0x99);  // STA $10 stored the hook's value
}

TEST_F(BridgeCore, PreOpcodeHookRedirectRunsTheInstructionAtTheNewPc) {
  interp_bridge_set_pre_opcode_hook(0x008F01, [](CpuState*, uint32_t) { interp_bridge_pre_opcode_redirect(0x008F08); });
  g_cpu.A = 0x11;
  g_cpu.X = 0;
  g_ram[0x16] = 0;
  run(0x008F00);
  EXPECT_EQ(g_ram[0x16], 0x82);  // LDX #$82 / STX $16 ran, not the LDA at the hooked PC
  EXPECT_EQ(g_cpu.A & 0xFF, 0x11);
}

TEST_F(BridgeCore, FrameStartAfterAbandonedRunLeavesBridgeIdle) {
  // A routine that jumps out of the bridge (as the watchdog does) skips every restore.
  g_longjmp_out = true;
  if (setjmp(g_jump) == 0) {
    run(0x008000);
    FAIL() << "the routine did not jump out";
  }
  g_longjmp_out = false;
  EXPECT_EQ(s_interp_bridge_depth, 1);
  EXPECT_EQ(s_interp_bounce_owner_depth, 1);

  interp_bridge_reset_nesting();
  EXPECT_EQ(s_interp_bridge_depth, 0);
  EXPECT_EQ(s_interp_bounce_owner_depth, 0);
  EXPECT_EQ(s_interp_bounce_recomp_base, -1);
  EXPECT_EQ(s_interp_owner_exit_valid, 0);
  EXPECT_EQ(s_lle_sched_depth, 0);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(g_interp_apu_driving, 0);
  EXPECT_EQ(s_interp_bus_timing_active, 0);

  // An unwind at the outermost run is an orderly stop again (not a stale k + 2).
  g_unwind_result = 2;
  EXPECT_EQ(start_plain_run(&g_cpu, 0x008410), kInterpRunStop);
}

int run_until_quiescent(uint32_t pc) {
  return interp_bridge_run_ex2(&g_cpu, pc, g_cpu.S, nullptr, nullptr, kInterpYieldUntilQuiescent,
                               0, 0, 0, nullptr, 0, 0);
}

TEST_F(BridgeCore, RunUntilQuiescentStopsInTheThirdPassOfA64InstructionSpin) {
  EXPECT_EQ(run_until_quiescent(0x008E10), kInterpRunStop);
  EXPECT_EQ(s_lle_quiescent_yield, 1);
  // Step 0 is never a match candidate, so the ring recognises the loop one step into pass 3.
  EXPECT_EQ(s_lle_resume_pc24, 0x008E11u);
  EXPECT_EQ(g_cpu.cycles, 2u * (63 * 2 + 3) + 2);
  EXPECT_EQ(s_lle_sched_depth, 0);
}

TEST_F(BridgeCore, RunUntilQuiescentDoesNotRecogniseA65InstructionSpin) {
  setenv("CORVANE_INTERP_STEP_CAP", "1000", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_until_quiescent(0x008E60), kInterpRunBail);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(s_lle_quiescent_yield, 0);
}

TEST_F(BridgeCore, RunUntilQuiescentEndsAOneInstructionSpin) {
  // The run's first step keeps no snapshot (step count 0); the next two passes are recorded and
  // the one after them is the third: three branches ran.
  EXPECT_EQ(run_until_quiescent(0x008E00), kInterpRunStop);
  EXPECT_EQ(s_lle_quiescent_yield, 1);
  EXPECT_EQ(s_lle_resume_pc24, 0x008E00u);
  EXPECT_EQ(g_cpu.cycles, 3u * 3);
}

TEST_F(BridgeCore, RunUntilQuiescentStopsAtWai) {
  EXPECT_EQ(run_until_quiescent(0x008E02), kInterpRunStop);
  EXPECT_EQ(s_lle_wai_yield, 1);
  EXPECT_EQ(s_lle_resume_pc24, 0x008E03u);
}

TEST_F(BridgeCore, RunUntilQuiescentStopsForPendingIrqAfterOneInstruction) {
  g_cpu.flag_i = 0;
  g_snes->inIrq = 1;
  EXPECT_EQ(run_until_quiescent(0x008E05), kInterpRunStop);
  EXPECT_EQ(g_ram[0x20], 1);  // INC $20 ran once
  EXPECT_EQ(s_lle_resume_pc24, 0x008E07u);
}

TEST_F(BridgeCore, RunUntilQuiescentStopsAtTheDeadline) {
  g_cpu.master_cycles = 100;
  s_lle_master_deadline = 400;
  EXPECT_EQ(run_until_quiescent(0x008E05), kInterpRunStop);
  EXPECT_GE(g_cpu.master_cycles, 400u);
  EXPECT_GT(g_ram[0x20], 0);
  EXPECT_TRUE(s_lle_resume_pc24 == 0x008E05u || s_lle_resume_pc24 == 0x008E07u);
  s_lle_master_deadline = 0;
}

TEST_F(BridgeCore, RunsAreNamedOnTheRecompStack) {
  const char* seen_name = nullptr;
  static const char** out = &seen_name;
  interp_bridge_set_pre_opcode_hook(0x008C00, [](CpuState*, uint32_t) { *out = g_last_recomp_func; });
  run(0x008C00);
  ASSERT_NE(seen_name, nullptr);
  EXPECT_STREQ(seen_name, "interp@$008C00");
  EXPECT_EQ(g_recomp_stack_top, 0);
}

}  // namespace
