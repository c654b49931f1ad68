// The test game's frame scheduler, on the game module's protocol: runs the guest CPU for one frame in slices
// through the interpreter bridge, with the $4210 vertical-blank flag raised and (when $4200 enables
// it) NMI delivered at the vertical-blank edge (line 225), and IRQ when due,
// following the game's slice protocol: the deadline is set before and cleared after each slice
// (the frame target, one clock past the next IRQ point, or 1364 clocks on, whichever is first),
// the resume PC is taken when non-zero, and after a WAI or quiescent stop the master clock moves on
// to the deadline. Tests register g_test_frame_game_info themselves.
#pragma once

#include <cstdint>

#include "runtime/common_rtl.h"

struct TestFrameSchedulerStats {
  uint32_t pc;  // the task's resume PC (the reset vector until the first frame)
  bool started;
  // Why slices ended.
  long slices;
  long deadline_stops;    // the deadline was reached
  long irq_stops;         // an IRQ was pending
  long wai_stops;
  long quiescent_stops;
  long nmis, irqs;        // interrupts delivered (each ran to its RTI)
  // Resume PCs of deadline stops inside [watch_lo, watch_hi] (set by the test).
  uint32_t watch_lo, watch_hi;
  long watched_resumes;
  const char* failure;    // set (and the frame abandoned) when the bridge bailed
};

extern TestFrameSchedulerStats g_test_sched;
extern RtlGameInfo g_test_frame_game_info;

void test_frame_scheduler_run_one_frame();
// Forgets the task's position: the next frame starts it again at the reset vector.
void test_frame_scheduler_session_reset();
