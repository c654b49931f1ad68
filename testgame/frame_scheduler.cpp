#include "testgame/frame_scheduler.h"

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/lle_scheduler.h"
#include "testgame/frame_draw.h"

TestFrameSchedulerStats g_test_sched = {};

RtlGameInfo g_test_frame_game_info = {
    .title = "dorvak-test",
    .run_one_frame = test_frame_scheduler_run_one_frame,
    .draw_ppu_frame = test_draw_ppu_frame,
    .save_prefix = "dorvak-test",
    .session_reset = test_frame_scheduler_session_reset,
    .min_snapshot_version = 5,
};

namespace {

constexpr uint64_t kSliceClocks = 1364;
constexpr int kVblankLine = 225;

// The machine follows the CPU's clock; a sync stops at each IRQ point, so repeat until caught up.
void sync_machine() {
  for (int k = 0; k < 8 && g_snes->masterClock < g_cpu.master_cycles; ++k)
    snes_sync_master_clock(g_snes, g_cpu.master_cycles);
}

void push8(uint8_t v) {
  cpu_write8(&g_cpu, 0, g_cpu.S, v);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
}

// Pushes the native interrupt frame for the task's PC and runs the handler to its RTI.
bool deliver(uint16_t vector) {
  const uint32_t pc = g_test_sched.pc;
  push8(static_cast<uint8_t>(pc >> 16));
  push8(static_cast<uint8_t>(pc >> 8));
  push8(static_cast<uint8_t>(pc));
  push8(static_cast<uint8_t>(g_cpu.flag_n << 7 | g_cpu.flag_v << 6 | g_cpu.flag_m << 5 |
                             g_cpu.flag_x << 4 | g_cpu.flag_d << 3 | g_cpu.flag_i << 2 |
                             g_cpu.flag_z << 1 | g_cpu.flag_c));
  g_cpu.flag_i = 1;
  g_cpu.flag_d = 0;
  g_cpu.PB = 0;
  const uint16_t handler = cpu_read16(&g_cpu, 0, vector);
  interp_bridge_set_master_deadline(0);
  if (interp_bridge_run_interrupt(&g_cpu, handler) == 0) {
    g_test_sched.failure = "interrupt failed to reach RTI";
    return false;
  }
  return true;
}

}  // namespace

void test_frame_scheduler_run_one_frame() {
  TestFrameSchedulerStats& st = g_test_sched;
  if (st.failure) return;
  if (!st.started) {
    st.started = true;
    st.pc = cpu_read16(&g_cpu, 0, 0xFFFC);
  }
  sync_machine();
  // The frame's picture is drawn afterwards from this record.
  if (g_ppu) ppu_rasterBegin(g_ppu);
  // A frame that ended with the beam exactly at line 225 leaves 0 clocks to it: the next boundary
  // is then a whole frame away, not here.
  uint64_t frame_clocks = snes_master_clocks_until_line(g_snes, kVblankLine);
  if (frame_clocks == 0) frame_clocks = kSnesClocksPerFrame;
  const uint64_t target = g_cpu.master_cycles + frame_clocks;
  for (int guard = 0; guard < 100000; ++guard) {
    sync_machine();
    if (g_snes->inIrq && !g_cpu.flag_i) {
      if (!deliver(0xFFEE)) return;
      ++st.irqs;
      continue;
    }
    if (g_cpu.master_cycles >= target) break;
    uint64_t deadline = g_cpu.master_cycles + kSliceClocks;
    if (target < deadline) deadline = target;
    uint64_t irq_at = 0;
    if (snes_next_irq_master(g_snes, g_cpu.master_cycles, &irq_at) && irq_at + 1 < deadline)
      deadline = irq_at + 1;

    interp_bridge_set_master_deadline(deadline);
    const int r = interp_bridge_run_until_quiescent(&g_cpu, st.pc);
    interp_bridge_set_master_deadline(0);
    ++st.slices;
    if (r == 0) {
      st.failure = "guest execution failed before frame boundary";
      return;
    }
    const uint32_t resume = interp_bridge_lle_resume_pc();
    if (resume) st.pc = resume;
    const bool wai = interp_bridge_lle_took_wai() != 0;
    const bool quiescent = interp_bridge_lle_took_quiescent() != 0;
    if (wai) {
      ++st.wai_stops;
    } else if (quiescent) {
      ++st.quiescent_stops;
    } else if (g_snes->inIrq && !g_cpu.flag_i) {
      ++st.irq_stops;
    } else if (g_cpu.master_cycles >= deadline) {
      ++st.deadline_stops;
      if (st.pc >= st.watch_lo && st.pc <= st.watch_hi) ++st.watched_resumes;
    }
    if ((wai || quiescent) && g_cpu.master_cycles < deadline) {
      // The guest is idle until the deadline; the skipped time owes no refresh.
      g_cpu.master_cycles = deadline;
      snes_refresh_exempt();
    }
  }
  sync_machine();
  // The vertical-blank flag of $4210 rises at every edge; only the handler depends on $4200.
  g_snes->inNmi = 1;
  if (g_snes->nmiEnabled) {
    if (!deliver(0xFFEA)) return;
    ++st.nmis;
  }
}

void test_frame_scheduler_session_reset() {
  g_test_sched.started = false;
  g_test_sched.pc = 0;
}
