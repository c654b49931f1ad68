// bench_sa1: SA-1 instructions per second and emulated seconds per host second, for a busy
// loop in I-RAM-backed code and for a chip held in reset (timer only). The chip is synced in
// small master-time steps, the way the cartridge syncs it before every main-CPU access.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coprocessors/sa1.h"

namespace {

constexpr double kMasterHz = 21477272.0;

// $00:8000: native mode, I-RAM writes on, then 16-bit counters walking across I-RAM forever.
const uint8_t kBusyLoop[] = {
    0x18, 0xFB,              // clc; xce
    0xE2, 0x20,              // sep #$20
    0xA9, 0xFF,              // lda #$FF
    0x8D, 0x2A, 0x22,        // sta $222A
    0xC2, 0x30,              // rep #$30
    0xA2, 0x00, 0x00,        // $800B: ldx #0
    0xFE, 0x00, 0x30,        // $800E: inc $3000,x
    0xBD, 0x00, 0x30,        // lda $3000,x
    0x69, 0x34, 0x12,        // adc #$1234
    0x9D, 0x00, 0x31,        // sta $3100,x
    0xE8, 0xE8,              // inx; inx
    0xE0, 0xF0, 0x00,        // cpx #$00F0
    0xD0, 0xED,              // bne $800E
    0x80, 0xE8,              // bra $800B
};

struct Figures {
  double hostSeconds;
  uint64_t instructions;
};

Figures run(bool release, double emulatedSeconds, uint64_t step) {
  std::vector<uint8_t> rom(0x100000, 0);
  std::vector<uint8_t> bwram(0x10000, 0);
  for (size_t i = 0; i < sizeof kBusyLoop; ++i) rom[i] = kBusyLoop[i];
  Sa1* s = sa1_create(rom.data(), uint32_t(rom.size()), bwram.data(), uint32_t(bwram.size()));
  if (!s) {
    std::fprintf(stderr, "bench_sa1: out of memory\n");
    std::exit(1);
  }
  sa1_sync(s, 0);
  sa1_cpu_write(s, 0, 0x2203, 0x00);
  sa1_cpu_write(s, 0, 0x2204, 0x80);
  if (release) sa1_cpu_write(s, 0, 0x2200, 0x00);
  sa1_bus_write(s, 0x2210, 0x03);  // the timer matching too
  sa1_bus_write(s, 0x2212, 100);
  sa1_bus_write(s, 0x2214, 200);
  const uint64_t end = uint64_t(emulatedSeconds * kMasterHz);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t t = step; t <= end; t += step) {
    sa1_set_cpu_bus_address(s, 0x008000);
    sa1_sync(s, t);
  }
  const auto t1 = std::chrono::steady_clock::now();
  Figures f{std::chrono::duration<double>(t1 - t0).count(), sa1_instructions_executed(s)};
  sa1_destroy(s);
  return f;
}

void report(const char* name, double emulatedSeconds, const Figures& f) {
  std::printf("%-16s %8.3f s host  %12.0f SA-1 instructions/s  %8.1f emulated s per host s\n", name, f.hostSeconds,
              double(f.instructions) / f.hostSeconds, emulatedSeconds / f.hostSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t step = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 64;
  if (step == 0) {
    std::fprintf(stderr, "usage: bench_sa1 [master cycles per sync, default 64]\n");
    return 2;
  }
  std::printf("bench_sa1: sync every %llu master cycles\n", static_cast<unsigned long long>(step));
  const double busySeconds = 2.0, heldSeconds = 20.0;
  report("busy loop", busySeconds, run(true, busySeconds, step));
  report("held in reset", heldSeconds, run(false, heldSeconds, step));
  return 0;
}
