// Picture geometry the host asks the game for: the frame size for the window's shape, where the
// frame goes in the window, the internal render scale, the OSD panel placement. Also the
// frame-complete diagnostics (the DORVAK_TRACE per-frame rows).
#pragma once

#include <cstdint>

struct RecompFrameInfo;
struct RecompViewportRect;

// Narrows the side widths the prepare-frame callback hands to the PPU (each clamped to 0..available).
using DorvakWorldMarginsFn = void (*)(int available, int* left, int* right);

// Frame size for an output area: height 224, width 256 + 2 x extra with extra 0..112 while
// widescreen is active (the width that fills the area's shape), else 256.
void DorvakVideoFrameSize(int window_width, int window_height, int* frame_width, int* frame_height);
// The argument clamped to 0..112 while widescreen is active, else 0.
int DorvakVideoViewportExtra(int extra);
// The descriptor's prepare-frame callback: sizes the frame, sets the host's widescreen extra and
// configures the PPU's side space for it.
void DorvakPrepareFrame(int output_width, int output_height, int* frame_width, int* frame_height);
void DorvakRegisterWorldMargins(DorvakWorldMarginsFn hook);
// The descriptor's viewport callback: the frame's rectangle in the area (null does nothing).
void DorvakVideoComputeViewport(int frame_width, int frame_height, int area_width, int area_height,
                                RecompViewportRect* out);
// The body of the frame-complete callback: log tick, the frame observers, the per-frame trace.
void DorvakAfterFrame(const RecompFrameInfo* info);
void DorvakCloseTrace();

