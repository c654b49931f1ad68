// The game's mod layer between the host, the menu, the mod runtime and the translation engine.
// Main (emulation) thread only. DorvakModsInitialize and DorvakMsuSetRomPath, which the host calls,
// are declared in host/game_services.h.
#pragma once

#include <cstddef>

#include "host/config/dorvak_config.h"

// Registers the reset callback and the three translation plug-ins; a static constructor runs it.
void register_dorvak_translation();
// The mod runtime's reset callback, also run at program end: stops translating.
void reset_translation();
int enable_translation();
int enable_ptbr();
int enable_generic();
// Loads the package's "translation.toml" into the engine, applies it and logs the ROM's digest.
void enable_translation_package(const char* package_id, const char* label);

// The ROM file's size; a copier header is left out of the digest.
void DorvakModsRomLoaded(size_t size);
// Before each frame: re-arms the engine after a reset or state load, then one pass.
void DorvakModsBeforeFrame();
void DorvakModsShutdown();

// Menu service slots: the menu's changes to the host's writers through the game's key table.
bool commit_config(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count);
bool update_config(const ConfigUpdateEntry* entries, size_t count);
