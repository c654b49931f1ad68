// Computed-target dispatch over the test dispatch table: exact and mirror hits, missing width
// variants, targets without a row, the work-RAM routine guard, and the dispatch log.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/json.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"
#include "stubs/runtime_wrappers.h"
#include "stubs/test_dispatch.h"

// This binary stands in for the tier dispatch (the interpreter hand-off) and records its calls.
struct TierCall {
  int member;  // 0 dispatch, 1 run_call, 2 run_call_frame
  uint32_t target;
  uint32_t site;
  uint8_t frame;
  // Read from the CPU state at the moment of the hand-off, as is pb, so a test sees what the
  // dispatcher had set before it called the interpreter.
  uint8_t entry_return;
  uint8_t pb;
};
static std::vector<TierCall> g_tier_calls;
static int g_tier_result = 0;

// Recording stand-ins for the interpreter hand-off: defined here, they take the place of the
// library's tier dispatch in this binary, which never pulls that object in.
int interp_tier_dispatch(CpuState* state, uint32_t target) {
  g_tier_calls.push_back({0, target, 0, 0, state->entry_return, state->PB});
  return g_tier_result;
}
int interp_tier_run_call(CpuState* state, uint32_t target, uint32_t site) {
  g_tier_calls.push_back({1, target, site, 0, state->entry_return, state->PB});
  return g_tier_result;
}
int interp_tier_run_call_frame(CpuState* state, uint32_t target, uint32_t site, uint8_t frame_size,
                               uint32_t*) {
  g_tier_calls.push_back({2, target, site, frame_size, state->entry_return, state->PB});
  return g_tier_result;
}

namespace {

constexpr const char* kCaller = "bank_00_9000_M0X0";

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    g_last_recomp_func = kCaller;
    g_test_dispatch_last_body = 0;
    g_test_dispatch_calls = 0;
    g_test_dispatch_result = 0;
    g_tier_calls.clear();
    g_tier_result = 0;
  }
  // Takes the M flag from bit 1 and the X flag from bit 0, so mx must be 0 to 3: Widths(2) sets M
  // to 1 and X to 0. Body ids and logged events use the same number.
  void Widths(int mx) {
    g_cpu.flag_m = static_cast<uint8_t>(mx >> 1);
    g_cpu.flag_x = static_cast<uint8_t>(mx & 1);
  }
  // Log indexes count from the first event, not from the oldest one kept, so the newest is at
  // count - 1. At least one dispatch must have been made, since several callers use the result
  // without a null check.
  const CpuDispatchEvent* LastEvent() { return cpu_dispatch_log_at(cpu_dispatch_log_count() - 1); }
};

TEST_F(DispatchTest, ExactHitRunsTheVariantForTheCurrentWidths) {
  for (int mx = 0; mx < 4; ++mx) {
    SCOPED_TRACE(mx);
    Widths(mx);
    // Both fields start with wrong values, so the checks for entry_return 0 and bank $00 below can
    // only pass if the dispatcher sets them before it runs the body.
    g_cpu.entry_return = 3;
    g_cpu.PB = 0x12;
    g_test_dispatch_result = mx;  // an unwind count passes straight back
    // The top byte 0xFF has to be dropped: the logged target is compared with the plain 24-bit
    // address. 0x01F0 is the stack value for a target with no row, so a hit must leave S alone.
    EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0xFF000000 | kTestRoutineAll, 0x01F0, 0x009123), mx);
    EXPECT_EQ(g_test_dispatch_last_body, test_dispatch_body_id(kTestRoutineAll, mx));
    EXPECT_EQ(g_test_dispatch_seen.entry_return, 0);
    EXPECT_EQ(g_test_dispatch_seen.PB, 0x00);
    EXPECT_EQ(g_cpu.S, 0x01FF);
    const CpuDispatchEvent* e = LastEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->target, kTestRoutineAll);
    EXPECT_EQ(e->source, 0x009123u);
    EXPECT_EQ(e->func, kCaller);
    EXPECT_EQ(e->mx, mx);
    EXPECT_EQ(e->found, 1);
    EXPECT_EQ(e->mirror, 0);
  }
  EXPECT_TRUE(g_tier_calls.empty());
}

TEST_F(DispatchTest, FastRomMirrorFindsTheRowInTheOtherBankHalf) {
  struct Case {
    uint32_t target;
    uint32_t row;
  };
  // Each target finds its row by flipping bit 23: 0xA28000 ^ 0x800000 is 0x228000.
  const Case cases[] = {
      {0x808000, kTestRoutineAll},     // row only at $00:8000
      {0x008200, kTestRoutineHigh},    // row only at $80:8200
      {0xA28000, kTestRoutineBank22},  // row only at $22:8000
  };
  Widths(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, c.target, 0x01F0, 0x009000), 0);
    EXPECT_EQ(g_test_dispatch_last_body, test_dispatch_body_id(c.row, 2));
    EXPECT_EQ(g_test_dispatch_seen.PB, c.target >> 16);  // the bank that was asked for
    EXPECT_EQ(LastEvent()->mirror, 1);
    EXPECT_EQ(LastEvent()->found, 1);
    EXPECT_EQ(LastEvent()->target, c.target);
  }
}

TEST_F(DispatchTest, NoRowIsAPlainReturnToTheFallbackStack) {
  // $40:8000 has no row; its XOR-$800000 partner $C0:8000 has one, but banks with bit 22 set
  // get no mirror retry.
  for (uint32_t target : {0x009999u, 0x408000u, 0xC08001u}) {
    SCOPED_TRACE(target);
    // Set apart from the fallback 0x01F3, so the check below shows that the miss itself moved S,
    // as if the routine had run and returned.
    g_cpu.S = 0x01F0;
    g_tier_calls.clear();
    g_test_dispatch_calls = 0;
    EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, target, 0x01F3, 0x009000), 0);
    EXPECT_EQ(g_cpu.S, 0x01F3);
    EXPECT_EQ(g_cpu.PB, target >> 16);
    EXPECT_EQ(g_test_dispatch_calls, 0);
    EXPECT_TRUE(g_tier_calls.empty());
    EXPECT_EQ(LastEvent()->found, 0);
  }
}

TEST_F(DispatchTest, RowWithoutTheWidthVariantGoesToTheInterpreter) {
  Widths(0);
  g_cpu.S = 0x01F0;
  g_cpu.entry_return = 2;
  // The body result is 0 in this test, so getting 4 back shows that the value came from the
  // interpreter.
  g_tier_result = 4;
  uint64_t found0, missed0;
  cpu_dispatch_found_totals(&found0, &missed0);
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, kTestRoutineM1X1, 0x01F3, 0x009000), 4);
  // Through the mirror row as well.
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, kTestRoutineM1X1 | 0x800000, 0x01F3, 0x009000), 4);
  ASSERT_EQ(g_tier_calls.size(), 2u);
  EXPECT_EQ(g_tier_calls[0].member, 0);
  EXPECT_EQ(g_tier_calls[0].target, kTestRoutineM1X1);
  EXPECT_EQ(g_tier_calls[0].entry_return, 0);
  // The interpreter gets the address that was asked for, not the one of the mirror row that was
  // found.
  EXPECT_EQ(g_tier_calls[1].target, kTestRoutineM1X1 | 0x800000);
  EXPECT_EQ(g_tier_calls[1].pb, 0x80);
  EXPECT_EQ(g_cpu.S, 0x01F0);  // not the plain-return path
  EXPECT_EQ(g_test_dispatch_calls, 0);
  uint64_t found, missed;
  cpu_dispatch_found_totals(&found, &missed);
  EXPECT_EQ(found, found0);
  EXPECT_EQ(missed, missed0 + 2);
  // With the widths it has, the row runs.
  Widths(3);
  cpu_dispatch_pc_from(&g_cpu, kTestRoutineM1X1, 0x01F3, 0x009000);
  EXPECT_EQ(g_test_dispatch_last_body, test_dispatch_body_id(kTestRoutineM1X1, 3));
}

TEST_F(DispatchTest, WorkRamRoutineRunsOnlyWhileItsBytesMatch) {
  Widths(3);
  std::copy(std::begin(kTestRamGuardedBytes), std::end(kTestRamGuardedBytes), &g_ram[0x2000]);
  testing::internal::CaptureStderr();
  cpu_dispatch_pc_from(&g_cpu, kTestRamGuarded, 0x01F3, 0x009000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_test_dispatch_last_body, test_dispatch_body_id(kTestRamGuarded, 3));
  EXPECT_EQ(g_cpu.open_bus, kTestRamGuardedBytes[3]);  // hashed through the bus

  // One changed byte inside the hashed range is enough to fail the guard, so the body found in the
  // table must not run.
  g_ram[0x2001] = 0x02;  // the routine was rewritten
  std::vector<std::string> messages;
  // Complaints are counted per address and printed when the count reaches a power of two. Over
  // eight dispatches that gives lines at 1, 2, 4 and 8, which are messages 0, 1, 3 and 7 here.
  for (int i = 1; i <= 8; ++i) {
    testing::internal::CaptureStderr();
    cpu_dispatch_pc_from(&g_cpu, kTestRamGuarded, 0x01F3, 0x009000);
    messages.push_back(testing::internal::GetCapturedStderr());
  }
  EXPECT_EQ(g_test_dispatch_calls, 1);
  EXPECT_EQ(g_tier_calls.size(), 8u);
  const std::string prefix =
      "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV ";
  EXPECT_EQ(messages[0].rfind(prefix, 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find("running interpreter floor [x1]\n"), std::string::npos);
  EXPECT_NE(messages[1].find("[x2]\n"), std::string::npos);
  EXPECT_EQ(messages[2], "");
  EXPECT_NE(messages[3].find("[x4]\n"), std::string::npos);
  EXPECT_EQ(messages[4], "");  // the fifth complaint is silent
  EXPECT_EQ(messages[6], "");
  EXPECT_NE(messages[7].find("[x8]\n"), std::string::npos);

  testing::internal::CaptureStderr();
  cpu_dispatch_pc_from(&g_cpu, kTestRamUnguarded, 0x01F3, 0x009000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ram-guard] $7E3000 has an AOT body but no guard record; refusing to bounce, running "
            "interpreter floor [x1]\n");
  EXPECT_EQ(g_tier_calls.back().target, kTestRamUnguarded);
}

// Fills all four width slots so that the rows count as having a body. No guard covers them, so it
// is not expected to run.
int ram_body(CpuState*) { return 0; }

// With 33 addresses and room for 32, the last one finds the table full and is counted in the first
// row. That row already stands at 1 for $7E4000, so $7E4200 is reported as x2. The numbers hold
// only if no address was complained about earlier.
TEST_F(DispatchTest, FullComplaintTableSharesItsFirstRow) {
  std::vector<RecompDispatchEntry> rows;
  for (uint32_t i = 0; i < 33; ++i)
    rows.push_back({0x7E4000 + i * 0x10, {ram_body, ram_body, ram_body, ram_body}, 0});
  const RecompRamRoutineGuard sentinel[] = {{0xFFFFFFFF, 0, 0}};
  cpu_select_program(rows.data(), rows.size(), sentinel, 1);
  testing::internal::CaptureStderr();
  for (const RecompDispatchEntry& row : rows) cpu_dispatch_pc_from(&g_cpu, row.address, 0x01F3, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("$7E41F0 has an AOT body but no guard record; refusing to bounce, running "
                     "interpreter floor [x1]\n"),
            std::string::npos);
  EXPECT_NE(err.find("$7E4200 has an AOT body but no guard record; refusing to bounce, running "
                     "interpreter floor [x2]\n"),
            std::string::npos);
  // rows and sentinel are locals, so the usual tables must be selected again before they go out of
  // scope.
  cpu_select_program(g_dispatch_table, g_dispatch_table_count, g_ram_routine_guards,
                     g_ram_routine_guard_count);
}

TEST_F(DispatchTest, PairedBounceRunsWithTheGivenEntryKind) {
  Widths(1);
  g_test_dispatch_result = 2;
  // The row is found through the mirror. The third argument becomes entry_return, where
  // cpu_dispatch_pc_from would set 0.
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, kTestRoutineAll | 0x800000, 3), 2);
  EXPECT_EQ(g_test_dispatch_seen.entry_return, 3);
  EXPECT_EQ(LastEvent()->source, kDispatchUnknownSource);
  // Nothing to bounce into: the interpreter carries on.
  g_test_dispatch_calls = 0;
  // The first target has no row; the second has one, but no variant for M 0, X 1. Both must answer
  // 0 without calling the interpreter. The body result is still 2, so a body that ran by mistake
  // would show.
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x00BEEF, 2), 0);
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, kTestRoutineM1X1, 2), 0);
  EXPECT_EQ(g_test_dispatch_calls, 0);
  EXPECT_TRUE(g_tier_calls.empty());
}

TEST_F(DispatchTest, CallPushesTheReturnAddressThenCalls) {
  Widths(3);
  g_cpu.S = 0x01FF;
  const int observed_writes = g_test_cpu_write8_calls;
  cpu_dispatch_call_pc(&g_cpu, kTestRoutineAll, 0x009000);
  // The address of the last byte of a three-byte call is pushed, high byte first: 0x9000 + 2 gives
  // 0x90 at $01FF and 0x02 at $01FE.
  EXPECT_EQ(g_ram[0x01FF], 0x90);
  EXPECT_EQ(g_ram[0x01FE], 0x02);
  EXPECT_EQ(g_cpu.S, 0x01FD);
  EXPECT_EQ(g_test_dispatch_seen.entry_return, 2);
  EXPECT_EQ(g_test_dispatch_seen.S, 0x01FD);
  EXPECT_EQ(LastEvent()->source, 0x009000u);
  EXPECT_EQ(g_test_cpu_write8_calls, observed_writes);  // the runtime's own pushes

  // No body: the interpreter runs the call, its return address already pushed.
  Widths(0);
  cpu_dispatch_call_pc(&g_cpu, kTestRoutineM1X1, 0x009100);
  ASSERT_EQ(g_tier_calls.size(), 1u);
  EXPECT_EQ(g_tier_calls[0].member, 1);
  EXPECT_EQ(g_tier_calls[0].target, kTestRoutineM1X1);
  EXPECT_EQ(g_tier_calls[0].site, 0x009100u);
  EXPECT_EQ(g_cpu.S, 0x01FB);
}

TEST_F(DispatchTest, PushedCallUsesTheCallersFrame) {
  Widths(3);
  g_cpu.S = 0x01F0;
  cpu_dispatch_call_pc_pushed(&g_cpu, kTestRoutineAll, 0x009000, 3, 0);
  EXPECT_EQ(g_test_dispatch_seen.entry_return, 3);
  EXPECT_EQ(g_cpu.S, 0x01F0);
  Widths(0);
  cpu_dispatch_call_pc_pushed(&g_cpu, kTestRoutineM1X1, 0x009000, 2, 1);
  ASSERT_EQ(g_tier_calls.size(), 1u);
  EXPECT_EQ(g_tier_calls[0].member, 2);
  // The last two arguments, 2 and 1, arrive as one frame size, 2 + 1.
  EXPECT_EQ(g_tier_calls[0].frame, 3);
}

TEST_F(DispatchTest, EntryAndInlineArgumentQueries) {
  struct Case {
    uint32_t target;
    int mx;
    bool has;
    uint8_t args;
  };
  const Case cases[] = {
      {kTestRoutineAll, 0, true, 0},          {kTestRoutineAll | 0x800000, 2, true, 0},
      {kTestRoutineM1X1, 0, false, 0},        {kTestRoutineM1X1 | 0x800000, 3, true, 0},
      {kTestRoutineArgs, 1, true, 2},         {kTestRoutineArgs | 0x800000, 1, true, 2},
      {0x408000, 0, false, 0},                {kTestRoutineC0, 0, true, 0},
      {0x00BEEF, 0, false, 0},
  };
  // The entry query needs a body for the current widths, so kTestRoutineM1X1 is absent at 0 and
  // present at 3. The argument query takes no CPU state and depends on the target alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Widths(c.mx);
    EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, c.target), c.has);
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(c.target), c.args);
  }
}

TEST_F(DispatchTest, LogKeepsTheLastEventsAndDumpsValidJson) {
  cpu_dispatch_pc_from(&g_cpu, 0x009999, 0x01F3, 0x001234);
  // The source is set to i, so each hit's source equals its log index; index 0 is the miss before
  // the loop. With 1025 events and room for 1024, that miss is the one pushed out, though the
  // totals below still count it.
  for (int i = 1; i < 1025; ++i) cpu_dispatch_pc_from(&g_cpu, kTestRoutineAll, 0x01F3, i);
  EXPECT_EQ(cpu_dispatch_log_count(), 1025u);
  EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
  ASSERT_NE(cpu_dispatch_log_at(1), nullptr);
  EXPECT_EQ(cpu_dispatch_log_at(1)->source, 1u);
  EXPECT_EQ(cpu_dispatch_log_at(1024)->source, 1024u);
  EXPECT_EQ(cpu_dispatch_log_at(1025), nullptr);
  uint64_t found, missed;
  cpu_dispatch_found_totals(&found, &missed);
  EXPECT_EQ(found, 1024u);
  EXPECT_EQ(missed, 1u);

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  CpuDispatchLogDumpJson(f);
  std::string text(static_cast<size_t>(ftell(f)), '\0');
  rewind(f);
  ASSERT_EQ(fread(text.data(), 1, text.size(), f), text.size());
  fclose(f);
  ASSERT_EQ(text.rfind("  \"dispatch_log\": {", 0), 0u);
  ASSERT_EQ(text.substr(text.size() - 4), "]},\n");

  // The fragment is a member of the report's object.
  kit::JsonValue doc;
  std::string error;
  // The fragment ends with a comma, so braces and a dummy last member are needed to make a full
  // JSON object.
  ASSERT_TRUE(kit::json_parse("{" + text + "\"end\": 0}", &doc, &error)) << error;
  const kit::JsonValue* log = doc.get("dispatch_log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->get("total")->number, 1025);
  EXPECT_EQ(log->get("shown")->number, 1024);
  const kit::JsonValue* events = log->get("events");
  ASSERT_EQ(events->items.size(), 1024u);
  const kit::JsonValue& first = events->items.front();
  // i is the absolute event index, so the oldest event shown is 1, not 0.
  EXPECT_EQ(first.get("i")->number, 1);
  EXPECT_EQ(first.get("pc24")->number, kTestRoutineAll);
  EXPECT_EQ(first.get("source_pc24")->number, 1);
  EXPECT_EQ(first.get("func")->text, kCaller);
  EXPECT_EQ(first.get("found")->number, 1);
  EXPECT_EQ(events->items.back().get("i")->number, 1024);
}

TEST_F(DispatchTest, DumpOfOneEventWithoutARoutineName) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  g_last_recomp_func = nullptr;
  cpu_dispatch_pc_from(&g_cpu, 0x009999, 0x01F3, 0x001234);
  CpuDispatchLogDumpJson(f);
  std::string text(static_cast<size_t>(ftell(f)), '\0');
  rewind(f);
  ASSERT_EQ(fread(text.data(), 1, text.size(), f), text.size());
  fclose(f);
  // Addresses are written in decimal: 0x9999 is 39321 and 0x1234 is 4660. mx is 3 although this
  // test sets no widths, so both flags are 1 after SetUp.
  EXPECT_EQ(text,
            "  \"dispatch_log\": {\"total\": 1, \"shown\": 1, \"events\": [{\"i\":0,\"pc24\":39321,"
            "\"source_pc24\":4660,\"func\":\"(none)\",\"mx\":3,\"found\":0,\"mirror\":0,"
            "\"frame\":0}]},\n");
}

}  // namespace
