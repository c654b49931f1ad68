/*
 * Runs the guest one frame at a time and draws from what that frame recorded. GameRunOneFrame
 * brings the machine up to the CPU's clock, delivers a pending vertical-blank edge, then
 * alternates CPU slices with machine and APU catch-up until the CPU clock reaches the boundary.
 * The place to continue lives in g_dorvak_sched between slices and frames, and both slices and
 * interrupt handlers update it from the bridge. GameDrawPpuFrame belongs after the run, as it
 * replays the raster record which that run filled.
 */
#include "game/frame_scheduler.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/ppu/ppu.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "game/video_policy.h"
#include "host/base/dorvak_log.h"
#include "host/base/host_services.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/hdma_walker.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/lle_scheduler.h"

DorvakSchedulerState g_dorvak_sched = {};

namespace {

constexpr uint64_t kLineClocks = 1364;
// 262 lines of 1364 master clocks make 357368, one whole frame.
constexpr uint64_t kFrameClocks = 357368;
constexpr int kBoundaryLine = 225;
// About 262 line-long slices cover a frame, and IRQ points or early returns add more; a frame that
// still needs a slice after 8192 ends the process.
constexpr int kMaxSlices = 8192;
constexpr uint64_t kStallMicros = 20000;

int s_trace_stalls = 0;
FILE* s_timing_trace = nullptr;
uint32_t s_timing_frame = 0;
uint64_t s_traced_boundary = 0;
uint32_t s_crossing_pc = 0;
uint64_t s_crossing_start = 0, s_crossing_base = 0, s_crossing_end = 0;

using Clock = std::chrono::steady_clock;

[[noreturn]] void fatal(const char* line) {
  DorvakLogPrint(stderr, "%s", line);
  std::exit(1);
}

// One sync stops at each event on the way (IRQ points, HDMA), so repeat until caught up.
void sync_machine() {
  // The rounds are bounded, so this can return with the machine still behind the CPU; the next
  // call carries on from there.
  for (int k = 0; k < 16 && g_snes->masterClock < g_cpu.master_cycles; ++k)
    snes_sync_master_clock(g_snes, g_cpu.master_cycles);
}

void stall_report(const char* stage, Clock::time_point since) {
  const auto us = static_cast<unsigned long long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count());
  // A stage shorter than 20 ms, a little over one 60 Hz frame, is not reported.
  if (us < kStallMicros) return;
  DorvakLogPrint(stderr, "[dorvak-stall] stage=%s us=%llu pc=%06X inidisp=%02X clock=%llu\n", stage, us,
                 g_dorvak_sched.resume_pc, g_ram[0x0272], static_cast<unsigned long long>(g_cpu.master_cycles));
}

void push8(uint8_t value) {
  cpu_write8(&g_cpu, 0, g_cpu.S, value);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
}

// Enters the handler of `vector` with the main program's return frame pushed, and runs it to its
// RTI. Neither I nor D is set and DB stays: the handler restores P and S itself.
void interrupt(uint16_t vector) {
  // Packs the separate flags into the hardware order, C in bit 0 up to N in bit 7. With only C and
  // M set the byte is 0x21.
  const uint8_t p = static_cast<uint8_t>((g_cpu.flag_c != 0) | (g_cpu.flag_z != 0) << 1 |
                                         (g_cpu.flag_i != 0) << 2 | (g_cpu.flag_d != 0) << 3 |
                                         (g_cpu.flag_x != 0) << 4 | (g_cpu.flag_m != 0) << 5 |
                                         (g_cpu.flag_v != 0) << 6 | (g_cpu.flag_n != 0) << 7);
  g_cpu.P = p;
  const uint32_t pc = g_dorvak_sched.resume_pc;
  // RTI pulls in the reverse order, so P has to go last. The frame has no bank byte in emulation
  // mode.
  if (!g_cpu.flag_e) push8(static_cast<uint8_t>(pc >> 16));
  push8(static_cast<uint8_t>(pc >> 8));
  push8(static_cast<uint8_t>(pc));
  push8(p);
  interp_bridge_set_master_deadline(0);
  const uint16_t handler =
      static_cast<uint16_t>(snes_read(g_snes, vector) | snes_read(g_snes, static_cast<uint16_t>(vector + 1)) << 8);
  if (interp_bridge_run_interrupt(&g_cpu, handler) == 0) fatal("Dorvak: interrupt failed to reach RTI\n");
  // A zero from the bridge leaves the previous resume address in place.
  if (const uint32_t resume = interp_bridge_lle_resume_pc()) g_dorvak_sched.resume_pc = resume;
  sync_machine();
}

// The lateness column is how far the CPU ran past the boundary: a boundary at 1000 and a clock of
// 1012 give 12. The crossing columns stay 0 when no instruction spanning the boundary was
// reported.
void write_timing_row() {
  ++s_timing_frame;
  const uint64_t clock = g_cpu.master_cycles;
  DorvakLogPrint(s_timing_trace, "%u,%llu,%llu,%llu,%06X,%06X,%llu,%llu,%llu\n", s_timing_frame,
                 static_cast<unsigned long long>(s_traced_boundary), static_cast<unsigned long long>(clock),
                 static_cast<unsigned long long>(clock - s_traced_boundary), g_dorvak_sched.resume_pc,
                 s_crossing_pc, static_cast<unsigned long long>(s_crossing_start),
                 static_cast<unsigned long long>(s_crossing_base - s_crossing_start),
                 static_cast<unsigned long long>(s_crossing_end - s_crossing_base));
  if (s_timing_frame % 60 == 0) DorvakLogFlush(s_timing_trace);
}

}  // namespace

void initialize() {
  const char* stalls = std::getenv("DORVAK_HOST_STALL_TRACE");
  s_trace_stalls = stalls && std::atoi(stalls) != 0;
  const char* timing = std::getenv("DORVAK_TIMING_TRACE");
  // A trace that is already open is kept when this runs again, so its rows continue.
  if (timing && *timing && !s_timing_trace) {
    s_timing_trace = DorvakLogOpen(timing, "w");
    if (!s_timing_trace) {
      DorvakLogPrint(stderr, "%s: %s\n", timing, std::strerror(errno));
      std::exit(1);
    }
    DorvakLogPrint(s_timing_trace,
                   "frame,vblank_edge,cpu_boundary,late_master_clocks,resume_pc,crossing_pc,instruction_start,"
                   "instruction_clocks,refresh_clocks\n");
  }
  // The drawing performs HDMA itself.
  if (g_snes) snes_set_hdma_beam_enabled(g_snes, false);
  g_dorvak_sched = {};
  DorvakAudioReset();
  DorvakAudioInstall();
  DorvakVideoInstall();
}

void GameRunOneFrame() {
  DorvakSchedulerState& st = g_dorvak_sched;
  const Clock::time_point started = s_trace_stalls ? Clock::now() : Clock::time_point{};
  sync_machine();
  if (st.resume_pc == 0)
    st.resume_pc = static_cast<uint32_t>(snes_read(g_snes, 0xFFFC) | snes_read(g_snes, 0xFFFD) << 8);

  uint64_t until = snes_master_clocks_until_line(g_snes, kBoundaryLine);
  // At zero clocks to go the target would equal the current clock and the frame would end without
  // running anything, so the next boundary is taken one full frame later.
  if (until == 0) until = kFrameClocks;
  const uint64_t target = g_snes->masterClock + until;
  // The boundary is published and the crossing cleared before guest code runs, because
  // DorvakTimingCrossing tests instructions against it during the slices.
  s_traced_boundary = target;
  s_crossing_pc = 0;
  s_crossing_start = s_crossing_base = s_crossing_end = 0;

  if (st.vblank_due) {
    // $4210 shows the edge whether or not $4200 lets the handler run.
    g_snes->inNmi = 1;
    st.vblank_due = 0;
    ppu_checkOverscan(g_ppu);
    ppu_handleVblank(g_ppu);
    if (g_snes->nmiEnabled) interrupt(g_cpu.flag_e ? 0xFFFA : 0xFFEA);
  }
  // Writes of the NMI handler above belong to the frame's starting state.
  ppu_rasterBegin(g_ppu);

  for (int slice = 0; g_cpu.master_cycles < target; ++slice) {
    if (slice == kMaxSlices) fatal("Dorvak: slice watchdog\n");
    if (g_snes->inIrq && !g_cpu.flag_i) interrupt(g_cpu.flag_e ? 0xFFFE : 0xFFEE);
    // A slice ends one clock past the next IRQ point, so the IRQ is taken at the next slice start.
    const uint64_t to_irq = snes_master_clocks_until_irq(g_snes);
    uint64_t limit = target;
    // With the machine at clock 1000 and the IRQ 300 clocks away the limit becomes 1301. A
    // distance of 0 sets no limit of its own.
    if (to_irq > 0 && g_snes->masterClock + to_irq + 1 < limit) limit = g_snes->masterClock + to_irq + 1;
    // The cap of one line from the CPU's clock bounds how far the CPU normally gets ahead of the
    // machine before the next sync.
    const uint64_t deadline = limit < g_cpu.master_cycles + kLineClocks ? limit : g_cpu.master_cycles + kLineClocks;

    interp_bridge_set_master_deadline(deadline);
    if (interp_bridge_run_until_quiescent(&g_cpu, st.resume_pc) == 0)
      fatal("Dorvak: guest execution failed before frame boundary\n");
    interp_bridge_set_master_deadline(0);
    if (const uint32_t resume = interp_bridge_lle_resume_pc()) st.resume_pc = resume;
    const int wai = interp_bridge_lle_took_wai();
    const int quiescent = interp_bridge_lle_took_quiescent();
    if ((wai || quiescent) && g_cpu.master_cycles < deadline) {
      // The guest idles to the deadline; the skipped span owes no refresh.
      g_cpu.master_cycles = deadline;
      snes_refresh_exempt();
    }
    sync_machine();
    RtlApuLock();
    snes_catchupApu(g_snes);
    RtlApuUnlock();
  }
  // The edge is left for the next call, so the handler's writes land in the next frame's starting
  // state and not in the one just recorded.
  st.vblank_due = 1;
  if (s_trace_stalls) stall_report("guest", started);
  if (s_timing_trace) write_timing_row();
}

void GameDrawPpuFrame() {
  const Clock::time_point started = s_trace_stalls ? Clock::now() : Clock::time_point{};
  DorvakVideoBegin();
  SimpleHdma_DrawFrame(DorvakVideoScanlineBegin, DorvakVideoScanlineEnd);
  DorvakVideoEnd();
  if (s_trace_stalls) stall_report("raster", started);
}

// Open traces, the HDMA setting and the installed audio and video hooks stay as initialize left
// them.
void GameSessionReset() {
  g_dorvak_sched.vblank_due = 0;
  g_dorvak_sched.resume_pc = 0;
  DorvakAudioReset();
}

void DorvakTimingCrossing(uint32_t pc24, uint64_t start, uint64_t base, uint64_t end) {
  // The start is exclusive and the end inclusive: with the boundary at 1000, an instruction from
  // 996 to 1000 is recorded and one starting at 1000 is not. A later match replaces an earlier
  // one.
  if (!s_timing_trace || !(start < s_traced_boundary && s_traced_boundary <= end)) return;
  s_crossing_pc = pc24;
  s_crossing_start = start;
  s_crossing_base = base;
  s_crossing_end = end;
}
