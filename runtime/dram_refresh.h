// DRAM refresh steals 40 master cycles per 1364-cycle line from the CPU; translated code and the
// interpreter bill it to g_cpu.master_cycles lazily, from the span since the last charge.
#pragma once

#include <cstdint>

inline constexpr uint64_t kRefreshLineMaster = 1364;
inline constexpr uint64_t kRefreshChargePerLine = 40;
// Spans above this (about a frame and a half, as after a state load) reset the phase unbilled.
inline constexpr uint64_t kRefreshMaxSpan = 5588307;

void snes_refresh_charge();
// Marks everything up to now as charged: time elapsed since the last charge is never billed.
void snes_refresh_exempt();
// Null outputs are skipped.
void snes_refresh_state_get(uint64_t* phase, uint64_t* charged_to);
void snes_refresh_state_set(uint64_t phase, uint64_t charged_to);
