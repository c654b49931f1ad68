// The scheduler entry points and queries, the yield unwind through nested runs, the yield-mode
// hand-off and the bridge's rollback block.
#include <gtest/gtest.h>

#include <cstring>

#include "console/snes.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "runtime/tier2_capture.h"
#include "runtime/tier_dispatch.h"
#include "lle_fixture.h"

namespace {

using namespace lle;

class Lle : public Fixture {};

// ---- Queries ----

struct DeadlineCase {
  const char* name;
  bool scheduler;
  int64_t deadline_from_now;  // 0: no deadline
  int expected;
};

class DeadlineQuery : public Lle, public ::testing::WithParamInterface<DeadlineCase> {};

int g_reached = -1;
int g_next_is_deadline = -1;

TEST_P(DeadlineQuery, AnswersInsideTheBounce) {
  const DeadlineCase& c = GetParam();
  g_a_body = [](CpuState* s) {
    g_reached = interp_bridge_lle_master_deadline_reached(s);
    g_next_is_deadline = s_lle_next_unwind_is_deadline;
    return ret(s, 0);
  };
  g_b_body = g_a_body;
  g_cpu.master_cycles = 1000;
  interp_bridge_set_master_deadline(c.deadline_from_now ? 1000 + c.deadline_from_now : 0);
  // A pending IRQ ends the run at its second step, right after the bounce.
  g_cpu.flag_i = 0;
  g_snes->inIrq = 1;
  if (c.scheduler) {
    interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  } else {
    // $8100 calls B and returns past the run's exit S.
    push_return(&g_cpu, 0xCFFF);
    interp_bridge_run(&g_cpu, 0x008100);
  }
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_a_calls + g_b_calls, 1);
  EXPECT_EQ(g_reached, c.expected);
  EXPECT_EQ(g_next_is_deadline, c.expected);
  s_lle_next_unwind_is_deadline = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineQuery,
    ::testing::Values(DeadlineCase{"plain_run", false, 1, 0},
                      DeadlineCase{"no_deadline", true, 0, 0},
                      DeadlineCase{"before_deadline", true, 100000, 0},
                      DeadlineCase{"deadline_reached", true, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lle, DeadlineQueryOutsideAnyRunIsZero) {
  g_cpu.master_cycles = 1000;
  interp_bridge_set_master_deadline(500);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(nullptr), 0);
  EXPECT_EQ(s_lle_next_unwind_is_deadline, 0);
  interp_bridge_set_master_deadline(0);
}

// Inside a scheduler run with the deadline passed, but interpreted code (a hook) asks, not a
// bounced routine: there is no bounce to unwind, so the answer is 0. (A yield-mode run, since a
// run until quiescent stops at the deadline before any hook could ask.)
TEST_F(Lle, DeadlineQueryOutsideABounceIsZero) {
  static int reached = -1;
  static int sched = -1;
  interp_bridge_set_pre_opcode_hook(0x008000, [](CpuState* s, uint32_t) {
    reached = interp_bridge_lle_master_deadline_reached(s);
    sched = interp_bridge_in_lle_scheduler();
  });
  g_cpu.master_cycles = 1000;
  interp_bridge_set_master_deadline(500);
  g_ram[0x50] = 3;  // the task may yield at $8003, after its call
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008000, 0x008003, 0x0050, 3), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(sched, 1);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(s_lle_next_unwind_is_deadline, 0);
}

TEST_F(Lle, IdleFlagsReadOnceAndResumePcStaysUntilTheNextStop) {
  s_lle_wai_yield = 1;
  s_lle_quiescent_yield = 1;
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  interp_bridge_set_lle_resume_pc(0x1234567);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x234567u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x234567u);
}

TEST_F(Lle, InterruptRunEndsAtRtiAndLeavesTheResumePc) {
  interp_bridge_set_lle_resume_pc(0x00ABCD);
  // The interrupt frame the deliverer pushes: bank, PC $8000, P with 8-bit registers.
  g_cpu.S = 0x01FF;
  const uint8_t frame[4] = {0x00, 0x80, 0x00, 0x30};
  for (uint8_t b : frame) {
    g_ram[g_cpu.S] = b;
    g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
  }
  EXPECT_EQ(interp_bridge_run_interrupt(&g_cpu, 0x008500), kInterpRunStop);
  EXPECT_EQ(g_ram[0x44], 1);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00ABCDu);
}

TEST_F(Lle, SchedulerDepthOnlyWhileASchedulerRunIsInProgress) {
  static int inside = -1;
  g_a_body = [](CpuState* s) {
    inside = interp_bridge_in_lle_scheduler();
    return ret(s, 0);
  };
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 200);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);
}

// ---- Yield unwinds ----

// A: calls the tier dispatch on $8200, whose first instruction's hook (native game code inside
// the nested run) finds the deadline reached and starts the unwind; A passes the result on.
TEST_F(Lle, DeadlineUnwindFromANestedRunSuspendsTheTaskAtTheGivenPc) {
  static int member_result = -1;
  static uint16_t s_after_member = 0;
  interp_bridge_set_pre_opcode_hook(0x008200, [](CpuState* s, uint32_t) {
    if (interp_bridge_lle_master_deadline_reached(s)) interp_bridge_lle_yield_unwind(s, 0x008003);
  });
  g_a_body = [](CpuState* s) {
    push_return(s, 0x9010);
    uint16_t entry = s->S;
    member_result = interp_tier_dispatch_balanced(s, 0x008200, 0x009010, entry, 2);
    s_after_member = s->S;
    s->S = static_cast<uint16_t>(s->S + 2);  // drop A's own return address: resume after the JSR
    return member_result;
  };
  g_cpu.master_cycles = 5000;
  interp_bridge_set_master_deadline(5001);  // reached by the JSR itself
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);

  EXPECT_EQ(member_result, 0x40000000);
  EXPECT_EQ(s_after_member, 0x01FD);   // the nested run returned to A's frame
  EXPECT_EQ(g_ram[0x42], 0x42);        // the nested run finished its code first (result 1)
  EXPECT_EQ(g_ram[0x40], 0);           // the task did not go on past the JSR
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008003u);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  // The member's discovery row: one clean hit.
  int row = tier2_discover(0x009010, 0x008200, 3, kTier2IndirectDispatch, 1);
  ASSERT_GE(row, 0);
  EXPECT_EQ(tier2_row_at(row)->clean_hits, 1u);
}

// A hands the task's call on to the interpreter ($8100); that inner plain run bounces B, and B
// itself finds the deadline at its entry. The inner run must pass the unwind on: the scheduler
// run suspends the task at B's address with both return addresses still on the stack, and the
// next slice runs B and the rest of the nested code.
TEST_F(Lle, DeadlineUnwindFromARoutineBouncedByAnInnerPlainRunReachesTheSchedulerRun) {
  static int member_result = -1;
  static int b_result = -1;
  g_a_body = [](CpuState* s) {
    if (g_a_calls > 1) return ret(s, 0);
    member_result = interp_tier_dispatch(s, 0x008100);
    return member_result;  // a yield passes outward with S as it is
  };
  g_b_body = [](CpuState* s) {
    if (interp_bridge_lle_master_deadline_reached(s)) {
      b_result = interp_bridge_lle_yield_unwind(s, 0x009100);
      return b_result;
    }
    return ret(s, 0);
  };
  g_cpu.master_cycles = 5000;
  interp_bridge_set_master_deadline(5001);  // passed before B is entered
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);

  EXPECT_EQ(b_result, 0x40000000);
  EXPECT_EQ(member_result, 0x40000000);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009100u);
  // The task's JSR ($8002) and the nested JSR ($8107) wait for B's and the nested code's RTS.
  ASSERT_EQ(g_cpu.S, 0x01FB);
  EXPECT_EQ(g_ram[0x01FC], 0x07);
  EXPECT_EQ(g_ram[0x01FD], 0x81);
  EXPECT_EQ(g_ram[0x01FE], 0x02);
  EXPECT_EQ(g_ram[0x01FF], 0x80);
  EXPECT_EQ(g_ram[0x41], 0);
  EXPECT_EQ(g_ram[0x40], 0);

  // The next slice: B's code, then the nested code after the JSR, then the task goes on.
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 2000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc()), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_ram[0x46], 1);
  EXPECT_EQ(g_ram[0x41], 0x41);
  EXPECT_GE(g_ram[0x40], 1);
  EXPECT_EQ(s_lle_unwind_active, 0);
}

// B, bounced from the nested run, returns to an address in the nested run's own frames: the
// rewritten-return member hands it back to that run, which goes on interpreting there.
TEST_F(Lle, ReturnUnwindIsResolvedByTheRunThatOwnsTheBounce) {
  static int a_result = -1;
  static int b_result = -1;
  g_a_body = [](CpuState* s) {
    push_return(s, 0x9010);
    a_result = interp_tier_dispatch_balanced(s, 0x008100, 0x009010, s->S, 2);
    return ret(s, a_result);
  };
  g_b_body = [](CpuState* s) {
    s->S = static_cast<uint16_t>(s->S + 2);  // B's return pops the JSR's address
    b_result = interp_tier_dispatch_rewritten_return(s, 0x008108, 0x009100);
    return b_result;
  };
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 9000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);

  EXPECT_EQ(b_result, 0x40000000);
  EXPECT_EQ(a_result, 0);             // the nested run came back exactly to A's frame
  EXPECT_EQ(g_ram[0x41], 0x41);       // interpreting went on at $8108
  EXPECT_GE(g_ram[0x40], 1);          // and the task went on after A
  EXPECT_EQ(s_lle_unwind_active, 0);
}

TEST_F(Lle, YieldUnwindRecordsItsOwnerAndDropsThePendingTailCall) {
  setenv("CORVANE_TRAP_YIELD", "8000-8100", 1);
  cpu_tailcall_inherit_return_context(0x01F0, 2);
  RecompStackPush("test_T");
  s_interp_bounce_owner_depth = 3;
  s_lle_next_unwind_is_deadline = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0x2008003), 0x40000000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[trap-yield] f0 resume=$008003 S=$01FF func=test_T deadline=1 depth=3"),
            std::string::npos)
      << err;
  EXPECT_EQ(s_lle_unwind_active, 1);
  EXPECT_EQ(s_lle_unwind_pc24, 0x008003u);
  EXPECT_EQ(s_lle_unwind_owner_depth, 3);
  EXPECT_EQ(s_lle_unwind_is_deadline, 1);
  EXPECT_EQ(s_lle_next_unwind_is_deadline, 0);
  EXPECT_EQ(g_cpu_entry_s_valid[g_recomp_stack_top - 1], 0);
  uint16_t s = 0;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, nullptr), 0);  // dropped
  interp_bridge_clear_unwind();
  s_interp_bounce_owner_depth = 0;
}

TEST_F(Lle, StaleUnwindIsClearedWhenTheSchedulerRunEnds) {
  g_a_body = [](CpuState* s) {
    // An unwind owned by a run that does not exist.
    s_lle_unwind_active = 1;
    s_lle_unwind_owner_depth = 7;
    s_lle_unwind_pc24 = 0x00BEEF;
    return ret(s, 0);
  };
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100);
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), kInterpRunStop);
  std::string err = testing::internal::GetCapturedStderr();
  interp_bridge_set_master_deadline(0);
  EXPECT_NE(err.find("[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$00BEEF)"),
            std::string::npos)
      << err;
  EXPECT_EQ(s_lle_unwind_active, 0);
}

// ---- Bounce structure queries ----

struct PairedCase {
  const char* name;
  int owner_depth, base, top;
  uint16_t entry_s[4];
  int expected;
};

class DirectPaired : public Lle, public ::testing::WithParamInterface<PairedCase> {};

TEST_P(DirectPaired, Answers) {
  const PairedCase& c = GetParam();
  s_interp_bounce_owner_depth = c.owner_depth;
  s_interp_bounce_recomp_base = c.base;
  g_recomp_stack_top = c.top;
  for (int k = 0; k < 4; ++k) g_cpu_entry_s[k] = c.entry_s[k];
  EXPECT_EQ(interp_bridge_has_direct_paired_bounce(), c.expected);
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  g_recomp_stack_top = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectPaired,
    ::testing::Values(PairedCase{"no_bounce", 0, 1, 3, {0, 0x1F0, 0x1F0, 0}, 0},
                      PairedCase{"negative_base", 1, -1, 3, {0, 0x1F0, 0x1E0, 0}, 1},
                      PairedCase{"one_level", 1, 1, 2, {0, 0x1F0, 0, 0}, 1},
                      PairedCase{"tail_levels_same_s", 1, 1, 4, {0, 0x1F0, 0x1F0, 0x1F0}, 1},
                      PairedCase{"nested_call", 1, 1, 3, {0, 0x1F0, 0x1EE, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct OwnerCase {
  const char* name;
  int scheduler;
  uint16_t exit_s, s_before, s_after;
  int expected;
};

class ReturnTargetsOwner : public Lle, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(ReturnTargetsOwner, Answers) {
  const OwnerCase& c = GetParam();
  s_interp_bounce_owner_depth = 1;
  s_interp_bounce_recomp_base = 1;
  s_interp_bridge_depth = 1;
  s_interp_owner_exit_valid = 1;
  s_interp_owner_is_scheduler = c.scheduler;
  s_interp_owner_exit_s = c.exit_s;
  g_recomp_stack_top = 2;
  g_cpu_entry_s[1] = 0x01F0;
  EXPECT_EQ(interp_bridge_return_targets_owner(c.s_before, c.s_after), c.expected);
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  s_interp_bridge_depth = 0;
  s_interp_owner_exit_valid = 0;
  g_recomp_stack_top = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnTargetsOwner,
    ::testing::Values(OwnerCase{"own_frame", 1, 0x01F8, 0x01F0, 0x01F2, 0},
                      OwnerCase{"above_in_scheduler", 1, 0x01F8, 0x01F2, 0x01FA, 1},
                      OwnerCase{"above_inside_plain_run", 0, 0x01F8, 0x01F2, 0x01F8, 1},
                      OwnerCase{"above_past_plain_run", 0, 0x01F8, 0x01F2, 0x01FA, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lle, ReturnTargetsOwnerNeedsABounceAndARun) {
  EXPECT_EQ(interp_bridge_return_targets_owner(0x01F2, 0x01F4), 0);
  s_interp_bounce_owner_depth = 1;
  s_interp_bounce_recomp_base = 1;
  g_recomp_stack_top = 1;  // base not below the depth
  s_interp_bridge_depth = 1;
  s_interp_owner_exit_valid = 1;
  EXPECT_EQ(interp_bridge_return_targets_owner(0x01F2, 0x01F4), 0);
}

TEST_F(Lle, SettersClampTheirInputs) {
  uint32_t many[20];
  for (int k = 0; k < 20; ++k) many[k] = 0xFF000000u | static_cast<uint32_t>(k);
  interp_bridge_set_lle_bounce_exclusions(many, 20);
  EXPECT_EQ(s_lle_bounce_exclusion_count, 16);
  EXPECT_EQ(s_lle_bounce_exclusions[15], 15u);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(-5), -1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(7), 1);
  EXPECT_EQ(interp_bridge_set_scheduler_aot_policy(0), 0);
}

TEST_F(Lle, ExcludedTargetIsInterpretedInsteadOfBounced) {
  const uint32_t ex[1] = {0x809000};  // bit 23 ignored
  interp_bridge_set_lle_bounce_exclusions(ex, 1);
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 300);
  interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_a_calls, 0);
}

// ---- Yield-mode runs ----

TEST_F(Lle, YieldModeRunStopsAtItsYieldPcOnceTheFlagMatches) {
  // The task's yield point is $8003 with flag byte $50; the flag already has the wanted value.
  g_ram[0x50] = 3;
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008000, 0x008003, 0x0050, 3), kInterpRunStop);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008003u);
  EXPECT_EQ(g_a_calls, 1);
  EXPECT_EQ(s_sched_yield_pc, 0u);
  EXPECT_EQ(s_lle_sched_depth, 0);
}

TEST_F(Lle, NestedPlainRunHandsTheTaskToItsYieldModeRun) {
  // A (bounced from the yield-mode run) falls back to the interpreter at $8000 itself; reaching the
  // yield PC there hands the task back: the nested run stops and its tier dispatch yields.
  static int member_result = -1;
  static int nested = 0;
  g_a_body = [](CpuState* s) {
    if (nested++) return ret(s, 0);
    push_return(s, 0x9020);
    member_result = interp_tier_run_call(s, 0x008000, 0x009020);
    return member_result;
  };
  g_ram[0x50] = 1;
  g_cpu.S = 0x01FF;
  testing::internal::CaptureStderr();
  // Yield PC $8003 (flag $50 = 1 wanted) ... reached only in the nested run after its JSR.
  int r = interp_bridge_run_loop(&g_cpu, 0x008000, 0x008005, 0x0050, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(member_result, 0x40000000);
  EXPECT_EQ(r, kInterpRunStop);
  EXPECT_EQ(s_lle_unwind_active, 0);
}

// The yield-mode diagnostic switch: set and not starting with "0" is on (read once per process,
// and every case runs in its own process).
struct DiagSwitchCase {
  const char* name;
  const char* value;  // null: unset
  bool on;
};

class YieldDiagSwitch : public Lle, public ::testing::WithParamInterface<DiagSwitchCase> {};

TEST_P(YieldDiagSwitch, WritesTheWaitLinesOnlyWhenOn) {
  const DiagSwitchCase& c = GetParam();
  if (c.value)
    setenv("CORVANE_YIELD_DIAG", c.value, 1);
  else
    unsetenv("CORVANE_YIELD_DIAG");
  // The task passes its yield point $8003 with flag $50 not yet wanted; after 20 passes the flag
  // is set and the run stops there.
  static int passes = 0;
  interp_bridge_set_pre_opcode_hook(0x008003, [](CpuState* s, uint32_t) {
    if (++passes == 20) s->ram[0x50] = 3;
  });
  g_ram[0x50] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008000, 0x008003, 0x0050, 3), kInterpRunStop);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(passes, 20);
  EXPECT_EQ(err.find("[yield_diag] pc=$008003 flag=$00 want=$03") != std::string::npos, c.on) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, YieldDiagSwitch,
                         ::testing::Values(DiagSwitchCase{"unset", nullptr, false},
                                           DiagSwitchCase{"empty", "", false},
                                           DiagSwitchCase{"zero", "0", false},
                                           DiagSwitchCase{"zero_prefix", "0x1", false},
                                           DiagSwitchCase{"one", "1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Lle, YieldModePollGateStopsASpinThatCannotEnd) {
  g_ram[0x60] = 5;
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008800, 0x00F000, 0x0050), kInterpRunStop);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008802u);
  EXPECT_EQ(g_cpu.cycles, 2u);  // only the LDA ran
}

TEST_F(Lle, PollGatesSwitchedOffLeaveTheSpinToTheStepCap) {
  setenv("CORVANE_NO_POLLGATE", "1", 1);
  setenv("CORVANE_INTERP_STEP_CAP", "1000", 1);
  g_ram[0x60] = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008800, 0x00F000, 0x0050), kInterpRunBail);
  testing::internal::GetCapturedStderr();
}

// ---- Rollback block ----

TEST_F(Lle, RollbackBlockRoundTripsTheBridgeState) {
  s_apu_pending_master = 0x1122334455667788ull;
  g_interp_bridge_write_epoch = 11;
  s_interp_continuous_read_epoch = 22;
  s_interp_dynamic_progress_epoch = 33;
  s_interp_bus_master = 44;
  s_interp_bus_cycles = 55;
  s_interp_bus_timing_active = 1;
  s_lle_resume_pc24 = 0x00C0DE;
  s_lle_wai_yield = 1;
  s_lle_quiescent_yield = 1;
  s_lle_master_deadline = 0xABCDEF;
  for (int k = 0; k < kBridgeDynamicSlots; ++k)
    s_bridge_dynamic_values[k] = {static_cast<uint32_t>(0x7E0000 + k), static_cast<uint8_t>(k * 3),
                                  static_cast<uint8_t>(k & 1)};
  EXPECT_EQ(interp_bridge_rb_state_size(), 584);
  uint8_t block[584];
  memset(block, 0xCC, sizeof block);
  interp_bridge_rb_state_save(block);
  EXPECT_EQ(memcmp(block, "SRBI", 4), 0);
  EXPECT_EQ(block[4] | block[5] | block[6] | block[7], 0);
  EXPECT_EQ(block[56], 0xDE);
  EXPECT_EQ(block[72 + 8 * 2 + 0], 0x02);  // slot 2's address
  EXPECT_EQ(block[72 + 8 * 2 + 4], 6);     // its value
  EXPECT_EQ(block[72 + 8 * 2 + 6], 0);     // padding

  // Change everything, then load.
  s_apu_pending_master = 0;
  g_interp_bridge_write_epoch = s_interp_continuous_read_epoch = s_interp_dynamic_progress_epoch = 0;
  s_interp_bus_master = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_timing_active = 0;
  s_lle_resume_pc24 = 0;
  s_lle_wai_yield = 0;
  s_lle_quiescent_yield = 0;
  s_lle_master_deadline = 0;
  memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
  interp_bridge_rb_state_load(block);
  EXPECT_EQ(s_apu_pending_master, 0x1122334455667788ull);
  EXPECT_EQ(g_interp_bridge_write_epoch, 11u);
  EXPECT_EQ(s_interp_continuous_read_epoch, 22u);
  EXPECT_EQ(s_interp_dynamic_progress_epoch, 33u);
  EXPECT_EQ(s_interp_bus_master, 44u);
  EXPECT_EQ(s_interp_bus_cycles, 55u);
  EXPECT_EQ(s_interp_bus_timing_active, 1);
  EXPECT_EQ(s_lle_resume_pc24, 0x00C0DEu);
  EXPECT_EQ(s_lle_wai_yield, 1);
  EXPECT_EQ(s_lle_quiescent_yield, 0);  // not part of the block
  EXPECT_EQ(s_lle_master_deadline, 0xABCDEFu);
  for (int k = 0; k < kBridgeDynamicSlots; ++k) {
    EXPECT_EQ(s_bridge_dynamic_values[k].address, 0x7E0000u + k);
    EXPECT_EQ(s_bridge_dynamic_values[k].value, static_cast<uint8_t>(k * 3));
    EXPECT_EQ(s_bridge_dynamic_values[k].valid, k & 1);
  }
  s_interp_bus_timing_active = 0;
  s_lle_master_deadline = 0;
}

TEST_F(Lle, RollbackBlockWithoutTheMagicIsIgnored) {
  uint8_t block[584] = {};
  interp_bridge_rb_state_save(block);
  block[0] = 'X';
  s_lle_resume_pc24 = 0x00AAAA;
  interp_bridge_rb_state_load(block);
  interp_bridge_rb_state_load(nullptr);
  EXPECT_EQ(s_lle_resume_pc24, 0x00AAAAu);
}

}  // namespace
