// Presentation: the renderer operation table (only the SDL set exists), the PPU drawing target, one
// full presentation of the PPU output with internal scale, on-screen display and the frozen copy for
// pause and browser screens, and run-ahead's picture capture. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/game_services.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Rect;

struct RendererFuncs {
  bool (*Initialize)(SDL_Window* window);
  void (*Destroy)();
  void (*GetOutputSize)(int* width, int* height);
  void (*BeginDraw)(int width, int height, uint32_t** pixels, int* pitch);
  void (*EndDraw)();
};

extern const RendererFuncs kSdlRendererFuncs;
extern RendererFuncs g_renderer_funcs;  // the SDL set

// The largest frame: 1024 x 240 (without side space rows are 1024 bytes; with it, width x 4).
constexpr int kMaxFrameWidth = 1024, kMaxFrameHeight = 240;
constexpr size_t kFrozenFrameBytes = 983040;
extern uint32_t g_my_pixels[kMaxFrameWidth * kMaxFrameHeight];
extern uint32_t g_frozen_frame[kFrozenFrameBytes / 4];
extern int g_frozen_width, g_frozen_height;  // 0 x 0 until a picture was kept
extern double g_present_alpha;

// Pixel aspect per display_aspect 0 (4:3), 1 (8:7), 2 (1:1).
extern const int kNumerators[3];
extern const int kDenominators[3];

void PreparePpuFrame();
void DrawPpuFrameWithPerf();
void PresentFrozenWithOverlay();
void ComposeOsd(uint32_t* pixels, int pitch, int width, int height, int osd_scale, int internal_scale);
// Run-ahead's capture callback: the context points at the host's u32 frame counter; phase 0 after
// the authoritative frame, 1 after the frame to be shown.
void RunaheadCapture(void* frame_counter, int final);
// What phase 0 kept for the rewind snapshot of this host frame.
constexpr size_t kRunaheadRasterCapacity = 2048;
extern uint8_t g_runahead_raster[kRunaheadRasterCapacity];
extern bool g_runahead_raster_captured;
extern DorvakFlowRecord g_runahead_flow;

// Draws the PPU output (the descriptor's presenter, else the widescreen copy) into a locked
// picture of (width x scale) x (height x scale).
void DrawPpuOutput(uint32_t* pixels, int pitch, int width, int height, int scale);

// The output rectangle fitted for a picture (aspect, slack absorption, widescreen, viewport
// callback), before the menu-bar offset. Output sizes already exclude the menu bar.
SDL_Rect FitPresentRect(int picture_width, int picture_height, int output_width, int output_height);

// SDL renderer access for the main loop.
SDL_Renderer* SdlRenderer_Get();
// Presents the last picture again; redraws the PPU output first when the frame size or the
// internal scale changed since it was drawn.
void SdlRenderer_Present();
void SdlRenderer_SetPresentRect(const SDL_Rect* rect);
SDL_Rect SdlRenderer_PresentRect();
void SdlRenderer_TextureSize(int* width, int* height);
// The last presented picture (null/0 when none) and its release at shutdown.
const uint32_t* SdlRenderer_LastPicture(int* width, int* height);
void SdlRenderer_FreeLastPicture();
// Replaces SDL_LockTexture (null restores it), so a failing lock can be reproduced.
struct SDL_Texture;
using SdlLockTextureFn = bool (*)(SDL_Texture* texture, const SDL_Rect* rect, void** pixels, int* pitch);
void SdlRenderer_SetLockFunction(SdlLockTextureFn fn);

// Operations nothing calls.
int corvane_desktop_frame_width();
int corvane_desktop_frame_height();
void RtlDrawPpuFrame(uint32_t* pixels, int pitch);
void corvane_desktop_set_widescreen(int flag);
bool MkDir(const char* path);
