// Game-module services the desktop host calls by name (defined by the game module).
#pragma once

#include <cstdint>

struct SDL_Renderer;
struct SDL_Rect;

// The game's frame-flow state kept beside rollback snapshots; the host stores it and never reads it.
struct DorvakFlowRecord {
  uint32_t fade;
  uint32_t previous_start;
  uint32_t video_policy;
  uint32_t video_initialized;
  uint32_t video_black;
};
static_assert(sizeof(DorvakFlowRecord) == 20);

// internal_scale clamped to 1..10 (0 counts as 1).
int DorvakVideoInternalScale();
// Blends an OSD image into the frame at the top left, or (volume) at the top right, vertically
// centred; shrunk by the OSD scale and enlarged by the internal scale.
void DorvakVideoBlitOsd(uint32_t* pixels, int pitch, int width, int height, const uint32_t* image, int image_width,
                        int image_height, int osd_scale, int internal_scale, int volume);
bool DorvakSetRenderVSync(SDL_Renderer* renderer, int vsync);
// True when it drew the picture through a shader preset; false leaves the plain copy to the host.
bool DorvakShaderDraw(SDL_Renderer* renderer, const uint32_t* pixels, int width, int height, const SDL_Rect* dst);
void DorvakShaderShutdown();
void DorvakFlowSaveRewind(DorvakFlowRecord* record);
void DorvakFlowLoadRewind(const DorvakFlowRecord* record);

// The game's mod start-up (the mods root the host suggests is the game's to take or leave): 1 ready,
// 0 when the mod runtime did not start (its last error says why).
int DorvakModsInitialize(const char* suggested_root, const char* game_id, const char* rom_sha256);
// The system's reason the last start played without a package the player chose because its files
// could not be written (a full disk), and its file ("No space left on device: en.snesmod"); the
// choice itself is kept. Empty when no package was held back.
const char* DorvakModsHeldReason();
// Why the last start switched off the first package the player chose, and its file ("made for
// another ROM: en.snesmod"). Empty when none was.
const char* DorvakModsSkippedReason();
// The MSU-1 pack the mods chose, then the ROM path MSU-1 derives a pack's name from otherwise.
void DorvakMsuSetRomPath(const char* rom_path);
