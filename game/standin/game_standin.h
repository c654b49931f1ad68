// STAND-IN declarations of game-module services that later work builds (music routing) and of
// the mod runtime's services the game calls. The real ones keep these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/music_routing.h"
#include "host/config/dorvak_config.h"

union SDL_Event;
struct RecompFrameInfo;


// The mod runtime's translation converter.
bool DorvakTranslationBusy();
const char* DorvakTranslationError();
bool DorvakTranslationPoll();
void DorvakTranslationShutdown();
bool DorvakTranslationStart(const char* ips_path, const char* rom_path, const char* mods_dir);
