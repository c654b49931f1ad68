// Audio-unit ticks per second: the SPC700 runs a busy loop of loads, stores, ALU work and timer
// reads while the unit ticks its timers and the S-DSP slot. A frame is 17,088 ticks.
// Three figures: one tick per call, and batched runs of the sizes the sync paths use.
// Usage: bench_apu [frames, default 20000]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"

// The game's framework entry points come in their pass-through form from the game library.

int main(int argc, char** argv) {
  const long frames = argc > 1 ? std::atol(argv[1]) : 20000;
  if (frames <= 0) {
    std::fprintf(stderr, "usage: bench_apu [frames]\n");
    return 1;
  }
  Apu* apu = apu_init();
  if (!apu) return 1;
  apu_reset(apu);
  static const uint8_t kLoop[] = {
      0x8F, 0x81, 0xF1,  // MOV $F1,#$81      timer 0 on
      0xE4, 0xF4,        // MOV A,$F4
      0x84, 0x10,        // ADC A,$10
      0xC4, 0x10,        // MOV $10,A
      0xE4, 0xFD,        // MOV A,$FD
      0xF5, 0x00, 0x03,  // MOV A,!$0300+X
      0x3D,              // INC X
      0xCF,              // MUL YA
      0xBA, 0x10,        // MOVW YA,$10
      0x8F, 0x6C, 0xF2,  // MOV $F2,#$6C
      0xC4, 0xF3,        // MOV $F3,A
      0x2F, 0xEA,        // BRA $0203
  };
  for (size_t i = 0; i < sizeof kLoop; ++i) apu->ram[0x0200 + i] = kLoop[i];
  apu->romMapped = 0;
  apu->spc->PC = 0x0200;

  // Tick by tick (apu_cycle), then in batches (apu_run) the size of the interpreter bridge's
  // catch-up runs: 3 ticks (a flush after almost every guest write), 49 (its 1,024-master-clock
  // flush threshold) and a whole frame (the frame-boundary sync).
  const uint64_t ticks = static_cast<uint64_t>(frames) * 17088;
  auto timed = [&](const char* how, uint64_t batch) {
    const auto t0 = std::chrono::steady_clock::now();
    if (batch == 0) {
      for (uint64_t i = 0; i < ticks; ++i) apu_cycle(apu);
    } else {
      for (uint64_t done = 0; done < ticks; done += batch) apu_run(apu, std::min(batch, ticks - done));
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("bench_apu: %s: %llu ticks (%ld frames) in %.3f s: %.1f M ticks/s, %.0f frames/s (PC=%04X)\n", how,
                static_cast<unsigned long long>(ticks), frames, s, ticks / s / 1e6, frames / s, apu->spc->PC);
  };
  timed("apu_cycle", 0);
  timed("apu_run by 3", 3);
  timed("apu_run by 49", 49);
  timed("apu_run by 17088", 17088);
  apu_free(apu);
  return 0;
}
