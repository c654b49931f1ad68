// GSU speed: instructions per second and emulated seconds per host second for a cached ALU loop
// at CLSR 0 and 1 and for a PLOT loop, driven through the public sync a frame at a time.
// Usage: bench_gsu [emulated seconds per case, default 5]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coprocessors/superfx.h"

namespace {

constexpr uint64_t kMasterHz = 21477272;
constexpr uint64_t kFrameClocks = 357368;

struct Case {
  const char* name;
  uint8_t clsr;
  uint8_t scmr;
  std::vector<uint8_t> code;
};

// CACHE first: the loop then runs from the instruction cache.
const std::vector<uint8_t> kAluLoop = {
    0x02,              // 8000 CACHE
    0x21, 0x51,        // 8001 WITH R1; ADD R1
    0x22, 0x3E, 0x63,  // 8003 WITH R2; SUB #3
    0xD4,              // 8006 INC R4
    0x3D, 0xC5,        // 8007 XOR R5
    0x13, 0x4D,        // 8009 TO R3; SWAP
    0x05, 0xF4,        // 800B BRA $8001
    0x01,              // 800D NOP
};

const std::vector<uint8_t> kPlotLoop = {
    0x02,        // 8000 CACHE
    0xA0, 0x05,  // 8001 IBT R0,#5
    0x4E,        // 8003 COLOR
    0x4C,        // 8004 PLOT
    0x4C,        // 8005 PLOT
    0x4C,        // 8006 PLOT
    0xD2,        // 8007 INC R2 (next row)
    0x05, 0xFA,  // 8008 BRA $8004
    0x01,        // 800A NOP
};

void run(const Case& c, double seconds) {
  std::vector<uint8_t> rom(0x20000, 0x01), ram(0x20000, 0);
  std::copy(c.code.begin(), c.code.end(), rom.begin());
  SuperFx* fx = superfx_create(rom.data(), uint32_t(rom.size()), ram.data(), uint32_t(ram.size()));
  if (!fx) {
    std::printf("%s: allocation failed\n", c.name);
    return;
  }
  uint64_t clock = 1;
  superfx_sync(fx, clock);
  superfx_cpu_write_io(fx, 0x3039, c.clsr);
  superfx_cpu_write_io(fx, 0x303A, c.scmr);
  superfx_cpu_write_io(fx, 0x301E, 0x00);
  superfx_cpu_write_io(fx, 0x301F, 0x80);
  const uint64_t frames = uint64_t(seconds * double(kMasterHz) / double(kFrameClocks)) + 1;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t f = 0; f < frames; ++f) {
    clock += kFrameClocks;
    superfx_sync(fx, clock);
  }
  const double host = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double emulated = double(frames * kFrameClocks) / double(kMasterHz);
  std::printf("%-22s %12llu instructions  %7.2f M instr/s  %6.2f emulated s per host s%s\n", c.name,
              static_cast<unsigned long long>(fx->instructions), double(fx->instructions) / host / 1e6,
              emulated / host, (fx->sfr & kFxG) ? "" : "  (stopped early!)");
  superfx_destroy(fx);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  const Case cases[] = {
      {"ALU loop, CLSR 0", 0, 0x00, kAluLoop},
      {"ALU loop, CLSR 1", 1, 0x00, kAluLoop},
      {"PLOT loop, 4 bpp", 1, 0x01, kPlotLoop},
  };
  std::printf("GSU benchmark: %.1f emulated seconds per case\n", seconds);
  for (const Case& c : cases) run(c, seconds);
  return 0;
}
