// DSP-1 speed: uPD77C25 instructions per second in firmware mode (against the chip's 7.6 MHz),
// and firmware-free projections ($06) per second through the data port.
// Usage: bench_dsp1 [millions of DSP cycles, default 200]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "coprocessors/dsp1.h"

namespace {

uint32_t op(unsigned psel, unsigned alu, unsigned accB, unsigned dpl, unsigned src, unsigned dst) {
  return psel << 20 | alu << 16 | accB << 15 | dpl << 13 | src << 4 | dst;
}
uint32_t jp(unsigned branch, unsigned target) { return 2u << 22 | branch << 13 | target << 2; }
uint32_t ld(uint16_t imm, unsigned dst) { return 3u << 22 | uint32_t(imm) << 6 | dst; }

// A loop of loads, multiplies, adds over data RAM, shifts and branches.
std::vector<uint32_t> program() {
  return {
      ld(0x1234, 10),              // 0: K
      ld(0x0777, 13),              // 1: L
      op(2, 5, 0, 1, 15, 0),       // 2: A += M, src RAM[DP], DP+1
      op(3, 7, 1, 0, 1, 15),       // 3: B += N + carry, RAM[DP] = A
      op(1, 11, 0, 2, 2, 10),      // 4: A >>= 1 (P = bus), K = B, DP-1
      op(0, 3, 1, 1, 13, 3),       // 5: B ^= RAM[DP], TR = K
      jp(0x080, 2),                // 6: loop while FA.C = 0
      op(1, 9, 0, 0, 3, 13),       // 7: A + 1, L = TR
      jp(0x100, 2),                // 8
  };
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t millions = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  // Firmware image in the temporary directory.
  std::vector<uint8_t> image(8192, 0);
  const std::vector<uint32_t> words = program();
  for (size_t i = 0; i < words.size(); ++i) {
    image[i * 3] = uint8_t(words[i]);
    image[i * 3 + 1] = uint8_t(words[i] >> 8);
    image[i * 3 + 2] = uint8_t(words[i] >> 16);
  }
  const std::string path = "/tmp/bench_dsp1_" + std::to_string(getpid()) + ".rom";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) return 1;
  std::fclose(f);
  setenv("CORVANE_DSP1_ROM", path.c_str(), 1);
  Dsp1* dsp = dsp1_create();
  if (!dsp || dsp1_load_firmware(dsp, nullptr) != 1) return 1;
  std::remove(path.c_str());

  // Firmware mode: sync one frame of master clock at a time.
  uint64_t t = 1;
  dsp1_sync(dsp, t);
  const uint64_t target = millions * 1000000;
  auto start = std::chrono::steady_clock::now();
  while (dsp1_instructions_executed(dsp) < target) {
    t += 357368;
    dsp1_sync(dsp, t);
  }
  double s = seconds_since(start);
  const double mhz = dsp1_instructions_executed(dsp) / s / 1e6;
  std::printf("firmware mode: %.1f M DSP cycles/s (%.1fx the chip's 7.6 MHz)\n", mhz, mhz / 7.6);
  dsp1_destroy(dsp);

  // Firmware-free mode: $02 once, then $06 over and over through the port.
  unsetenv("CORVANE_DSP1_ROM");
  dsp = dsp1_create();
  dsp1_load_firmware(dsp, nullptr);
  auto write16 = [dsp](uint16_t v) {
    dsp1_write(dsp, 0, uint8_t(v));
    dsp1_write(dsp, 0, uint8_t(v >> 8));
  };
  t = 1;
  dsp1_sync(dsp, t);
  auto wait = [&] {
    while (!(dsp1_read(dsp, 1) & 0x80)) dsp1_sync(dsp, t += 64);
  };
  dsp1_write(dsp, 0, 0x02);
  for (uint16_t v : {0x0800, 0x0100, 0x0400, 0x0200, 0x0100, 0x0000, 0x1000}) write16(v);
  for (int i = 0; i < 4; ++i) {
    wait();
    dsp1_read(dsp, 0);
    dsp1_read(dsp, 0);
  }
  const int projections = 2000000;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < projections; ++i) {
    wait();
    dsp1_write(dsp, 0, 0x06);
    write16(uint16_t(0x0100 + (i & 0xFF)));
    write16(uint16_t(0x0300 + (i >> 8 & 0xFF)));
    write16(0);
    for (int k = 0; k < 3; ++k) {
      wait();
      dsp1_read(dsp, 0);
      dsp1_read(dsp, 0);
    }
  }
  s = seconds_since(start);
  std::printf("firmware-free mode: %.2f M projections ($06, through the port)/s\n", projections / s / 1e6);
  if (dsp1_hle_failed(dsp)) std::printf("(the emulation stopped)\n");
  dsp1_destroy(dsp);
  return 0;
}
