// Flat interface of the mod runtime that the framework calls. No exception crosses it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// One installed package version for a C caller: NUL-terminated texts, the rest always zero.
typedef struct InstalledRow {
  char id[96];
  char version[32];
  char name[64];
  unsigned char reserved[192];
} InstalledRow;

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

// Read-only queries of the installed packages and the user's choices. Texts go into the caller's
// buffer: "truncating" cuts to size - 1 and always terminates, "whole" copies only when it fits.
// -1 id null or not installed, 1 installed (in that version when one is asked), 0 not in that
// version. The name (truncating) is the lowest version's name, or the id.
int snes_mod_runtime_have_package_c(const char* packageId, const char* version, char* name, size_t nameSize);
// The installed directory of (id, version), or of the selected version; whole. 1 when copied.
int snes_mod_runtime_package_root_c(const char* packageId, const char* version, char* out, size_t outSize);
// Fills up to `capacity` rows in id and version order; ids or versions too long for a row are left out.
int snes_mod_runtime_installed_rows_c(InstalledRow* rows, int capacity);
// 1 when the feature of the selected version is enabled; asking records the choice entry.
int snes_mod_runtime_feature_enabled_c(const char* packageId, const char* featureId);
// The chosen value of an option, or its default (truncating). 1 when written.
int snes_mod_runtime_feature_option_value_c(const char* packageId, const char* featureId, const char* optionId,
                                            char* out, size_t outSize);
// Releases a block the runtime handed out; null is allowed.
void snes_mod_runtime_free_blob_c(void* block);
void* snes_mod_runtime_launcher_provider_c();
}
