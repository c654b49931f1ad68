// The frame watchdog, with an injected clock: it cuts off a runaway frame on the 10,000th check
// after five seconds, lands in the frame driver's jump buffer, and the next frame starts clean.
#include <gtest/gtest.h>

#include <csetjmp>
#include <string>

#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/recomp_stack.h"
#include "runtime/watchdog.h"

namespace {

uint64_t g_now_ms = 0;
uint64_t fake_clock() { return g_now_ms; }

long g_checks = 0;
constexpr long kGiveUp = 200000;


// Frame driver in miniature: arm, set the jump buffer, run the callback.
// True when the watchdog cut the frame off.
bool run_frame(void (*callback)()) {
  WatchdogFrameStart();
  if (setjmp(g_watchdog_jmp) != 0) return true;
  callback();
  return false;
}

void spin() {
  while (g_checks < kGiveUp) {
    ++g_checks;
    WatchdogCheck();
  }
}

// A runaway routine three levels deep that also leaves every kind of nesting bookkeeping open:
// an interrupt context, a pending tail-call context and pushes refused at the cap.
void runaway_nest() {
  g_cpu.S = 0x1FF;
  RecompStackPush("outer");
  RecompStackPush("mid");
  cpu_interrupt_context_enter();
  RecompStackPush("inner");
  cpu_tailcall_inherit_return_context(0x1F0, 3);
  spin();
}

void runaway_deep() {
  for (int i = 0; i < kRecompStackMax + 5; ++i) RecompStackPush("deep");
  spin();
}

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu_state_init(&g_cpu, g_ram);
    watchdog_set_clock(fake_clock);
    g_now_ms = 100000;
    snes_frame_counter = 3;
  }
  void TearDown() override { watchdog_set_clock(nullptr); }
};

void after_limit() {
  g_now_ms += 5001;
  runaway_nest();
}

TEST_F(WatchdogTest, FiresOnTheTenThousandthCheckAfterTheLimit) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_frame(after_limit));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_checks, kWatchdogCheckInterval);
}

void at_limit_then_past() {
  g_now_ms += 5000;  // exactly five seconds does not exceed the limit
  while (g_checks < 3 * kWatchdogCheckInterval) {
    ++g_checks;
    if (g_checks == kWatchdogCheckInterval + 1) g_now_ms += 1;
    WatchdogCheck();
  }
}

TEST_F(WatchdogTest, ExactlyFiveSecondsIsNotOverTheLimit) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_frame(at_limit_then_past));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_checks, 2 * kWatchdogCheckInterval);
}

TEST_F(WatchdogTest, NeverWatchesFrameZero) {
  snes_frame_counter = 0;
  EXPECT_FALSE(run_frame(after_limit));
  EXPECT_EQ(g_checks, kGiveUp);
}

TEST_F(WatchdogTest, DumpNamesTheFrameGameModeAndStack) {
  g_ram[0x0100] = 7;
  g_now_ms = 1000;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_frame([] {
    g_now_ms += 6500;
    runaway_nest();
  }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\n=== WATCHDOG: Frame 3 exceeded 6.5s ===\nGame mode: 7 | WatchdogCheck calls: 10000\n"
            "Call stack (most recent first):\n  [0] inner\n  [1] mid\n  [2] outer\n\n"
            "=== stack-balance auditor: disabled ===\n");
}

TEST_F(WatchdogTest, DumpOfAnEmptyStackNamesTheLastRoutine) {
  g_last_recomp_func = "bank_00_8000_M1X1";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_frame([] {
    g_now_ms += 9000;
    spin();
  }));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Call stack (most recent first):\n  (empty \xE2\x80\x94 last was bank_00_8000_M1X1)\n\n"),
            std::string::npos)
      << err;
}

TEST_F(WatchdogTest, DisarmedAfterFiringUntilTheNextFrameStart) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_frame(after_limit));
  ::testing::internal::GetCapturedStderr();
  g_checks = 0;
  spin();  // would jump to a stale buffer if still armed
  EXPECT_EQ(g_checks, kGiveUp);
}

// After a cut-off frame the nesting bookkeeping must not leak into the next one.
int g_second_frame_depth_inside = -1;
bool g_second_frame_interrupt = true;
int g_second_frame_tail = -1;

void normal_frame() {
  RecompStackPush("frame2_routine");
  g_second_frame_depth_inside = g_recomp_stack_top;
  uint16_t s;
  g_second_frame_tail = cpu_take_tailcall_return_context(&s, nullptr);
  g_second_frame_interrupt = cpu_interrupt_context_active();
  for (int i = 0; i < 3 * kWatchdogCheckInterval; ++i) WatchdogCheck();  // a busy but short frame
  RecompStackPop();
}

TEST_F(WatchdogTest, NextFrameAfterAFireRunsNormally) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_frame(after_limit));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_recomp_stack_top, 3);  // left behind by the jump
  snes_frame_counter = 4;
  g_now_ms += 100;
  EXPECT_FALSE(run_frame(normal_frame));
  EXPECT_EQ(g_second_frame_depth_inside, 1);
  EXPECT_EQ(g_second_frame_tail, 0);
  EXPECT_FALSE(g_second_frame_interrupt);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(g_last_recomp_func, "(none)");
}

TEST_F(WatchdogTest, NextFrameAfterAFireInsideAnOverfullStackRunsNormally) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_frame([] {
    g_now_ms += 5001;
    runaway_deep();
  }));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_recomp_stack_ignored, 5);
  snes_frame_counter = 4;
  EXPECT_FALSE(run_frame(normal_frame));
  EXPECT_EQ(g_second_frame_depth_inside, 1);  // the push was recorded, not refused
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(WatchdogTest, EveryCheckChargesRefreshEvenUnwatched) {
  snes_frame_counter = 0;
  WatchdogFrameStart();
  snes_refresh_state_set(0, 1000);
  g_cpu.master_cycles = 1000 + 2 * 1364;
  WatchdogCheck();
  EXPECT_EQ(g_cpu.master_cycles, 1000u + 2 * 1364 + 80);
}

}  // namespace
