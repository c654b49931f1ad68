// Per-pixel line renderer speed (BG mode 1 with three layers, sprites and colour math; Mode 7),
// the colour look-up table applied to whole frames, and the shadow world's VRAM hook with no
// layer enabled.
// Usage: bench_ppu_legacy [frames, default 200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/ppu/color_lut.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_legacy.h"
#include "console/ppu/ws_shadow.h"

// The game's framework entry points come in their pass-through form from the game library.

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and is raised to 1, so the per-line figures never divide
  // by zero frames.
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  Ppu* ppu = ppu_init();
  std::mt19937 rng(7);
  // The fixed seed gives the same noise on each run, and both modes draw from it.
  for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(rng());
  for (uint16_t& c : ppu->cgram) c = static_cast<uint16_t>(rng() & 0x7FFF);
  std::vector<uint32_t> pixels(256 * 224);
  ppu->pixels = pixels.data();
  ppu->pitch = 256 * 4;
  ppu->inidisp = 0x0F;
  ppu->bgmode = 0x09;
  ppu->bgsc[0] = 0x01;
  ppu->bgsc[1] = 0x04;
  ppu->bgsc[2] = 0x08;
  ppu->bg12nba = 0x32;
  ppu->bg34nba = 0x04;
  ppu->tm = 0x17;
  ppu->ts = 0x02;
  ppu->cgwsel = 0x02;
  ppu->cgadsub = 0x41;
  ppu->obsel = 0x60;
  for (int i = 0; i < 128; ++i) {
    // X goes in the low byte and Y in the high byte, with Y kept below 224: sprite 100 gets X 132
    // and Y 76, the word 0x4C84.
    ppu->oam[2 * i] = static_cast<uint16_t>(((i * 9) & 0xFF) | ((i * 3) % 224) << 8);
    ppu->oam[2 * i + 1] = static_cast<uint16_t>(rng() & 0x7FFF);
  }

  // Draws with whatever registers are set at the time of the call, so a mode's setup must come
  // before it.
  auto run = [&](const char* what) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
      ppu->hofs[0] = static_cast<uint16_t>(f & 0x3FF);
      for (int y = 1; y <= 224; ++y) {
        // Refilled before each evaluation so that no sprite pixels carry over from the line
        // before; this cost is part of the timing.
        std::fill(std::begin(ppu->spriteLine), std::end(ppu->spriteLine), 0x0500);
        PpuEvaluateSprites(ppu, y);
        ppu_draw_whole_line_legacy(ppu, y);
      }
    }
    const double s = seconds_since(t0);
    std::printf("%-34s %10.0f lines/s  (%.2f us per line)\n", what, frames * 224.0 / s, s * 1e6 / (frames * 224.0));
  };
  run("per-pixel, mode 1 + sprites + math");
  ppu->bgmode = 7;
  // The matrix is 8.8 fixed point: 1.0 on the diagonal and 0.25 and -0.25 off it, a slight
  // rotation and scaling.
  ppu->m7matrix[0] = 0x0100, ppu->m7matrix[1] = 0x0040, ppu->m7matrix[2] = -0x0040, ppu->m7matrix[3] = 0x0100;
  ppu->m7sel = 0xC0;
  run("per-pixel, mode 7 + sprites");

  snes_color_lut_setup_kind(1);
  const int reps = frames * 10;
  auto t0 = std::chrono::steady_clock::now();
  // Maps the buffer in place, so each pass works on the colours left by the previous one.
  for (int i = 0; i < reps; ++i) snes_color_lut_map(pixels.data(), pixels.data(), pixels.size());
  double s = seconds_since(t0);
  std::printf("%-34s %10.1f Mpixels/s\n", "colour table map (CRT)", reps * 256.0 * 224.0 / s / 1e6);

  const int writes = 50'000'000;
  t0 = std::chrono::steady_clock::now();
  // The address wraps after 0x8000 words, so the loop sweeps that range about 1,526 times.
  for (int i = 0; i < writes; ++i) WsShadowOnVramWrite(static_cast<uint16_t>(i & 0x7FFF), static_cast<uint16_t>(i));
  s = seconds_since(t0);
  std::printf("%-34s %10.1f M writes/s\n", "shadow VRAM hook, no layer", writes / s / 1e6);
  ppu_free(ppu);
  return 0;
}
