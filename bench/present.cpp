// Presentation costs without a window: drawing the PPU output at internal scales 1-4 (the block
// upscale), composing the OSD, and encoding a 256 x 224 screenshot as PNG.
// Usage: bench_present [frames per measurement, default 2000]
#include <SDL3/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/video/dorvak_capture.h"
#include "host/video/presentation.h"
#include "host/video/snes_osd.h"
#include "console/apu/audio_render.h"
#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/game_hooks.h"
#include "runtime/snapshot.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/recomp_hw.h"
#include "runtime/battery_save.h"
#include "runtime/snapshot.h"

// The game's framework entry points come in their pass-through form from the game library.

namespace {

// Times three separate stages over many repeats and prints the average cost of each. A synthetic
// image in g_my_pixels is filled before the first draw and later copied into the surface the PNG
// encoder gets. One output buffer serves all the drawing, so the OSD is composed over what the
// last scaled draw left there.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  // The product wraps at 32 bits and the shift keeps its top 24, giving scattered colours under an
  // opaque alpha byte: i = 1 gives 0xFF9E3779.
  for (int i = 0; i < 256 * 224; ++i) g_my_pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  // Sized for the largest scale, 1024 x 896 pixels, so the smaller scales fit in it too.
  std::vector<uint32_t> out(size_t(256 * 4) * 224 * 4);
  for (int scale = 1; scale <= 4; ++scale) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) DrawPpuOutput(out.data(), 256 * scale * 4, 256, 224, scale);
    const double s = seconds_since(t0);
    std::printf("draw 256x224 at scale %d: %.1f us/frame (%.0f frames/s)\n", scale, 1e6 * s / frames, frames / s);
  }
  snes_osd_set_fps_visible(1);
  snes_osd_set_turbo(1);
  snes_osd_note_volume(50);
  {
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) ComposeOsd(out.data(), 256 * 4, 256, 224, 2, 1);
    const double s = seconds_since(t0);
    std::printf("compose OSD (status + volume) into 256x224: %.1f us/frame\n", 1e6 * s / frames);
  }
  SDL_Surface* shot = SDL_CreateSurface(256, 224, SDL_PIXELFORMAT_ARGB8888);
  // Copied row by row because SDL may pad rows: pitch counts bytes and can exceed the 1024 that
  // 256 pixels take.
  for (int y = 0; y < 224; ++y) std::memcpy(static_cast<uint8_t*>(shot->pixels) + y * shot->pitch, g_my_pixels + y * 256, 1024);
  // One encode per 20 frames, but at least one: 2000 gives 100, 10 gives 1.
  const int encodes = frames / 20 > 0 ? frames / 20 : 1;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < encodes; ++i) DorvakCaptureWritePng(shot, "/tmp/dorvak_bench_present.png");
  const double s = seconds_since(t0);
  std::printf("PNG encode 256x224 (noise): %.2f ms/file\n", 1e3 * s / encodes);
  std::remove("/tmp/dorvak_bench_present.png");
  SDL_DestroySurface(shot);
  return 0;
}
