// The game descriptor the desktop host starts from (the game's instance is kGameHost), and the host
// state derived from it that every frame preparation reads. Slots the host does not read are kept so
// the record's order stays the game's.
#pragma once

#include <cstddef>
#include <cstdint>

struct RtlGameInfo;

struct RecompFrameInfo {
  uint32_t frame;
  double seconds_since_start;
  double seconds_this_frame;
  int32_t audio_rate;  // 0 without audio
};

struct RecompViewportRect {
  int x, y, w, h;
};

struct RecompGameHost {
  const char* display_name = nullptr;  // required
  const char* window_title = nullptr;
  const char* launcher_title = nullptr;
  const char* region = nullptr;
  const char* rom_file_name = nullptr;
  const char* rom_sha256 = nullptr;
  const char* rom_crc32 = nullptr;
  const char* game_id = nullptr;
  const char* version = nullptr;
  const char* env_prefix = nullptr;
  const char* default_config = nullptr;
  const RtlGameInfo* game_info = nullptr;  // required
  double frame_hz = 0;
  int32_t frame_width = 0, frame_height = 0;
  int32_t extra_width = 0;
  int32_t state_menu_defaults = 0;
  void* (*create_spc_player)() = nullptr;
  void (*configure)() = nullptr;
  void (*rom_loaded)(const uint8_t* data, size_t size) = nullptr;
  void (*after_state_change)() = nullptr;
  void (*before_frame)() = nullptr;
  void (*frame_complete)(const RecompFrameInfo* info) = nullptr;
  int (*catching_up)() = nullptr;
  void (*prepare_frame)(int drawable_width, int drawable_height, int* width, int* height) = nullptr;
  void (*before_draw)(uint32_t frame) = nullptr;
  void (*after_draw)(uint32_t* pixels, uint32_t frame) = nullptr;
  // Non-zero when it drew the frame into the destination.
  int (*present_frame)(uint32_t* dst, int pitch, const uint32_t* src, int width, int height, double alpha) = nullptr;
  double (*display_hz)(double display) = nullptr;
  int (*base_window_width)(int frame_width) = nullptr;
  int (*base_window_height)() = nullptr;
  void (*viewport)(int frame_width, int frame_height, int output_width, int output_height,
                   RecompViewportRect* rect) = nullptr;
};

// Host state set at start-up and by every frame preparation.
extern const RecompGameHost* g_game;
extern int32_t g_snes_width, g_snes_height;  // 256 x 224 until a frame is prepared
extern int32_t g_ws_extra;                   // side space per side
extern bool g_ws_active;
extern uint32_t g_ppu_render_flags;  // bit 0 new renderer, bit 3 no sprite limits
