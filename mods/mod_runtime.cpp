// Neutral mod runtime: no mods are installed. The audio-port write filter list is real, so a
// registered filter swallows writes as it will with plugins.
#include "mods/mod_runtime.h"

namespace {
// Audio-port write filters registered so far (plugins register them on activation).
constexpr int kMaxApuFilters = 16;
int (*s_apu_filters[kMaxApuFilters])(uint16_t, uint8_t);
int s_apu_filter_count = 0;
}  // namespace

extern "C" {
void snes_mod_runtime_frame_tick_c() {}
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value) {
  for (int i = 0; i < s_apu_filter_count; ++i)
    if (s_apu_filters[i](address, value)) return 1;
  return 0;
}
int snes_mod_register_apu_write_callback(int (*filter)(uint16_t, uint8_t)) {
  if (!filter) return 0;
  for (int i = 0; i < s_apu_filter_count; ++i)
    if (s_apu_filters[i] == filter) return 1;
  if (s_apu_filter_count == kMaxApuFilters) return 0;
  s_apu_filters[s_apu_filter_count++] = filter;
  return 1;
}
int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
bool snes_mod_runtime_commit_c(const char*) { return true; }
const char* snes_mod_runtime_last_error_c() { return ""; }
}
