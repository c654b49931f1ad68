// STAND-IN declarations of game-module services that later work builds (music routing) and of
// the mod runtime's services the game calls. The real ones keep these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/config/dorvak_config.h"

union SDL_Event;
struct RecompFrameInfo;

// The frame scheduler's hooks into music routing: installed and reset with the console.
void DorvakAudioReset();
void DorvakAudioInstall();

// F5 (true) plays the next PCM track, F6 (false) fades it out.
void DorvakAudioDebug(bool play_next);
void DorvakAudioClose();

// The mod runtime's translation converter.
bool DorvakTranslationBusy();
const char* DorvakTranslationError();
bool DorvakTranslationPoll();
void DorvakTranslationShutdown();
bool DorvakTranslationStart(const char* ips_path, const char* rom_path, const char* mods_dir);
