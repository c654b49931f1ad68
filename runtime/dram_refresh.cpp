#include "runtime/dram_refresh.h"

#include "runtime/cpu_state.h"

namespace {
uint64_t s_charged_to = 0;  // 0: nothing charged yet
uint64_t s_phase = 0;       // position within the current line, 0..1363
}  // namespace

void snes_refresh_charge() {
  uint64_t m = g_cpu.master_cycles;
  if (s_charged_to != 0 && s_charged_to <= m) {
    uint64_t span = m - s_charged_to + s_phase;
    if (span > kRefreshMaxSpan) {
      s_phase = 0;
    } else if (span < kRefreshLineMaster) {
      s_phase = span;
    } else {
      s_phase = span % kRefreshLineMaster;
      m += kRefreshChargePerLine * (span / kRefreshLineMaster);
      g_cpu.master_cycles = m;
    }
  }
  s_charged_to = m;
}

void snes_refresh_exempt() { s_charged_to = g_cpu.master_cycles; }

void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_to) {
  if (phase) *phase = s_phase;
  if (charged_to) *charged_to = s_charged_to;
}

void snes_refresh_state_set(uint64_t phase, uint64_t charged_to) {
  s_phase = phase;
  s_charged_to = charged_to;
}
