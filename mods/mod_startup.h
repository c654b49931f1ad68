// The mod runtime's start-up, selection, install and plugin entries that the game's mod glue calls.
// No exception crosses them.
#pragma once

#include <cstdint>

extern "C" {
// Starts the runtime over root (null: "mods") for the game id and the ROM's SHA-256 (64 lowercase
// hex digits). 1 started, 0 failed (the reason in snes_mod_runtime_last_error_c, if any).
int snes_mod_runtime_initialize_c(const char* root, const char* gameId, const char* romSha256);
// Selects (id, version) with every feature enabled or disabled; a null id disables every feature of
// every installed package. 1 applied, 0 refused.
int snes_mod_runtime_select_package_c(const char* packageId, const char* version, int enabled);
// Installs a package archive whose SHA-256 is expected; the id, version and error outputs are
// optional (null or size 0). 1 installed.
int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* expectedSha256, char* idOut,
                                    uint32_t idOutSize, char* versionOut, uint32_t versionOutSize, char* errorOut,
                                    uint32_t errorOutSize);
// A trusted plugin compiled into the program. 1 registered (or already with this function), 0 refused.
int snes_mod_register_activation_plugin(const char* pluginId, int (*activate)());
// Run at every activation, before any plugin. 1 in the list, 0 for null.
int snes_mod_register_reset_callback(void (*callback)());
}
