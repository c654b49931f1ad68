// Flat interface of the mod runtime that the framework calls. No exception crosses it.
#pragma once

#include <cstdint>

extern "C" {
// Calls every registered per-frame callback in registration order.
void snes_mod_runtime_frame_tick_c();
// 1 when a registered audio-port write callback swallows the write, else 0.
int snes_mod_runtime_filter_apu_write_c(uint16_t address, uint8_t value);
// Appends an audio-port write filter (non-zero answer = write consumed); registration order,
// no function twice. 1 in the list, 0 for a null function.
int snes_mod_register_apu_write_callback(int (*filter)(uint16_t address, uint8_t value));
// SRAM size in bytes a mod requested (power of two, 1024..131072), 0 when none asked.
int snes_mod_runtime_synthetic_sram_size_c();
// Commits the selected mod plan against the ROM; false with a last-error text when rejected.
bool snes_mod_runtime_commit_c(const char* romPath);
const char* snes_mod_runtime_last_error_c();
void snes_mod_runtime_activate_plugins_c();
}
