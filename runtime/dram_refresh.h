// DRAM refresh steals 40 master cycles per 1364-cycle line from the CPU; translated code and the
// interpreter bill it to g_cpu.master_cycles lazily, from the span since the last charge.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"

inline constexpr uint64_t kRefreshLineMaster = 1364;
inline constexpr uint64_t kRefreshChargePerLine = 40;
// Spans above this (about a frame and a half, as after a state load) reset the phase unbilled.
inline constexpr uint64_t kRefreshMaxSpan = 5588307;

// The charge state: where the last charge ended (0: nothing charged yet), and the clock at which
// the line reached there ends, or 0 when the next charge needs the full path (nothing charged
// yet, or a phase of a whole line or more as a loaded state may hold). Kept here so the
// per-instruction charge can be inline; snes_refresh_state_get gives the phase.
extern uint64_t g_refresh_charged_to;
extern uint64_t g_refresh_line_end;

void snes_refresh_charge_slow();
// The charge for a caller that has just set g_cpu.master_cycles to m: the usual case tests the
// value in hand instead of loading the clock straight back from memory. Returns the clock after
// the charge.
inline uint64_t snes_refresh_charge_after(uint64_t m) {
  // Within the current line nothing is billed: only the charged point moves.
  if (g_refresh_charged_to <= m && m < g_refresh_line_end) {
    g_refresh_charged_to = m;
    return m;
  }
  snes_refresh_charge_slow();
  return g_cpu.master_cycles;
}
// Bills the refresh of the lines g_cpu.master_cycles has crossed since the last charge.
inline void snes_refresh_charge() { (void)snes_refresh_charge_after(g_cpu.master_cycles); }
// Marks everything up to now as charged: time elapsed since the last charge is never billed.
void snes_refresh_exempt();
// Null outputs are skipped.
void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_to);
void snes_refresh_state_set(uint64_t phase, uint64_t charged_to);
