#include "runtime/dram_refresh.h"

#include "runtime/cpu_state.h"

uint64_t g_refresh_charged_to = 0;
uint64_t g_refresh_phase = 0;

void snes_refresh_charge_slow() {
  uint64_t m = g_cpu.master_cycles;
  if (g_refresh_charged_to != 0 && g_refresh_charged_to <= m) {
    uint64_t span = m - g_refresh_charged_to + g_refresh_phase;
    if (span > kRefreshMaxSpan) {
      g_refresh_phase = 0;
    } else if (span < kRefreshLineMaster) {
      g_refresh_phase = span;
    } else {
      g_refresh_phase = span % kRefreshLineMaster;
      m += kRefreshChargePerLine * (span / kRefreshLineMaster);
      g_cpu.master_cycles = m;
    }
  }
  g_refresh_charged_to = m;
}

void snes_refresh_exempt() { g_refresh_charged_to = g_cpu.master_cycles; }

void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_to) {
  if (phase) *phase = g_refresh_phase;
  if (charged_to) *charged_to = g_refresh_charged_to;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged_to) {
  g_refresh_phase = phase;
  g_refresh_charged_to = charged_to;
}
