// Neutral mod runtime: no mods are installed, so nothing is registered or requested.
#include "mods/mod_runtime.h"

extern "C" {
void snes_mod_runtime_frame_tick_c() {}
int snes_mod_runtime_filter_apu_write_c(uint16_t, uint8_t) { return 0; }
int snes_mod_runtime_synthetic_sram_size_c() { return 0; }
bool snes_mod_runtime_commit_c(const char*) { return true; }
const char* snes_mod_runtime_last_error_c() { return ""; }
void snes_mod_runtime_activate_plugins_c() {}
}
