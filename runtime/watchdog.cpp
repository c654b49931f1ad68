#include "runtime/watchdog.h"

#include <cstdio>
#include <ctime>

#include "host/base/dorvak_log.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/recomp_stack.h"

jmp_buf g_watchdog_jmp;

namespace {

uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

WatchdogClockFn s_clock = monotonic_ms;
bool s_enabled = false;
int s_calls = 0;          // checks since the last clock read, 0..9999
int s_blocks = 0;         // completed 10,000-check intervals this frame
uint64_t s_frame_start_ms = 0;

// Only plain data and log-writer calls (which hold no lock once they return): the jump below
// leaves this frame, and every frame up to the frame driver's setjmp, without any cleanup.
[[noreturn]] void fire(double elapsed) {
  DorvakLogPrint(stderr,
                 "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\n"
                 "Call stack (most recent first):\n",
                 snes_frame_counter, elapsed, static_cast<int>(g_ram[0x0100]), s_blocks * kWatchdogCheckInterval);
  if (g_recomp_stack_top > 0) {
    for (int i = g_recomp_stack_top - 1, n = 0; i >= 0; --i, ++n) {
      DorvakLogPrint(stderr, "  [%d] %s\n", n, g_recomp_stack[i] ? g_recomp_stack[i] : "(null)");
    }
  } else {
    DorvakLogPrint(stderr, "  (empty \xE2\x80\x94 last was %s)\n", g_last_recomp_func ? g_last_recomp_func : "(none)");
  }
  DorvakLogFputs("\n", stderr);
  RecompStackBalDumpStderr();
  DorvakLogFlush(stderr);
  s_enabled = false;
  longjmp(g_watchdog_jmp, 1);
}

}  // namespace

void watchdog_set_clock(WatchdogClockFn fn) { s_clock = fn ? fn : monotonic_ms; }

void WatchdogFrameStart() {
  uint64_t now = s_clock();
  // A jump out of the previous frame skipped every pop and leave on its way: start clean.
  recomp_stack_frame_start();
  s_frame_start_ms = now;
  s_enabled = true;
  s_calls = 0;
  s_blocks = 0;
  g_interrupt_context_depth = 0;
}

void WatchdogCheck() {
  snes_refresh_charge();
  if (snes_frame_counter == 0 || !s_enabled) return;
  if (++s_calls < kWatchdogCheckInterval) return;
  s_calls = 0;
  ++s_blocks;
  double elapsed = static_cast<double>(static_cast<int64_t>(s_clock() - s_frame_start_ms)) / 1000.0;
  if (elapsed > kWatchdogLimitSeconds) fire(elapsed);
}
