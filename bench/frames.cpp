// Emulated frames per second of a busy test cartridge run headless through the frame driver:
// the guest never idles, so every slice runs to its deadline in the interpreter bridge.
// Usage: bench_frames [frames, default 3000]
//
// The benchmark stands in for the game module itself: a frame scheduler that follows the game's
// slice protocol, pass-through observing wrappers, empty hooks and an empty dispatch table.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/game_hooks.h"
#include "console/snes.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/dram_refresh.h"
#include "runtime/frame_driver.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/lle_scheduler.h"
#include "runtime/recomp_hw.h"

// ---- The game module's names, as plain pass-throughs ----

void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  DorvakCoreCpuWrite8(state, bank, address, value);
}
void WriteReg(uint16_t address, uint8_t value) { DorvakCoreWriteReg(address, value); }
void WriteRegWord(uint16_t address, uint16_t value) { DorvakCoreWriteRegWord(address, value); }
void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) { DorvakCoreApuWrite(apu, adr, val); }
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { DorvakCoreDspWrite(dsp, adr, val); }
// The game's PCM music mixer (MSU-1 reaches the renderer through the runtime): nothing to add here.
void DorvakMixPcm(int16_t*, int) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
void debug_on_block_enter(uint32_t, uint16_t) {}
void DorvakTimingCrossing(uint32_t, uint64_t, uint64_t, uint64_t) {}

const RecompDispatchEntry g_dispatch_table[] = {{0xFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0}};
const size_t g_dispatch_table_count = 0;
const RecompRamRoutineGuard g_ram_routine_guards[] = {{0xFFFFFFFF, 0, 0}};
const size_t g_ram_routine_guard_count = 1;

namespace {

// Busy main loop: adds a counter to a 256-byte table, calling a subroutine for every byte; the
// NMI handler counts frames in $30.
const uint8_t kProgram[] = {
    0x78,              // 8000 SEI
    0x18,              // 8001 CLC
    0xFB,              // 8002 XCE
    0xC2, 0x30,        // 8003 REP #$30
    0xA2, 0xFF, 0x1F,  // 8005 LDX #$1FFF
    0x9A,              // 8008 TXS
    0xA9, 0x00, 0x00,  // 8009 LDA #$0000
    0x5B,              // 800C TCD
    0xE2, 0x20,        // 800D SEP #$20
    0xA9, 0x80,        // 800F LDA #$80
    0x8D, 0x00, 0x42,  // 8011 STA $4200      NMI on
    0x58,              // 8014 CLI
    0xA2, 0x00, 0x00,  // 8015 LDX #$0000     loop
    0xBD, 0x00, 0x01,  // 8018 LDA $0100,X    inner
    0x18,              // 801B CLC
    0x65, 0x20,        // 801C ADC $20
    0x9D, 0x00, 0x01,  // 801E STA $0100,X
    0x20, 0x40, 0x80,  // 8021 JSR $8040
    0xE8,              // 8024 INX
    0xE0, 0x00, 0x01,  // 8025 CPX #$0100
    0xD0, 0xEE,        // 8028 BNE inner
    0xE6, 0x20,        // 802A INC $20
    0x80, 0xE7,        // 802C BRA loop
};
const uint8_t kSubroutine[] = {
    0xC2, 0x20,        // 8040 REP #$20
    0xA5, 0x22,        // 8042 LDA $22
    0x69, 0x03, 0x00,  // 8044 ADC #$0003
    0x85, 0x22,        // 8047 STA $22
    0xE2, 0x20,        // 8049 SEP #$20
    0x60,              // 804B RTS
};
const uint8_t kNmi[] = {
    0xC2, 0x20,  // 8050 REP #$20
    0x48,        // 8052 PHA
    0xE6, 0x30,  // 8053 INC $30
    0x68,        // 8055 PLA
    0x40,        // 8056 RTI
};

// A 128 KiB LoROM image with the program in bank $00, its vectors and a valid header.
std::vector<uint8_t> busy_cartridge() {
  std::vector<uint8_t> rom(128 * 1024, 0);
  memcpy(&rom[0x0000], kProgram, sizeof kProgram);
  memcpy(&rom[0x0040], kSubroutine, sizeof kSubroutine);
  memcpy(&rom[0x0050], kNmi, sizeof kNmi);
  uint8_t* h = &rom[0x7FC0];
  memcpy(h, "DORVAK BENCH         ", 21);
  h[21] = 0x20;  // LoROM
  h[23] = 0x07;  // 128 KiB
  h[25] = 0x01;
  auto vec = [&](uint16_t at, uint16_t target) {
    rom[0x7FC0 + (at - 0xFFC0)] = static_cast<uint8_t>(target);
    rom[0x7FC0 + (at - 0xFFC0) + 1] = static_cast<uint8_t>(target >> 8);
  };
  vec(0xFFEA, 0x8050);  // native NMI
  vec(0xFFFC, 0x8000);  // reset
  h[28] = 0xFF, h[29] = 0xFF, h[30] = 0, h[31] = 0;
  uint16_t sum = 0;
  for (uint8_t b : rom) sum = static_cast<uint16_t>(sum + b);
  h[30] = static_cast<uint8_t>(sum), h[31] = static_cast<uint8_t>(sum >> 8);
  h[28] = static_cast<uint8_t>(~sum), h[29] = static_cast<uint8_t>(~sum >> 8);
  return rom;
}

// ---- The frame scheduler ----

uint32_t s_pc = 0;
bool s_started = false;
long s_failures = 0;

void sync_machine() {
  for (int k = 0; k < 8 && g_snes->masterClock < g_cpu.master_cycles; ++k)
    snes_sync_master_clock(g_snes, g_cpu.master_cycles);
}

void push8(uint8_t v) {
  cpu_write8(&g_cpu, 0, g_cpu.S, v);
  g_cpu.S = static_cast<uint16_t>(g_cpu.S - 1);
}

bool deliver(uint16_t vector) {
  push8(static_cast<uint8_t>(s_pc >> 16));
  push8(static_cast<uint8_t>(s_pc >> 8));
  push8(static_cast<uint8_t>(s_pc));
  push8(static_cast<uint8_t>(g_cpu.flag_n << 7 | g_cpu.flag_v << 6 | g_cpu.flag_m << 5 |
                             g_cpu.flag_x << 4 | g_cpu.flag_d << 3 | g_cpu.flag_i << 2 |
                             g_cpu.flag_z << 1 | g_cpu.flag_c));
  g_cpu.flag_i = 1;
  g_cpu.flag_d = 0;
  g_cpu.PB = 0;
  interp_bridge_set_master_deadline(0);
  return interp_bridge_run_interrupt(&g_cpu, cpu_read16(&g_cpu, 0, vector)) != 0;
}

void run_one_frame() {
  if (!s_started) {
    s_started = true;
    s_pc = cpu_read16(&g_cpu, 0, 0xFFFC);
  }
  sync_machine();
  const uint64_t target = g_cpu.master_cycles + snes_master_clocks_until_line(g_snes, 225);
  while (true) {
    sync_machine();
    if (g_snes->inIrq && !g_cpu.flag_i) {
      if (!deliver(0xFFEE)) ++s_failures;
      continue;
    }
    if (g_cpu.master_cycles >= target) break;
    uint64_t deadline = g_cpu.master_cycles + 1364;
    if (target < deadline) deadline = target;
    uint64_t irq_at = 0;
    if (snes_next_irq_master(g_snes, g_cpu.master_cycles, &irq_at) && irq_at + 1 < deadline)
      deadline = irq_at + 1;
    interp_bridge_set_master_deadline(deadline);
    const int r = interp_bridge_run_until_quiescent(&g_cpu, s_pc);
    interp_bridge_set_master_deadline(0);
    if (r == 0) {
      ++s_failures;
      return;
    }
    if (uint32_t resume = interp_bridge_lle_resume_pc()) s_pc = resume;
    const bool idle = interp_bridge_lle_took_wai() | interp_bridge_lle_took_quiescent();
    if (idle && g_cpu.master_cycles < deadline) {
      g_cpu.master_cycles = deadline;
      snes_refresh_exempt();
    }
  }
  sync_machine();
  if (g_snes->nmiEnabled) {
    g_snes->inNmi = 1;
    if (!deliver(0xFFEA)) ++s_failures;
  }
}

const RtlGameInfo kBenchGame = {
    .title = "dorvak-bench",
    .run_one_frame = run_one_frame,
    .save_prefix = "dorvak-bench",
    .min_snapshot_version = 5,
};

}  // namespace

int main(int argc, char** argv) {
  const long frames = argc > 1 ? strtol(argv[1], nullptr, 10) : 3000;
  if (frames <= 0) {
    fprintf(stderr, "usage: bench_frames [frames]\n");
    return 2;
  }
  RtlRegisterGame(&kBenchGame);
  std::vector<uint8_t> image = busy_cartridge();
  if (!SnesInit(image.data(), image.size())) {
    fprintf(stderr, "bench_frames: the cartridge was refused\n");
    return 1;
  }
  RtlRunFrame(0);  // boot frame, not timed
  const uint64_t cycles0 = g_cpu.cycles;
  const auto t0 = std::chrono::steady_clock::now();
  for (long f = 0; f < frames; ++f) RtlRunFrame(0);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint16_t nmis = static_cast<uint16_t>(g_ram[0x30] | g_ram[0x31] << 8);
  printf("frames: %ld in %.3f s\n", frames, secs);
  printf("emulated frames per second: %.1f (%.2fx real time at 60.0988 Hz)\n", frames / secs,
         frames / secs / 60.098811862);
  printf("65816 cycles per frame: %.0f; NMIs counted by the guest: %u; failures: %ld\n",
         static_cast<double>(g_cpu.cycles - cycles0) / static_cast<double>(frames), nmis,
         s_failures);
  return s_failures ? 1 : 0;
}
