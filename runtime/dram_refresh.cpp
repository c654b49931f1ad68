/*
 * Bills refresh time once the clock leaves the current line: the time since the last charge plus
 * the phase is divided by the line length, and each whole line adds 40 clocks. While a line's end
 * is known the phase is derived from it, so the inline charge can move the charged point alone and
 * the phase still comes out right.
 */
#include "runtime/dram_refresh.h"

#include "runtime/cpu_state.h"

uint64_t g_refresh_charged_to = 0;
uint64_t g_refresh_line_end = 0;

namespace {

// The phase while g_refresh_line_end is 0; otherwise it follows from the line's end.
uint64_t s_held_phase = 0;

uint64_t phase_now() {
  return g_refresh_line_end ? g_refresh_charged_to + kRefreshLineMaster - g_refresh_line_end : s_held_phase;
}

void set_state(uint64_t phase, uint64_t charged_to) {
  g_refresh_charged_to = charged_to;
  s_held_phase = phase;
  g_refresh_line_end = charged_to != 0 && phase < kRefreshLineMaster ? charged_to + (kRefreshLineMaster - phase) : 0;
}

}  // namespace

void snes_refresh_charge_slow() {
  uint64_t m = g_cpu.master_cycles;
  uint64_t phase = phase_now();
  if (g_refresh_charged_to != 0 && g_refresh_charged_to <= m) {
    uint64_t span = m - g_refresh_charged_to + phase;
    if (span > kRefreshMaxSpan) {
      phase = 0;
    } else if (span < kRefreshLineMaster) {
      phase = span;
    } else {
      phase = span % kRefreshLineMaster;
      // With phase 1300 and 100 clocks elapsed, span is 1400: 40 clocks are billed and the phase
      // becomes 36. The charged point then includes those 40, so they don't count towards the next
      // line.
      m += kRefreshChargePerLine * (span / kRefreshLineMaster);
      g_cpu.master_cycles = m;
    }
  }
  set_state(phase, m);
}

void snes_refresh_exempt() { set_state(phase_now(), g_cpu.master_cycles); }

void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_to) {
  if (phase) *phase = phase_now();
  if (charged_to) *charged_to = g_refresh_charged_to;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged_to) { set_state(phase, charged_to); }
