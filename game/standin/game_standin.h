// STAND-IN declarations of game-module services that later work builds (the after-frame
// observers, the shader path's handlers, the per-frame trace, music routing) and of the mod runtime's services the game calls. The real ones keep these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/config/dorvak_config.h"

union SDL_Event;
struct RecompFrameInfo;

// Ticks the log writer and runs the write observers' frame step.
void DorvakAfterFrame(const RecompFrameInfo* info);
void DorvakCloseTrace();

void DorvakVideoSetWidescreen(int on);
void DorvakShaderSetProbeHandler(bool (*probe)(bool starting));
void DorvakShaderSetFailureHandler(void (*failure)());

// The frame scheduler's hooks into music routing and the widescreen scene policy: installed and
// reset with the console, and called around the frame's drawing and each of its lines.
void DorvakAudioReset();
void DorvakAudioInstall();
void DorvakVideoInstall();
void DorvakVideoBegin();
void DorvakVideoScanlineBegin(int line);
void DorvakVideoScanlineEnd();
void DorvakVideoEnd();

// F5 (true) plays the next PCM track, F6 (false) fades it out.
void DorvakAudioDebug(bool play_next);
void DorvakAudioClose();

// The mod runtime's side: settings commits through the game's key map, the translation per frame
// and the translation converter.
bool commit_config(const ConfigUpdateEntry* entries, size_t count, const char* const* mods, size_t mod_count);
bool update_config(const ConfigUpdateEntry* entries, size_t count);
void DorvakModsBeforeFrame();
void DorvakModsRomLoaded(size_t size);
void DorvakModsShutdown();
bool DorvakTranslationBusy();
const char* DorvakTranslationError();
bool DorvakTranslationPoll();
void DorvakTranslationShutdown();
bool DorvakTranslationStart(const char* ips_path, const char* rom_path, const char* mods_dir);
