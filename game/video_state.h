// The video policy's process-wide state, shared by the scene policy and the world-map fill and
// tile-map patches it drives. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

// Where the screen's top-left tile lies in the world map and in BG1's tile map.
struct DorvakWorldView {
  int col0, row0;    // world column and row
  int dx, dy;        // BG1 tile-map column and row before wrapping
  int ncols, nrows;  // tiles covering the visible 256 x 224
  int stride;
};

struct DorvakVideoState {
  int enabled = 0;
  int force = 0;
  int widescreen = 1;
  int frame_policy = 0;
  int visible_left = 0, visible_right = 0;
  int unique_sky = 0, road = 0;
  int fill = 0;
  int patched = 0;
  uint8_t saved_clamp = 0;
  // Frame journal of tile-map words patched from the world map.
  int saved_count = 0;
  uint16_t saved_address[512] = {};
  uint16_t saved[512] = {};
  // Line journals.
  int sky_count = 0;
  uint16_t sky_address[8] = {}, sky_saved[8] = {};
  int road_count = 0;
  uint16_t road_address[14] = {}, road_saved[14] = {};
  DorvakWorldView view = {};
  uint32_t video_frame = 0;
  // The "[dorvak-video]" line: the key last written, the camera axes, the camera last seen.
  uint32_t last_key[7] = {};
  int old_axes = -1;
  int first = 1;
  uint16_t last_camera_x = 0, last_camera_y = 0;
  FILE* layout_trace = nullptr;
  FILE* fade_trace = nullptr;
};

extern DorvakVideoState g_dorvak_video;

// Work-RAM words and bytes of bank $7E.
uint16_t DorvakVideoRamWord(uint32_t address);
uint8_t DorvakVideoRamByte(uint32_t address);

// The dynamic policy's world-map fill: decides the fill flag, the shown side widths and the PPU's
// side space. Returns the fill flag.
int DorvakWorldFill();
// Writes the world-map tiles into BG1's columns beside the visible ones (journalled).
void DorvakWorldPatch();
// Writes the frame journal back in the order it was made and empties it.
void DorvakWorldRestore();
