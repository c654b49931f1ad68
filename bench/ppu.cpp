// Whole-frame drawing speed of the scanline runner on a busy picture: BG mode 1 with three layers
// and 128 sprites, the sub screen in use for half colour math, both windows on the colour window,
// and 64 extra columns on each side (the busiest of the picture test cases, made heavier).
// Usage: bench_ppu [frames, default 3000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <ctime>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/game_hooks.h"
#include "console/ppu/ppu.h"
#include "console/ppu/ppu_line.h"
#include "console/ppu/ppu_widescreen.h"

// The game's framework entry points come in their pass-through form from the game library.

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
  Ppu* ppu = ppu_init();
  std::mt19937 rng(11);
  // Game-like content: 64 characters of noisy art per layer (about one pixel in eight clear),
  // tilemaps of those characters with mixed palettes and flips, the lower half with priority.
  for (int layer = 0; layer < 3; ++layer) {
    const int base = layer == 0 ? 0x2000 : layer == 1 ? 0x4000 : 0x6000;
    const int words = layer == 2 ? 8 : 16;
    for (int i = 0; i < 64 * words; ++i) {
      uint16_t w = static_cast<uint16_t>(rng());
      if ((i & 7) == 0) w &= 0x7E7E;
      ppu->vram[base + i] = w;
    }
    const int map = layer * 0x0800;
    for (int i = 0; i < 0x800; ++i)
      ppu->vram[map + i] = static_cast<uint16_t>((rng() & 63) | (rng() & 0x5C00) | ((i & 0x3FF) >= 0x200 ? 0x2000 : 0));
  }
  for (int i = 0; i < 0x800; ++i) ppu->vram[0x7000 + i] = static_cast<uint16_t>(rng());  // sprite characters
  for (uint16_t& c : ppu->cgram) c = static_cast<uint16_t>(rng() & 0x7FFF);
  ppu->bgmode = 0x09;
  ppu->bgsc[0] = 0x01;  // 64x32 maps at $0000, $0800 and $1000
  ppu->bgsc[1] = 0x09;
  ppu->bgsc[2] = 0x11;
  ppu->bg12nba = 0x42;
  ppu->bg34nba = 0x06;
  ppu->obsel = 0x63;    // 16x16 / 32x32 sprites from $6000
  ppu->tm = 0x17;
  ppu->ts = 0x02;
  ppu->cgwsel = 0x12;   // math inside the colour window, sub screen as the operand
  ppu->cgadsub = 0x43;  // half add on BG1 and BG2
  ppu->wobjsel = 0xA0;
  ppu->wh[0] = 40, ppu->wh[1] = 200, ppu->wh[2] = 100, ppu->wh[3] = 240;
  ppu->inidisp = 0x0F;
  for (int i = 0; i < 128; ++i) {
    ppu->oam[2 * i] = static_cast<uint16_t>(((i * 37) & 0xFF) | ((i * 7) % 224) << 8);
    ppu->oam[2 * i + 1] = static_cast<uint16_t>(rng() & 0xFFFF);
  }
  PpuSetExtraSpace(ppu, 64);
  const int width = 256 + 2 * 64;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * 224);
  PpuBeginDrawing(ppu, pixels.data(), width * 4, 1);

  auto frame = [&](int f) {
    ppu->hofs[0] = static_cast<uint16_t>(f & 0x3FF);
    ppu->vofs[1] = static_cast<uint16_t>((f * 3) & 0x3FF);
    for (int line = 0; line <= 224; ++line) ppu_runLine(ppu, line);
  };
  for (int f = 0; f < 30; ++f) frame(f);  // warm-up
  // CPU time of this thread as well as wall time: on a shared machine the wall clock also
  // counts the time other processes held the core.
  auto cpu_now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
  };
  const double c0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) frame(f);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_now() - c0;
  uint32_t sum = 0;
  for (uint32_t p : pixels) sum = sum * 31 + p;
  std::printf("frames: %d in %.3f s wall, %.3f s CPU (picture checksum %08x)\n", frames, s, cpu, sum);
  std::printf("frames per second: %.0f by CPU time, %.0f by wall time (%.3f ms CPU per 384x224 frame)\n",
              frames / cpu, frames / s, cpu * 1e3 / frames);
  ppu_free(ppu);
  return 0;
}
