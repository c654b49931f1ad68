// Tier dispatch: each member's nested run, its result, the guest stack it leaves and its tier-2
// discovery row; unwind counts and yield unwinds handed through; the tail member's three forms.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_state.h"
#include "runtime/lle_scheduler.h"
#include "runtime/tier2_capture.h"
#include "runtime/tier_dispatch.h"
#include "lle_fixture.h"

namespace {

using namespace lle;

constexpr uint32_t kReturns = 0x008200;   // marks $42, RTS
constexpr uint32_t kSpins = 0x008300;     // never returns
constexpr uint32_t kLong = 0x008400;      // marks $43, RTL
constexpr uint32_t kHandler = 0x008500;   // marks $44, RTI
constexpr uint32_t kGoto = 0x008600;      // JMP $8620, which marks $45 and returns
constexpr uint32_t kDrops = 0x008700;     // drops two more bytes, RTS
constexpr uint32_t kSite = 0x009010;
constexpr uint8_t kMx = 3;                // 8-bit A and index

class Tier : public Fixture {
 protected:
  void SetUp() override {
    setenv("CORVANE_INTERP_STEP_CAP", "1000", 1);
    Fixture::SetUp();
    g_cpu.S = 0x01F0;
  }

  // The discovery row of (site, target, kind), or null.
  static const Tier2DiscoveryRow* row(uint32_t site, uint32_t target, uint8_t kind) {
    for (int k = 0; k < tier2_row_count(); ++k) {
      const Tier2DiscoveryRow* r = tier2_row_at(k);
      if (r->site == site && r->target == target && r->kind == kind && r->width_index == kMx)
        return r;
    }
    return nullptr;
  }
};

// Pushes a 3-byte JSL return address.
void push_long_return(CpuState* s) {
  push_return(s, 0x9000);
  s->ram[s->S] = 0x00;
  s->S = static_cast<uint16_t>(s->S - 1);
}

TEST_F(Tier, DispatchRunsTheTargetToItsReturnAndCountsACleanHit) {
  push_return(&g_cpu, 0x9000);
  long hits = interp_tier_hit_count();
  EXPECT_EQ(interp_tier_dispatch(&g_cpu, 0xFF008200), 0);  // inputs masked to 24 bits
  EXPECT_EQ(g_cpu.S, 0x01F0);
  EXPECT_EQ(g_ram[0x42], 0x42);
  EXPECT_EQ(interp_tier_hit_count(), hits + 1);
  const Tier2DiscoveryRow* r = row(kReturns, kReturns, kTier2IndirectDispatch);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->clean_hits, 1u);
  EXPECT_EQ(r->bail_hits, 0u);
}

TEST_F(Tier, InterruptMemberRunsToRtiInsideAnInterruptContext) {
  const uint8_t frame[4] = {0x00, 0x80, 0x00, 0x30};
  for (uint8_t b : frame) {
    g_ram[g_cpu.S] = b;
    g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
  }
  static int depth_inside = -1;
  interp_bridge_set_pre_opcode_hook(kHandler, [](CpuState*, uint32_t) {
    depth_inside = g_interrupt_context_depth;
  });
  EXPECT_EQ(interp_tier_dispatch_interrupt(&g_cpu, kHandler), 0);
  EXPECT_EQ(depth_inside, 1);
  EXPECT_EQ(g_interrupt_context_depth, 0);
  EXPECT_EQ(g_cpu.S, 0x01F0);
  EXPECT_EQ(g_ram[0x44], 1);
  ASSERT_NE(row(kHandler, kHandler, kTier2IndirectDispatch), nullptr);
}

struct BalancedCase {
  const char* name;
  uint32_t target;
  uint8_t kind;        // 2 JSR, 3 JSL: the frame pushed before the call
  int expected;
  int16_t s_delta;     // S after, relative to the entry S
  bool clean;
};

class Balanced : public Tier, public ::testing::WithParamInterface<BalancedCase> {};

TEST_P(Balanced, ResultStackAndRow) {
  const BalancedCase& c = GetParam();
  if (c.kind == 3) push_long_return(&g_cpu); else push_return(&g_cpu, 0x9000);
  const uint16_t entry = g_cpu.S;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, c.target, kSite, entry, c.kind), c.expected);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.S, static_cast<uint16_t>(entry + c.s_delta));
  const Tier2DiscoveryRow* r = row(kSite, c.target, kTier2IndirectDispatch);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->clean_hits, c.clean ? 1u : 0u);
  EXPECT_EQ(r->bail_hits, c.clean ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Balanced,
    ::testing::Values(BalancedCase{"jsr_rts", kReturns, 2, 0, 2, true},
                      BalancedCase{"jsl_rtl", kLong, 3, 0, 3, true},
                      // RTS out of a JSL frame: no level resolves the skip, so 0.
                      BalancedCase{"jsl_rts_unresolved", kReturns, 3, 0, 2, true},
                      // A bail abandons the dispatch with the stack balanced.
                      BalancedCase{"bail_abandons", kSpins, 2, 0, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tier, BalancedMismatchUsesTheResolvedSkip) {
  // Level 0 was entered by a JSR at S = E; the interpreted code returns to E + 2, its frame.
  push_long_return(&g_cpu);
  const uint16_t entry = g_cpu.S;
  g_cpu.entry_return = 2;
  uint16_t keep = g_cpu.S;
  RecompStackPush("caller");  // records S = entry, frame 2
  RecompStackPush("current");
  g_cpu.S = keep;
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, kReturns, kSite, entry, 3), 1);
  EXPECT_EQ(g_cpu.S, static_cast<uint16_t>(entry + 2));
}

TEST_F(Tier, IndirectGotoRecordsWhereTheFirstInstructionWent) {
  push_return(&g_cpu, 0x9000);
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, kGoto, kGoto, g_cpu.S, 2), 0);
  EXPECT_EQ(g_ram[0x45], 0x45);
  const Tier2DiscoveryRow* r = row(kGoto, 0x008620, kTier2IndirectGoto);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->clean_hits, 1u);
  EXPECT_EQ(tier2_row_count(), 1);  // no pending note for the goto itself
}

struct ReturnCase {
  const char* name;
  int member;  // 0 popped return, 1 rewritten return, 2 call frame (size below), 3 call
  uint32_t target;
  uint8_t frame;
  int expected;
  int16_t s_delta;  // S after, relative to S at the call
};

class Returns : public Tier, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(Returns, ResultAndStack) {
  const ReturnCase& c = GetParam();
  push_return(&g_cpu, 0x9030);
  const uint16_t s0 = g_cpu.S;
  uint32_t exit_pc = 0;
  int r = -1;
  testing::internal::CaptureStderr();
  switch (c.member) {
    case 0: r = interp_tier_dispatch_popped_return(&g_cpu, c.target, kSite, 0x01E0); break;
    case 1: r = interp_tier_dispatch_rewritten_return(&g_cpu, c.target, kSite); break;
    case 2: r = interp_tier_run_call_frame(&g_cpu, c.target, kSite, c.frame, &exit_pc); break;
    case 3: r = interp_tier_run_call(&g_cpu, c.target, kSite); break;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r, c.expected);
  if (c.member == 0 && c.target == kSpins) {
    EXPECT_EQ(g_cpu.S, 0x01E0);  // restored to the given value
  } else {
    EXPECT_EQ(g_cpu.S, static_cast<uint16_t>(s0 + c.s_delta));
  }
  if (c.member == 2 && c.target == kReturns) {
    EXPECT_EQ(exit_pc, 0x009033u);
  }
  ASSERT_NE(row(kSite, c.target, kTier2IndirectDispatch), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Returns,
    ::testing::Values(ReturnCase{"popped_clean", 0, kReturns, 0, 0, 2},
                      ReturnCase{"popped_bail", 0, kSpins, 0, 0, 0},
                      ReturnCase{"rewritten_clean_no_skip", 1, kReturns, 0, 1, 2},
                      ReturnCase{"rewritten_bail", 1, kSpins, 0, 0, 0},
                      ReturnCase{"frame_matches", 2, kReturns, 2, 0, 2},
                      ReturnCase{"frame_mismatch", 2, kReturns, 3, 1, 2},
                      ReturnCase{"frame_bail", 2, kSpins, 5, 0, 5},
                      ReturnCase{"call_clean", 3, kReturns, 0, 0, 2},
                      ReturnCase{"call_drops_frame", 3, kDrops, 0, 1, 4},
                      ReturnCase{"call_bail", 3, kSpins, 0, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tier, BankMissRunsTheSiteAndAbandonsOnABail) {
  push_return(&g_cpu, 0x9000);
  uint16_t entry = g_cpu.S;
  EXPECT_EQ(interp_tier_dispatch_bank_miss(&g_cpu, kReturns, entry, 2), 0);
  ASSERT_NE(row(kReturns, kReturns, kTier2BankMiss), nullptr);

  g_cpu.S = 0x01F0;
  push_return(&g_cpu, 0x9000);
  entry = g_cpu.S;
  testing::internal::CaptureStderr();
  EXPECT_EQ(interp_tier_dispatch_bank_miss(&g_cpu, kSpins, entry, 2), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_cpu.S, static_cast<uint16_t>(entry + 2));
  EXPECT_EQ(row(kSpins, kSpins, kTier2BankMiss)->bail_hits, 1u);
}

// ---- Inside a bounce: unwind counts and yield unwinds ----

// A runs `g_member` on $8100 (which calls B at $8105) from inside the outer run's bounce.
int (*g_member)(CpuState*) = nullptr;
int g_member_result = -1;

int run_member_in_a(CpuState* s) {
  g_member_result = g_member(s);
  return ret(s, 0);
}

// An outer plain run at $8000 whose JSR bounces into A; its code loops, so it ends at the step cap
// unless an unwind sends it to the RTS at $8204.
int outer_run() {
  push_return(&g_cpu, 0xCFFF);
  testing::internal::CaptureStderr();
  int r = interp_bridge_run(&g_cpu, 0x008000);
  testing::internal::GetCapturedStderr();
  return r;
}

TEST_F(Tier, UnwindCountOfABouncedRoutineIsHandedToTheCaller) {
  g_b_body = [](CpuState* s) { return ret(s, 3); };
  g_a_body = run_member_in_a;
  g_member = [](CpuState* s) {
    push_return(s, 0x9010);
    int r = interp_tier_dispatch_balanced(s, 0x008100, kSite, s->S, 2);
    s->S = static_cast<uint16_t>(s->S + 2);
    return r;
  };
  outer_run();
  EXPECT_EQ(g_member_result, 3);  // the nested run returned 3 + 2
  EXPECT_EQ(g_ram[0x41], 0);      // the nested run did not go on after B
}

struct YieldCase {
  const char* name;
  int member;
  uint32_t target;
};

class YieldThrough : public Tier, public ::testing::WithParamInterface<YieldCase> {};

// Native game code running inside the nested run (a pre-instruction hook) starts a yield unwind
// owned by the outer run: whatever the nested run's result, the member yields, and the outer run
// goes on at the unwind PC ($8204, its RTS).
TEST_P(YieldThrough, EveryMemberReturnsTheYieldResult) {
  const YieldCase& c = GetParam();
  static int member;
  static uint32_t target;
  member = c.member;
  target = c.target;
  interp_bridge_set_pre_opcode_hook(c.target, [](CpuState* s, uint32_t) {
    if (!s_lle_unwind_active && g_member_result < 0) interp_bridge_lle_yield_unwind(s, 0x008204);
  });
  g_a_body = run_member_in_a;
  g_member = [](CpuState* s) {
    push_return(s, 0x9010);
    const uint16_t e = s->S;
    if (target == kHandler) {
      s->ram[s->S] = 0x30;  // P of an interrupt frame on top of the return address
      s->S = static_cast<uint16_t>(s->S - 1);
    }
    int r = -1;
    switch (member) {
      case 0: r = interp_tier_dispatch(s, target); break;
      case 1: r = interp_tier_dispatch_balanced(s, target, kSite, e, 2); break;
      case 2: r = interp_tier_dispatch_popped_return(s, target, kSite, e); break;
      case 3: r = interp_tier_run_call_frame(s, target, kSite, 2, nullptr); break;
      case 4: r = interp_tier_run_call(s, target, kSite); break;
      case 5: r = interp_tier_dispatch_bank_miss(s, target, e, 2); break;
      case 6: r = interp_tier_dispatch_interrupt(s, target); break;
    }
    s->S = static_cast<uint16_t>(e + 2);
    return r;
  };
  g_a_body = [](CpuState* s) {
    g_member_result = g_member(s);
    s->S = static_cast<uint16_t>(s->S + 2);
    return g_member_result;  // the yield result travels outward
  };
  EXPECT_EQ(outer_run(), kInterpRunStop);
  EXPECT_EQ(g_member_result, 0x40000000);
  EXPECT_EQ(s_lle_unwind_active, 0);
  EXPECT_EQ(g_cpu.S, 0x01F0);  // the outer run left through its RTS at $8204
  EXPECT_EQ(g_interrupt_context_depth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YieldThrough,
    ::testing::Values(YieldCase{"dispatch", 0, kReturns}, YieldCase{"balanced", 1, kReturns},
                      YieldCase{"balanced_after_bail", 1, kSpins},
                      YieldCase{"popped_return_after_bail", 2, kSpins},
                      YieldCase{"call_frame", 3, kReturns}, YieldCase{"call_after_bail", 4, kSpins},
                      YieldCase{"bank_miss_after_bail", 5, kSpins},
                      YieldCase{"interrupt", 6, kHandler}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tier, TailJumpInsideABounceGoesBackToTheOwner) {
  static int result = -1;
  static uint32_t unwind_pc = 0;
  g_a_body = [](CpuState* s) {
    result = interp_tier_dispatch_tail(s, 0x008204, kSite, s->S, 2);
    unwind_pc = s_lle_unwind_pc24;
    s->S = static_cast<uint16_t>(s->S + 2);
    return result;
  };
  EXPECT_EQ(outer_run(), kInterpRunStop);
  EXPECT_EQ(result, 0x40000000);
  EXPECT_EQ(unwind_pc, 0x008204u);
  EXPECT_EQ(g_cpu.S, 0x01F0);
}

TEST_F(Tier, TailJumpInAnInterruptContextRunsTheHandlerEvenInABounce) {
  static int result = -1;
  g_a_body = [](CpuState* s) {
    const uint16_t e = s->S;
    const uint8_t frame[4] = {0x00, 0x80, 0x00, 0x30};
    for (uint8_t b : frame) {
      s->ram[s->S] = b;
      s->S = static_cast<uint16_t>(s->S - 1);
    }
    cpu_interrupt_context_enter();
    result = interp_tier_dispatch_tail(s, kHandler, kSite, s->S, 2);
    cpu_interrupt_context_leave();
    s->S = static_cast<uint16_t>(e + 2);
    return 0;
  };
  g_cpu.flag_i = 0;
  g_snes->inIrq = 1;  // ends the (scheduler) run right after the bounce
  interp_bridge_set_master_deadline(g_cpu.master_cycles + 100000);
  interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_ram[0x44], 1);
  EXPECT_EQ(s_lle_unwind_active, 0);
}

TEST_F(Tier, TailJumpOutsideABounceIsABalancedDispatch) {
  push_return(&g_cpu, 0x9000);
  EXPECT_EQ(interp_tier_dispatch_tail(&g_cpu, kReturns, kSite, g_cpu.S, 2), 0);
  EXPECT_EQ(g_ram[0x42], 0x42);
  ASSERT_NE(row(kSite, kReturns, kTier2IndirectDispatch), nullptr);
}

}  // namespace
