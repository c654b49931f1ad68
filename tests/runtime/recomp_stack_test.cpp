// The calling protocol of translated routines and the shadow call stack: routines written here the
// way the translator emits them return, unwind, tail-call and yield through g_cpu.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "runtime/watchdog.h"

namespace {

// A routine's own copy of its entry state. rts compares the current S with s to tell a plain
// return from one that lands further out. Both values come from g_cpu at entry, or from a pending
// tail-call context when there is one.
struct Entry {
  uint16_t s;
  uint8_t kind;
};

bool g_deadline = false;

// What the bridge's yield unwind does to the call-stack bookkeeping.
int fake_yield_unwind() {
  // The null form drops any pending tail-call context and invalidates whichever level is innermost
  // at that moment. After a mid-body yield that is the yielding routine itself; after a refused
  // entry, which has already popped, it is the level below.
  cpu_take_tailcall_return_context(nullptr, nullptr);
  return kRecompYieldUnwind;
}

// Routine prologue. False: the deadline was reached and the routine has already left its level.
bool enter(const char* name, Entry* e) {
  g_last_recomp_func = name;
  // The push records g_cpu.S and g_cpu.entry_return, so a caller must set both before it calls. It
  // also has to come before the context is taken below, because taking rewrites the innermost
  // level.
  RecompStackPush(name);
  cpu_dbg_funcname(name);
  // This early exit leaves a pending tail-call context untaken. The caller must therefore return
  // fake_yield_unwind(), which discards it.
  if (g_deadline) {
    RecompStackPopYield();
    return false;
  }
  e->s = g_cpu.S;
  e->kind = g_cpu.entry_return;
  uint16_t s;
  uint8_t kind;
  // After a tail jump the current S may be off by whatever the jumping routine left on the guest
  // stack, so the inherited pair replaces it. When tailer2 jumps with S = 0x1FA, e->s still
  // becomes 0x1FD. With no context pending the call returns 0 and the values read from g_cpu
  // stand.
  if (cpu_take_tailcall_return_context(&s, &kind) == 1) {
    e->s = s;
    e->kind = kind;
    g_cpu.entry_return = kind;
  }
  recomp_stack_set_entry_s(e->s);
  WatchdogCheck();
  return true;
}

// Ends exactly one level. The result is the number of further native levels that must end, so 0
// lets the caller continue after its call.
int leave(int result) {
  RecompStackPop();
  return result;
}

// JSR to a routine: 2-byte return address on the guest stack.
int jsr(int (*callee)()) {
  // Only the pointer moves; no return address is written to guest memory. S must drop before the
  // call so that the callee's push records S below the return address: from 0x1F0 the callee's
  // entry S is 0x1EE.
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 2);
  g_cpu.entry_return = 2;
  return callee();
}

// A return instruction of the routine entered with e: a plain return when S is the entry S,
// otherwise the ancestor resolver decides how many native levels end.
int rts(const Entry& e) {
  int skip = 0;
  // The lookup uses S before the return address is removed and must run before leave() pops this
  // level, since the resolver searches outward from the innermost level. A result of -1 means no
  // ancestor was found and is treated below as a plain return.
  if (g_cpu.S != e.s) skip = cpu_resolve_ancestor_skip(g_cpu.S);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S + 2);
  return leave(skip < 0 ? 0 : skip);
}

// Snapshot of the levels for comparisons.
struct Level {
  // The order of these fields matters to the brace-initialised expectations: valid comes before
  // tail here, the reverse of LevelSpec further down.
  std::string name;
  uint16_t entry_s;
  uint8_t kind;
  uint8_t valid;
  uint8_t tail;
  bool operator==(const Level&) const = default;
};

// Index 0 is the outermost level. Names are copied into strings, so a snapshot stays usable after
// the levels have been popped.
std::vector<Level> levels() {
  std::vector<Level> v;
  for (int i = 0; i < g_recomp_stack_top; ++i) {
    v.push_back({g_recomp_stack[i], g_cpu_entry_s[i], g_cpu_entry_return_frame[i], g_cpu_entry_s_valid[i],
                 g_cpu_entry_tailcall[i]});
  }
  return v;
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    // Empties the shadow stack and drops the refused-push count and any pending tail-call context,
    // so each test starts counting from depth zero.
    WatchdogFrameStart();
  }
};

// ---- plain nesting and return ----

std::vector<Level> g_seen;

int leaf_plain() {
  Entry e;
  if (!enter("leaf", &e)) return fake_yield_unwind();
  // The snapshot is taken here because all three levels are still live; after the returns only
  // outer is left to inspect.
  g_seen = levels();
  return rts(e);
}

int mid_plain() {
  Entry e;
  if (!enter("mid", &e)) return fake_yield_unwind();
  int r = jsr(leaf_plain);
  // A positive result means this level is being skipped as well. It uses up one count and ends
  // without running rts, because S already belongs to the level that will continue.
  if (r > 0) return leave(r - 1);
  return rts(e);
}

// S goes 0x1F0, 0x1EE, 0x1EC on the way in, and each rts adds 2 on the way out, back to 0x1F0. The
// outer routine is entered directly, so its recorded S is the starting value and its kind is the 3
// set beforehand.
TEST_F(ProtocolTest, NestedCallsRecordEntrySAndKindAndReturnNormally) {
  g_cpu.S = 0x1F0;
  g_cpu.entry_return = 3;  // entered by JSL from outside
  Entry e;
  ASSERT_TRUE(enter("outer", &e));
  int r = jsr(mid_plain);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g_cpu.S, 0x1F0);
  EXPECT_EQ(g_seen, (std::vector<Level>{{"outer", 0x1F0, 3, 1, 0}, {"mid", 0x1EE, 2, 1, 0}, {"leaf", 0x1EC, 2, 1, 0}}));
  EXPECT_EQ(levels(), (std::vector<Level>{{"outer", 0x1F0, 3, 1, 0}}));
  EXPECT_STREQ(g_last_recomp_func, "outer");
  EXPECT_STREQ(RecompStackPop(), "(none)");
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

TEST_F(ProtocolTest, KindOtherThanJsrOrJslIsRecordedAsZero) {
  g_cpu.entry_return = 1;
  RecompStackPush("a");
  g_cpu.entry_return = 7;
  RecompStackPush("b");
  EXPECT_EQ(g_cpu_entry_return_frame[0], 0);
  EXPECT_EQ(g_cpu_entry_return_frame[1], 0);
}

TEST_F(ProtocolTest, PopAtDepthZeroOnlyResetsTheLastName) {
  g_last_recomp_func = "stale";
  EXPECT_STREQ(RecompStackPop(), "(none)");
  EXPECT_STREQ(RecompStackPopYield(), "(none)");
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

// ---- unwinding k levels ----
// outer -JSR-> mid -JSR-> inner; inner drops its own return address and returns with mid's entry
// S, so the RTS goes straight back to outer: inner and mid must both end.

int g_mid_continued = 0;

// With outer at 0x1FF, mid enters at 0x1FD and inner at 0x1FB. Dropping two bytes makes S 0x1FD,
// which is mid's entry S, so the resolver answers 1 and rts leaves S at 0x1FF. Mid receives 1 and
// passes 0 to outer.
int inner_skip() {
  Entry e;
  if (!enter("inner", &e)) return fake_yield_unwind();
  g_cpu.S = static_cast<uint16_t>(g_cpu.S + 2);  // PLA PLA of its own return address
  return rts(e);
}

int mid_unwound() {
  Entry e;
  if (!enter("mid", &e)) return fake_yield_unwind();
  int r = jsr(inner_skip);
  if (r > 0) return leave(r - 1);
  // Counts the times the code after the call is reached; a correct unwind leaves it at zero.
  ++g_mid_continued;
  return rts(e);
}

TEST_F(ProtocolTest, ReturnToAnAncestorUnwindsTheLevelsBetween) {
  g_cpu.S = 0x1FF;
  Entry e;
  ASSERT_TRUE(enter("outer", &e));
  int r = jsr(mid_unwound);
  EXPECT_EQ(r, 0);  // outer continues after its call
  EXPECT_EQ(g_mid_continued, 0);
  EXPECT_EQ(g_cpu.S, 0x1FF);
  EXPECT_EQ(levels(), (std::vector<Level>{{"outer", 0x1FF, 0, 1, 0}}));
  EXPECT_STREQ(g_last_recomp_func, "outer");
}

// ---- tail calls ----
// outer -JSR-> tailer -JMP-> target: target inherits tailer's entry S and kind and returns to
// outer with a plain RTS.

std::vector<Level> g_at_target;

int tail_target_fixup() {
  Entry e;
  if (!enter("target", &e)) return fake_yield_unwind();
  g_at_target = levels();
  g_cpu.S = e.s;  // ...and balances back to the inherited entry S before its RTS
  return rts(e);
}

int tailer2() {
  Entry e;
  if (!enter("tailer", &e)) return fake_yield_unwind();
  // The context has to be stored before the callee is entered, since its prologue consumes it.
  // Changing S by 3 and clearing the kind afterwards shows that the callee relies on the context
  // and not on the live registers.
  cpu_tailcall_inherit_return_context(e.s, e.kind);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 3);
  g_cpu.entry_return = 0;
  int r = tail_target_fixup();
  // The result goes on unchanged, unlike after a JSR: the target's return is also this routine's
  // return, so no count is used up here.
  return leave(r);
}

TEST_F(ProtocolTest, TailCallHandsOnTheCallersReturnContext) {
  g_cpu.S = 0x1FF;
  Entry e;
  ASSERT_TRUE(enter("outer", &e));
  int r = jsr(tailer2);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g_cpu.S, 0x1FF);
  ASSERT_EQ(g_at_target.size(), 3u);
  EXPECT_EQ(g_at_target[1], (Level{"tailer", 0x1FD, 2, 1, 0}));
  // The push recorded S $01FA and kind 0; taking the context overwrote the entry S and marked a tail.
  EXPECT_EQ(g_at_target[2], (Level{"target", 0x1FD, 0, 1, 1}));
  // tailer2 had set this to 0; the target's prologue put back the inherited kind.
  EXPECT_EQ(g_cpu.entry_return, 2);
  // Saving is used as a way to look at the pending context. It is valid for one take, so nothing
  // may be left after the target's prologue.
  CpuTailcallContext ctx{};
  cpu_tailcall_context_save(&ctx);
  EXPECT_EQ(ctx.valid, 0);
  EXPECT_EQ(levels(), (std::vector<Level>{{"outer", 0x1FF, 0, 1, 0}}));
}

// A take with nothing pending must leave the caller's variables alone, because enter relies on
// that to keep the values it has just read from g_cpu.
TEST_F(ProtocolTest, TakingWithoutAPendingContextChangesNothing) {
  RecompStackPush("a");
  uint16_t s = 0x1234;
  uint8_t kind = 9;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &kind), 0);
  EXPECT_EQ(s, 0x1234);
  EXPECT_EQ(kind, 9);
  EXPECT_EQ(g_cpu_entry_tailcall[0], 0);
  EXPECT_EQ(g_cpu_entry_s_valid[0], 1);
}

// A null S pointer means the level does not adopt the context. The call still reports whether one
// was pending and hands over its kind, but it invalidates the innermost entry S and sets no tail
// mark. Outer levels keep their validity.
TEST_F(ProtocolTest, NullFormInvalidatesTheInnermostLevelAndDropsTheContext) {
  RecompStackPush("a");
  RecompStackPush("b");
  uint8_t kind = 0;
  EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, &kind), 0);
  EXPECT_EQ(g_cpu_entry_s_valid[1], 0);
  EXPECT_EQ(g_cpu_entry_s_valid[0], 1);
  cpu_tailcall_inherit_return_context(0x1F0, 3);
  EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, &kind), 1);
  EXPECT_EQ(kind, 3);
  EXPECT_EQ(g_cpu_entry_tailcall[1], 0);
  uint16_t s;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, nullptr), 0);
}

TEST_F(ProtocolTest, TailContextSaveAndRestoreRoundTrip) {
  cpu_tailcall_inherit_return_context(0x1E0, 3);
  CpuTailcallContext saved{};
  cpu_tailcall_context_save(&saved);
  cpu_tailcall_context_clear();
  // Null arguments are accepted and do nothing: after the null restore the context is still empty,
  // as the take below shows.
  cpu_tailcall_context_save(nullptr);
  cpu_tailcall_context_restore(nullptr);
  uint16_t s;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, nullptr), 0);
  // The saved copy does not depend on the live context, so it can be put back after that has been
  // cleared and queried. No level has been pushed here, so the take also works at depth zero.
  cpu_tailcall_context_restore(&saved);
  uint8_t kind = 0;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &kind), 1);
  EXPECT_EQ(s, 0x1E0);
  EXPECT_EQ(kind, 3);
}

// ---- yield ----

int g_after_yield_ran = 0;

int yield_leaf() {
  Entry e;
  if (!enter("leaf", &e)) return fake_yield_unwind();
  // Mid-body deadline: the unwind is taken while the level is still on the stack.
  int r = fake_yield_unwind();
  // Unlike a refused entry, this path still has its own level to pop.
  return leave(r);
}

int yield_mid() {
  Entry e;
  if (!enter("mid", &e)) return fake_yield_unwind();
  int r = jsr(yield_leaf);
  if (r > 0) return leave(r - 1);
  ++g_after_yield_ran;
  return rts(e);
}

// The leaf returns kRecompYieldUnwind and mid uses up one, which gives the value minus 1. The
// constant has to exceed the number of nested levels, or the count would reach zero early and a
// routine in between would resume.
TEST_F(ProtocolTest, YieldUnwindPassesThroughEveryLevel) {
  g_cpu.S = 0x1FF;
  int r = jsr(yield_mid);
  EXPECT_EQ(r, kRecompYieldUnwind - 1);
  EXPECT_EQ(g_after_yield_ran, 0);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
  // The leaf's level lost its entry-S validity before it was popped.
  EXPECT_EQ(g_cpu_entry_s_valid[1], 0);
  // Popping lowers the depth but does not clear the slots, so the flags can still be read after
  // both levels have ended.
  EXPECT_EQ(g_cpu_entry_s_valid[0], 1);
}

// Mid is pushed at index 1 and popped again inside its prologue, so the null take hits index 0,
// the bridge level. No calling routine lies between mid and the test, so the yield value arrives
// without being reduced.
TEST_F(ProtocolTest, DeadlineAtEntryPopsAndYields) {
  g_cpu.S = 0x1FF;
  RecompStackPush("bridge-level");
  cpu_tailcall_inherit_return_context(0x1F0, 2);
  g_deadline = true;
  int r = jsr(yield_mid);
  EXPECT_EQ(r, kRecompYieldUnwind);
  EXPECT_EQ(levels().size(), 1u);
  EXPECT_STREQ(g_last_recomp_func, "bridge-level");
  // The unwind ran after the pop: it invalidated the level it returns into.
  EXPECT_EQ(g_cpu_entry_s_valid[0], 0);
  CpuTailcallContext ctx{};
  cpu_tailcall_context_save(&ctx);
  EXPECT_EQ(ctx.valid, 0);
}

// ---- the 64-level cap ----

constexpr int kDeepNest = 70;
// The shadow stack stores the pointers and nest compares them by address, so the names need
// storage that outlives the calls.
char g_names[kDeepNest][16];
int g_depth_seen_at_bottom = -1;
int g_ignored_seen_at_bottom = -1;
bool g_level_ok[kDeepNest];

// Recurses to level 69, which is six levels more than the stack can record. Levels 0 to 63 get a
// slot; the pushes of 64 to 69 are refused and only counted, and their pops must lower that count
// before a recorded level is touched.
int nest(int level) {
  Entry e;
  if (!enter(g_names[level], &e)) return fake_yield_unwind();
  if (level + 1 < kDeepNest) {
    g_cpu.S = static_cast<uint16_t>(g_cpu.S - 2);
    g_cpu.entry_return = 2;
    // Level 67 takes this context although it has no slot. Neither 0x0BAD nor the tail mark may
    // end up in slot 63, the innermost recorded one. Its rts then sees a mismatch, the resolver
    // declines because pushes were refused, and the return proceeds as a plain one.
    if (level == 66) cpu_tailcall_inherit_return_context(0x0BAD, 3);  // a tail call beyond the cap
    int r = nest(level + 1);
    if (r > 0) return leave(r - 1);
  } else {
    // At the bottom the depth reads 64 and the refused count 6. The ancestor query below asks for
    // 0x1EB, which is the recorded entry S of level 9 (0x1FD - 18), so the -1 comes from the
    // refused pushes and not from a missing match.
    g_depth_seen_at_bottom = g_recomp_stack_top;
    g_ignored_seen_at_bottom = g_recomp_stack_ignored;
    // Nothing can be resolved while the record of the inner levels is incomplete.
    EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF - 2 * 10), -1);
    EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF), -1);
  }
  // Back at this level after the callee returned: a recorded level must still be ours.
  if (level < kRecompStackMax) {
    g_level_ok[level] = g_recomp_stack_top == level + 1 && g_recomp_stack[level] == g_names[level] &&
                        g_cpu_entry_s[level] == e.s && g_cpu_entry_tailcall[level] == 0 &&
                        g_cpu_entry_s_valid[level] == 1;
  } else {
    // Once the deeper levels have returned, the refused count covers this level and the unrecorded
    // ones outside it. At level 66 that is 66 - 64 + 1 = 3.
    g_level_ok[level] = g_recomp_stack_top == kRecompStackMax && g_recomp_stack_ignored == level - kRecompStackMax + 1;
  }
  return rts(e);
}

TEST_F(ProtocolTest, NestDeeperThanTheCapKeepsTheOuterLevels) {
  for (int i = 0; i < kDeepNest; ++i) snprintf(g_names[i], sizeof g_names[i], "lvl%d", i);
  // Level 0 enters at 0x1FD as if a JSR had been made from 0x1FF, so its final rts brings S to
  // 0x1FF.
  g_cpu.S = 0x1FF - 2;  // called by JSR
  EXPECT_EQ(nest(0), 0);
  EXPECT_EQ(g_depth_seen_at_bottom, kRecompStackMax);
  EXPECT_EQ(g_ignored_seen_at_bottom, kDeepNest - kRecompStackMax);
  for (int i = 0; i < kDeepNest; ++i) EXPECT_TRUE(g_level_ok[i]) << "level " << i;
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_recomp_stack_ignored, 0);
  EXPECT_EQ(g_cpu.S, 0x1FF);
}

TEST_F(ProtocolTest, RefusedPushStillNamesTheLastRoutine) {
  for (int i = 0; i < kRecompStackMax; ++i) RecompStackPush("x");
  RecompStackPush("over");
  EXPECT_EQ(g_recomp_stack_top, kRecompStackMax);
  EXPECT_STREQ(g_last_recomp_func, "over");
  // This pop only cancels the refused push: the depth stays at the cap and the innermost recorded
  // name is restored. The next pop removes a real level.
  EXPECT_STREQ(RecompStackPop(), "x");
  EXPECT_EQ(g_recomp_stack_top, kRecompStackMax);
  RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, kRecompStackMax - 1);
}

TEST_F(ProtocolTest, FrameStartClearsDepthRefusedPushesAndTailContext) {
  for (int i = 0; i < kRecompStackMax + 3; ++i) RecompStackPush("x");
  cpu_tailcall_inherit_return_context(0x100, 2);
  g_last_recomp_func = "kept";
  WatchdogFrameStart();
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_recomp_stack_ignored, 0);
  // The last routine name survives the frame start, while the depth, the refused count and the
  // tail context do not.
  EXPECT_STREQ(g_last_recomp_func, "kept");
  uint16_t s;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, nullptr), 0);
  RecompStackPush("fresh");
  EXPECT_EQ(g_recomp_stack_top, 1);
  EXPECT_STREQ(RecompStackPop(), "(none)");
}

// The statement runs in a child process, so neither the variable nor the pushes remain in the
// parent. The stack must be empty at the start, so that 64 pushes fill it and the push of "next"
// is the one refused. The dump lists the innermost level first, hence "top" at [0].
TEST(StackCapAbort, AbortsWithTheDumpWhenAsked) {
  EXPECT_DEATH(
      {
        setenv("CORVANE_STACK_CAP_ABORT", "1", 1);
        for (int i = 0; i < kRecompStackMax; ++i) RecompStackPush(i == kRecompStackMax - 1 ? "top" : "x");
        RecompStackPush("next");
      },
      "\\[recomp-stack-cap\\] next=next depth=64\nRecomp call stack \\(64 deep\\):\n  \\[0\\] top\n");
}

// ---- skip resolvers ----

struct LevelSpec {
  uint16_t s;
  uint8_t kind;
  uint8_t tail;
  uint8_t valid;
};

// One stack with a query for each resolver. The ancestor query is matched against a level's entry
// S, the post-return query against entry S plus kind; an expected -1 means no level was found.
struct ResolveCase {
  const char* what;
  std::vector<LevelSpec> stack;  // outermost first
  uint16_t ancestor_s;
  int ancestor_skip;
  uint16_t post_s;
  int post_skip;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's description
// when it reports the parameter.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.what; }

// The push takes S and kind from g_cpu but records the level as valid and not a tail, so those two
// flags are patched in its slot afterwards.
void build(const std::vector<LevelSpec>& stack) {
  WatchdogFrameStart();
  for (const LevelSpec& l : stack) {
    g_cpu.S = l.s;
    g_cpu.entry_return = l.kind;
    RecompStackPush("r");
    g_cpu_entry_tailcall[g_recomp_stack_top - 1] = l.tail;
    g_cpu_entry_s_valid[g_recomp_stack_top - 1] = l.valid;
  }
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, SkipCounts) {
  const ResolveCase& c = GetParam();
  build(c.stack);
  // In the tail case the match at 0x1FD has three levels above it and the tail mark at 0x1F9 takes
  // one off, giving 2. In the next case 0x1FF also has three levels above it; the mark at 0x1FB
  // counts, the one directly above the match does not, so the answer is again 2.
  EXPECT_EQ(cpu_resolve_ancestor_skip(c.ancestor_s), c.ancestor_skip);
  // This resolver works with S after the return instruction has removed its address. For the
  // duplicate case 0x1F0 + 3 = 0x1F3, and the sum is kept to 16 bits: 0xFFFE + 3 matches 0x0001.
  EXPECT_EQ(cpu_resolve_post_return_skip(c.post_s), c.post_skip);
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, ResolveTest,
    ::testing::Values(
        ResolveCase{"empty", {}, 0x1FF, -1, 0x1FF, -1},
        ResolveCase{"depth one never searches", {{0x1F0, 2, 0, 1}}, 0x1F0, -1, 0x1F2, -1},
        ResolveCase{"innermost is never matched", {{0x1FF, 0, 0, 1}, {0x1FD, 2, 0, 1}}, 0x1FD, -1, 0x1FF, 1},
        ResolveCase{"match just below the innermost",
                    {{0x1FF, 0, 0, 1}, {0x1FD, 2, 0, 1}, {0x1FB, 2, 0, 1}}, 0x1FD, 1, 0x1FF, 1},
        ResolveCase{"tail levels pass results on uncounted",
                    {{0x1FF, 0, 0, 1}, {0x1FD, 2, 0, 1}, {0x1FB, 2, 0, 1}, {0x1F9, 2, 1, 1}, {0x1F7, 2, 0, 1}},
                    0x1FD, 2, 0x1FF, 2},
        ResolveCase{"the level just above the match is never counted",
                    {{0x1FF, 0, 0, 1}, {0x1FD, 2, 1, 1}, {0x1FB, 2, 1, 1}, {0x1F9, 2, 0, 1}}, 0x1FF, 2, 0x1FF, 2},
        ResolveCase{"duplicate entry S: the innermost of them wins",
                    {{0x1F0, 3, 0, 1}, {0x1E0, 2, 0, 1}, {0x1F0, 3, 0, 1}, {0x1D0, 2, 0, 1}, {0x1C0, 2, 0, 1}},
                    0x1F0, 2, 0x1F3, 2},
        ResolveCase{"invalidated level is skipped",
                    {{0x1F0, 3, 0, 1}, {0x1E0, 2, 0, 1}, {0x1F0, 3, 0, 0}, {0x1D0, 2, 0, 1}, {0x1C0, 2, 0, 1}},
                    0x1F0, 4, 0x1F3, 4},
        ResolveCase{"post-return sum wraps at 64 KiB",
                    {{0xFFFE, 3, 0, 1}, {0x0100, 2, 0, 1}, {0x00FE, 2, 0, 1}}, 0x1234, -1, 0x0001, 2},
        ResolveCase{"no match", {{0x1FF, 0, 0, 1}, {0x1FD, 2, 0, 1}, {0x1FB, 2, 0, 1}}, 0x1F0, -1, 0x1F0, -1}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "no match"
      // becomes "no_match". Descriptions must still differ after this replacement. The cast keeps
      // isalnum from receiving a negative value.
      std::string n;
      for (const char* p = info.param.what; *p; ++p) n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

TEST(ResolveSkip, RefusedPushesMakeBothResolversDecline) {
  WatchdogFrameStart();
  g_cpu.S = 0x1FF;
  for (int i = 0; i < kRecompStackMax + 1; ++i) RecompStackPush("r");
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF), -1);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x1FF), -1);
  RecompStackPop();
  // One pop cancels the refused push and makes the record complete again. All 64 levels share
  // entry S 0x1FF; the innermost is not considered, so the next one out matches with a skip of 1.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FF), 1);
}

TEST(ResolveSkip, AncestorTrapPrintsTheFrameArray) {
  // The list is separated by commas and may hold empty or unmatched items; "mid" selects
  // mid_routine by a part of its name.
  setenv("CORVANE_TRAP_ANCESTOR", ",nomatch,mid", 1);
  snes_frame_counter = 7;
  WatchdogFrameStart();
  g_cpu.S = 0x1FF;
  RecompStackPush("outer");
  g_cpu.S = 0x1FD;
  g_cpu.entry_return = 2;
  RecompStackPush("mid_routine");
  g_cpu.S = 0x1FB;
  RecompStackPush("inner");
  // Invalidates the innermost level, inner. The resolver never matches that level anyway, so
  // mid_routine is still found one level out and the dump still lists inner.
  cpu_take_tailcall_return_context(nullptr, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1FD), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[trap-anc] f7 ret_s=$01FD top=3 -> skip=1\n"
            "    [ 2] entry_s=$01FB hrv=2 inner   <- innermost\n"
            "    [ 1] entry_s=$01FD hrv=2 mid_routine   <== MATCH\n"
            "    [ 0] entry_s=$01FF hrv=0 outer\n");
}

TEST(ResolveSkip, AncestorTrapHonoursTheFrameWindow) {
  setenv("CORVANE_TRAP_ANCESTOR", "outer", 1);
  setenv("CORVANE_TRAP_ANCESTOR_FRAMES", "10-20", 1);
  WatchdogFrameStart();
  RecompStackPush("outer");
  RecompStackPush("inner");
  // Frame 9 lies just before the 10-20 window and must print nothing; frame 15 lies inside it.
  // Only the header is checked, because the skip value is not the subject here.
  snes_frame_counter = 9;
  ::testing::internal::CaptureStderr();
  cpu_resolve_ancestor_skip(0x1FF);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  snes_frame_counter = 15;
  ::testing::internal::CaptureStderr();
  cpu_resolve_ancestor_skip(0x1FF);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[trap-anc] f15"), std::string::npos);
}

// ---- write-log scope ----

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteLogScope, OpensOnThePrefixedRoutineAndClosesOnItsOwnPop) {
  // The process id in the name keeps test processes running at the same time from writing to one
  // file.
  const std::string path = ::testing::TempDir() + "recomp_wlog." + std::to_string(getpid()) + ".txt";
  setenv("CORVANE_WLOG", path.c_str(), 1);
  setenv("CORVANE_WLOG_MAXCALLS", "5", 1);
  cpu_state_init(&g_cpu, g_ram);
  WatchdogFrameStart();
  RecompStackPush("outer");
  // Set before the push, because the CALL line prints the registers as they are when the scope
  // opens. The M and Xf fields come from the CPU too: M1X0 in a routine name still logs Xf=1.
  g_cpu.A = 0x0011;
  RecompStackPush("vram_payload_handler_M1X1");
  RecompStackPush("vram_payload_handler_M0X0");  // nested: the open scope stays the outer one
  cpu_write8(&g_cpu, 0x7E, 0x0200, 0x01);
  // This pop belongs to the nested routine and must leave the scope open; the next one belongs to
  // the routine that opened it and writes the EXIT line.
  RecompStackPop();
  cpu_write8(&g_cpu, 0x7E, 0x0201, 0x02);  // still inside the scope
  RecompStackPop();
  cpu_write8(&g_cpu, 0x7E, 0x0202, 0x03);  // after it
  // A scope left open by a cut-off frame is closed by the next frame start.
  RecompStackPush("vram_payload_handler_M1X0");
  cpu_write8(&g_cpu, 0x7E, 0x0203, 0x04);
  WatchdogFrameStart();
  cpu_write8(&g_cpu, 0x7E, 0x0204, 0x05);
  EXPECT_EQ(slurp(path),
            "# CALL 0 vram_payload_handler_M1X1 A=0011 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0200=01 w1\n"
            "7E:0201=02 w1\n"
            "# EXIT 0 A=0011 X=0000 Y=0000 M=1 Xf=1 DB=00\n"
            "# CALL 1 vram_payload_handler_M1X0 A=0011 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0203=04 w1\n"
            "# EXIT 1 A=0011 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
  std::remove(path.c_str());
}

TEST(WriteLogScope, PrefixedRoutineInsideAnotherOwnersScopeOpensNone) {
  const std::string path = ::testing::TempDir() + "recomp_wlog_owner." + std::to_string(getpid()) + ".txt";
  setenv("CORVANE_WLOG", path.c_str(), 1);
  cpu_state_init(&g_cpu, g_ram);
  WatchdogFrameStart();
  ASSERT_TRUE(wlog_scope_available());
  // Opens the scope without any shadow-stack level behind it. The push and pop of a prefixed
  // routine below must therefore neither start a second CALL nor end this one; the matching
  // wlog_scope_exit does that.
  wlog_scope_enter("interp:scoped_target");
  cpu_write8(&g_cpu, 0x7E, 0x0300, 0x01);
  RecompStackPush("vram_payload_handler_M1X1");
  cpu_write8(&g_cpu, 0x7E, 0x0301, 0x02);
  RecompStackPop();
  cpu_write8(&g_cpu, 0x7E, 0x0302, 0x03);  // the owner's scope is still open
  wlog_scope_exit();
  EXPECT_EQ(slurp(path),
            "# CALL 0 interp:scoped_target A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00 PB=00\n"
            "7E:0300=01 w1\n"
            "7E:0301=02 w1\n"
            "7E:0302=03 w1\n"
            "# EXIT 0 A=0000 X=0000 Y=0000 M=1 Xf=1 DB=00\n");
  std::remove(path.c_str());
}

// ---- dumps ----

std::string read_back(FILE* f) {
  std::string out;
  // The stream has just been written to, and C requires a repositioning call before reading from
  // it; rewind also moves back to the first byte.
  rewind(f);
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(StackDumps, FrameArrayAndStackDumpTexts) {
  WatchdogFrameStart();
  g_cpu.S = 0x1FF;
  g_cpu.entry_return = 3;
  RecompStackPush("outer");
  g_cpu.S = 0x1FC;
  g_cpu.entry_return = 2;
  RecompStackPush(nullptr);
  // The inherited S equals the one already recorded, so taking it changes nothing in the slot but
  // the tail mark, which the dump shows as "(tail)". The null name is printed as "?".
  cpu_tailcall_inherit_return_context(0x1FC, 2);
  uint16_t s;
  cpu_take_tailcall_return_context(&s, nullptr);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  recomp_dump_frame_array(f, 0x1FF);
  EXPECT_EQ(read_back(f),
            "    [ 1] entry_s=$01FC hrv=2 ? (tail)   <- innermost\n"
            "    [ 0] entry_s=$01FF hrv=3 outer   <== MATCH\n");
  fclose(f);
  f = tmpfile();
  recomp_dump_frame_array(f, 0);  // a zero match S never matches
  EXPECT_EQ(read_back(f).find("MATCH"), std::string::npos);
  fclose(f);

  ::testing::internal::CaptureStderr();
  // Replaces the null name directly in its slot. RecompStackDump numbers levels from the
  // innermost, so inner is [0] here, whereas the frame array above uses the slot index and shows
  // that level as 1.
  g_recomp_stack[1] = "inner";
  RecompStackDump();
  RecompStackBalDumpStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n=== stack-balance auditor: disabled ===\n");
  EXPECT_EQ(recomp_snap_lookup(), 0);
}

}  // namespace
