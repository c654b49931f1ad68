// Background and sprite line drawing speed: a busy 4 bpp layer, a 2 bpp layer and a line of
// sprites, over the console's 256 columns plus 64 extra columns on each side.
// Usage: bench_ppu_lines [frames, default 2000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_bg.h"
#include "console/ppu/ppu_sprites.h"
#include "console/ppu/ppu_widescreen.h"
#include "console/apu/apu.h"
#include "console/apu/dsp.h"

// The game's framework entry points come in their pass-through form from the game library.

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  Ppu* ppu = ppu_init();
  std::mt19937 rng(7);
  for (uint16_t& w : ppu->vram) w = static_cast<uint16_t>(rng());
  ppu->bgsc[0] = 0x01;  // 64-column maps at $0000 and $0800, characters from $2000 and $4000
  ppu->bgsc[2] = 0x08;
  ppu->bg12nba = 0x02;
  ppu->bg34nba = 0x04;
  ppu->tm = 0x15;
  ppu->obsel = 0x60;
  for (int i = 0; i < 128; ++i) {
    ppu->oam[2 * i] = static_cast<uint16_t>(((i * 9) & 0xFF) | ((i * 3) % 224) << 8);
    ppu->oam[2 * i + 1] = static_cast<uint16_t>(rng() & 0x7FFF);
  }
  PpuSetExtraSpace(ppu, 64);

  auto run = [&](const char* what, auto&& line_fn) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
      ppu->hofs[0] = static_cast<uint16_t>(f & 0x3FF);
      for (int y = 1; y <= 224; ++y) line_fn(y);
    }
    const double s = seconds_since(t0);
    std::printf("%-28s %10.0f lines/s  (%.2f us per line)\n", what, frames * 224.0 / s, s * 1e6 / (frames * 224.0));
  };
  run("BG 4bpp, 384 columns", [&](int y) {
    std::fill(std::begin(ppu->mainLine), std::end(ppu->mainLine), 0x0500);
    PpuDrawBackground_4bpp(ppu, ppu->mainLine, y, 0, 0, 0xC000, 0x8000);
  });
  PpuSetWidescreenBg3Widen(ppu, 1);
  run("BG 2bpp, 384 columns", [&](int y) {
    std::fill(std::begin(ppu->mainLine), std::end(ppu->mainLine), 0x0500);
    PpuDrawBackground_2bpp(ppu, ppu->mainLine, y, 0, 2, 0x3200, 0x1200);
  });
  run("sprites, eval + fetch", [&](int y) {
    std::fill(std::begin(ppu->spriteLine), std::end(ppu->spriteLine), 0x0500);
    PpuEvaluateSprites(ppu, y);
  });
  ppu_free(ppu);
  return 0;
}
