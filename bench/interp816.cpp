// Emulated 65816 instructions per second on a flat 16 MiB bus, one core.
// Usage: bench_interp816 [millions of instructions, default 200]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/interp816/interp816.h"

namespace {

uint8_t* g_mem;

uint8_t rd(void*, uint32_t a) { return g_mem[a]; }
void wr(void*, uint32_t a, uint8_t v) { g_mem[a] = v; }

// A loop of loads, stores, arithmetic, indexed and indirect modes, width changes, a call and
// branches: roughly the mix of a game's main program.
const uint8_t kProgram[] = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE            native mode
    0xC2, 0x30,        // 8002 REP #$30       16-bit A and index
    0xA9, 0x00, 0x00,  // 8004 LDA #$0000
    0xA2, 0x00, 0x00,  // 8007 LDX #$0000
    0x7D, 0x00, 0x20,  // 800A ADC $2000,X    loop
    0x9D, 0x00, 0x30,  // 800D STA $3000,X
    0xE8,              // 8010 INX
    0xE8,              // 8011 INX
    0xE2, 0x20,        // 8012 SEP #$20
    0xA5, 0x10,        // 8014 LDA $10
    0x69, 0x01,        // 8016 ADC #$01
    0x85, 0x10,        // 8018 STA $10
    0xC2, 0x20,        // 801A REP #$20
    0x20, 0x40, 0x80,  // 801C JSR $8040
    0xE0, 0x00, 0x10,  // 801F CPX #$1000
    0xD0, 0xE6,        // 8022 BNE $800A
    0xA2, 0x00, 0x00,  // 8024 LDX #$0000
    0x80, 0xE1,        // 8027 BRA $800A
};
const uint8_t kSub[] = {
    0x48,        // 8040 PHA
    0xB1, 0x20,  // 8041 LDA ($20),Y
    0x0A,        // 8043 ASL A
    0x68,        // 8044 PLA
    0x60,        // 8045 RTS
};

}  // namespace

int main(int argc, char** argv) {
  long millions = argc > 1 ? strtol(argv[1], nullptr, 10) : 200;
  if (millions <= 0) millions = 200;
  std::unique_ptr<uint8_t[]> mem(new uint8_t[1u << 24]());
  g_mem = mem.get();
  for (size_t k = 0; k < sizeof kProgram; k++) g_mem[0x8000 + k] = kProgram[k];
  for (size_t k = 0; k < sizeof kSub; k++) g_mem[0x8040 + k] = kSub[k];
  g_mem[0xFFFC] = 0x00;
  g_mem[0xFFFD] = 0x80;
  g_mem[0x20] = 0x00;
  g_mem[0x21] = 0x40;

  Interp816Cpu* cpu = interp816_init(nullptr, rd, wr);
  if (!cpu) return 1;
  interp816_reset(cpu);

  const uint64_t n = (uint64_t)millions * 1000000u;
  uint64_t cycles = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (uint64_t k = 0; k < n; k++) cycles += (uint64_t)interp816_runOpcode(cpu);
  auto t1 = std::chrono::steady_clock::now();
  double secs = std::chrono::duration<double>(t1 - t0).count();
  printf("interp816: %llu instructions, %llu cycles in %.3f s: %.1f million instructions/s\n",
         (unsigned long long)n, (unsigned long long)cycles, secs, n / secs / 1e6);
  interp816_free(cpu);
  return 0;
}
