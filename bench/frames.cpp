// Emulated frames per second of a busy test cartridge run headless through the frame driver:
// the guest never idles, so every slice runs to its deadline in the interpreter bridge. The same
// guest code also runs on the bare interpreter over a flat memory, and both guest-cycle rates are
// printed with their ratio (how much of the interpreter's speed the frame path keeps). The two are
// measured in alternating slices, so that a load that comes and goes on the machine weighs on both.
// Usage: bench_frames [frames, default 3000] [--draw-audio]
//   --draw-audio: every frame is also drawn through the PPU (a busy BG mode 1 picture with
//   sprites and colour math) while the audio unit plays a sound program with four keyed voices.
//
// The benchmark runs without the game module: the test game's frame scheduler and
// picture drawing, pass-through observing wrappers, empty hooks and an empty dispatch table.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "console/game_hooks.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "testgame/frame_scheduler.h"
#include "testgame/frame_draw.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"
#include "runtime/interp816/interp816.h"
#include "runtime/interp_bridge_hooks.h"
#include "runtime/recomp_hw.h"

// The game's framework entry points come in their pass-through form from the game library.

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

// ---- Drawing and sound for --draw-audio ----

// A busy picture set straight into the PPU: BG mode 1 with three layers of noisy characters,
// 128 sprites, the sub screen with half colour math inside the colour window.
void busy_picture(Ppu* ppu) {
  uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1103515245u + 12345u, static_cast<uint16_t>(seed >> 8); };
  for (int i = 0x2000; i < 0x8000; ++i) ppu->vram[i] = rnd();
  for (int i = 0; i < 0x1800; ++i) ppu->vram[i] = static_cast<uint16_t>((rnd() & 0x5C3F) | ((i & 0x3FF) >= 0x200 ? 0x2000 : 0));
  for (uint16_t& c : ppu->cgram) c = rnd() & 0x7FFF;
  for (int i = 0; i < 128; ++i) {
    ppu->oam[2 * i] = static_cast<uint16_t>(((i * 37) & 0xFF) | ((i * 7) % 224) << 8);
    ppu->oam[2 * i + 1] = rnd();
  }
  ppu->inidisp = 0x0F;
  ppu->bgmode = 0x09;
  ppu->bgsc[0] = 0x01, ppu->bgsc[1] = 0x09, ppu->bgsc[2] = 0x11;
  ppu->bg12nba = 0x42, ppu->bg34nba = 0x06, ppu->obsel = 0x63;
  ppu->tm = 0x17, ppu->ts = 0x02;
  ppu->cgwsel = 0x12, ppu->cgadsub = 0x43, ppu->wobjsel = 0xA0;
  ppu->wh[0] = 40, ppu->wh[1] = 200, ppu->wh[2] = 100, ppu->wh[3] = 240;
}

// Sound program, uploaded to $0200: sets the DSP up for four voices playing a looping BRR square
// wave (directory at $0300, sample at $0310) at four pitches, keys them on, then idles.
std::vector<uint8_t> sound_program() {
  std::vector<uint8_t> p;
  auto dsp = [&](uint8_t reg, uint8_t val) {
    p.insert(p.end(), {0x8F, reg, 0xF2, 0x8F, val, 0xF3});  // MOV $F2,#reg; MOV $F3,#val
  };
  dsp(0x6C, 0x20);  // FLG: echo writes off, not muted
  dsp(0x0C, 0x60), dsp(0x1C, 0x60);  // main volume
  dsp(0x2C, 0x00), dsp(0x3C, 0x00);  // echo volume
  dsp(0x2D, 0x00), dsp(0x3D, 0x00), dsp(0x4D, 0x00);  // no pitch modulation, noise or echo
  dsp(0x5D, 0x03);  // sample directory at $0300
  dsp(0x6D, 0x7F), dsp(0x7D, 0x00);
  const uint16_t pitch[4] = {0x0800, 0x0A00, 0x0C00, 0x1000};
  for (uint8_t v = 0; v < 4; ++v) {
    const uint8_t b = static_cast<uint8_t>(v << 4);
    dsp(b | 0, 0x30), dsp(b | 1, 0x30);
    dsp(b | 2, static_cast<uint8_t>(pitch[v])), dsp(b | 3, static_cast<uint8_t>(pitch[v] >> 8));
    dsp(b | 4, 0x00);                    // source 0
    dsp(b | 5, 0x8F), dsp(b | 6, 0xE0);  // ADSR: fast attack, sustain high
  }
  dsp(0x5C, 0x00);  // KOFF none
  dsp(0x4C, 0x0F);  // KON voices 0-3
  p.insert(p.end(), {0x2F, 0xFE});  // BRA $ (idle)
  p.resize(0x100, 0x00);
  p.insert(p.end(), {0x10, 0x03, 0x10, 0x03});  // $0300: start and loop at $0310
  p.resize(0x110, 0x00);
  // $0310: one BRR block, range 11, filter 0, loop + end: +7 x8 then -8 x8.
  p.insert(p.end(), {0xB3, 0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88});
  return p;
}

// The CPU's side of the boot ROM upload: one block to dest, then the jump to entry.
bool upload_sound(Apu* apu, uint16_t dest, const std::vector<uint8_t>& bytes, uint16_t entry) {
  auto wait_out0 = [&](uint8_t v) {
    for (int i = 0; i < 200000; ++i) {
      if (apu->outPorts[0] == v) return true;
      apu_cycle(apu);
    }
    return false;
  };
  if (!apu_waitForTransferReady(apu, 0, 0, 200000)) return false;
  apu_writePortNow(apu, 2, dest & 0xFF);
  apu_writePortNow(apu, 3, dest >> 8);
  apu_writePortNow(apu, 1, 1);
  apu_writePortNow(apu, 0, 0xCC);
  if (!wait_out0(0xCC)) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    apu_writePortNow(apu, 1, bytes[i]);
    apu_writePortNow(apu, 0, static_cast<uint8_t>(i));
    if (!wait_out0(static_cast<uint8_t>(i))) return false;
  }
  const uint8_t end = static_cast<uint8_t>(bytes.size() + 1);
  apu_writePortNow(apu, 2, entry & 0xFF);
  apu_writePortNow(apu, 3, entry >> 8);
  apu_writePortNow(apu, 1, 0);
  apu_writePortNow(apu, 0, end);
  return wait_out0(end);
}

// ---- The bare interpreter on the same guest code ----

uint8_t* s_flat = nullptr;
uint8_t flat_read(void*, uint32_t a) { return s_flat[a & 0xFFFFFF]; }
void flat_write(void*, uint32_t a, uint8_t v) { s_flat[a & 0xFFFFFF] = v; }

// The bench cartridge's code on the interpreter alone, run in slices between the frame path's so
// that both rates see the same load on a shared machine.
class BareInterpreter {
 public:
  explicit BareInterpreter(const std::vector<uint8_t>& rom) : mem_(1u << 24, 0) {
    s_flat = mem_.data();
    memcpy(&mem_[0x8000], rom.data(), 0x8000);
    cpu_ = interp816_init(nullptr, flat_read, flat_write);
    if (cpu_) interp816_reset(cpu_);
  }
  ~BareInterpreter() { interp816_free(cpu_); }
  BareInterpreter(const BareInterpreter&) = delete;
  BareInterpreter& operator=(const BareInterpreter&) = delete;

  void run(uint64_t instructions) {
    if (!cpu_) return;
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t k = 0; k < instructions; ++k) cycles_ += static_cast<uint64_t>(interp816_runOpcode(cpu_));
    secs_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Guest cycles per second.
  double rate() const { return secs_ > 0 ? static_cast<double>(cycles_) / secs_ : 0.0; }

 private:
  std::vector<uint8_t> mem_;
  Interp816Cpu* cpu_ = nullptr;
  uint64_t cycles_ = 0;
  double secs_ = 0;
};

// The test game's own frame scheduler and picture drawing, which follow the game's protocol.
const RtlGameInfo kBenchGame = {
    .title = "dorvak-bench",
    .run_one_frame = test_frame_scheduler_run_one_frame,
    .save_prefix = "dorvak-bench",
    .min_snapshot_version = 5,
};

}  // namespace

int main(int argc, char** argv) {
  long frames = 3000;
  bool draw_audio = false;
  for (int k = 1; k < argc; ++k) {
    if (strcmp(argv[k], "--draw-audio") == 0) draw_audio = true;
    else frames = strtol(argv[k], nullptr, 10);
  }
  if (frames <= 0) {
    fprintf(stderr, "usage: bench_frames [frames] [--draw-audio]\n");
    return 2;
  }
  RtlRegisterGame(&kBenchGame);
  std::vector<uint8_t> image = busy_cartridge();
  if (!SnesInit(image.data(), image.size())) {
    fprintf(stderr, "bench_frames: the cartridge was refused\n");
    return 1;
  }
  std::vector<uint32_t> pixels(256 * 224);
  if (draw_audio) {
    if (!upload_sound(g_snes->apu, 0x0200, sound_program(), 0x0200)) {
      fprintf(stderr, "bench_frames: the sound program did not upload\n");
      return 1;
    }
    busy_picture(g_ppu);
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 1);
  }
  BareInterpreter bare(image);
  RtlRunFrame(0);  // boot frame, not timed
  const uint64_t cycles0 = g_cpu.cycles;
  double secs = 0;
  int peak = 0;
  // Ten slices of frames, each followed by a slice of the bare interpreter (30 M instructions in
  // all, a few tenths of a second).
  constexpr long kSlices = 10;
  for (long slice = 0; slice < kSlices; ++slice) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long f = frames * slice / kSlices; f < frames * (slice + 1) / kSlices; ++f) {
      RtlRunFrame(0);
      if (draw_audio) {
        test_draw_ppu_frame();
        // The host's side: drain the frame's samples from the output ring.
        int16_t samples[2 * 1024];
        const int got = dsp_getSamples(g_snes->apu->dsp, samples, 1024);
        for (int k = 0; k < 2 * got; ++k) peak = std::max(peak, std::abs(static_cast<int>(samples[k])));
      }
    }
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bare.run(3000000);
  }
  const uint16_t nmis = static_cast<uint16_t>(g_ram[0x30] | g_ram[0x31] << 8);
  const double guest_cycles = static_cast<double>(g_cpu.cycles - cycles0);
  printf("frames: %ld in %.3f s%s\n", frames, secs, draw_audio ? " (drawn through the PPU, with sound)" : "");
  printf("emulated frames per second: %.1f (%.2fx real time at 60.0988 Hz)\n", frames / secs,
         frames / secs / 60.098811862);
  printf("65816 cycles per frame: %.0f; NMIs counted by the guest: %u; failure: %s\n",
         guest_cycles / static_cast<double>(frames), nmis, g_test_sched.failure ? g_test_sched.failure : "none");
  if (draw_audio) {
    uint32_t sum = 0;
    for (uint32_t p : pixels) sum = sum * 31 + p;
    const Dsp* d = g_snes->apu->dsp;
    printf("audio unit: SPC700 PC $%04X; voice envelope levels %u %u %u %u; sample peak %d; picture checksum %08x\n",
           g_snes->apu->spc->PC, d->voice[0].level, d->voice[1].level, d->voice[2].level, d->voice[3].level, peak,
           sum);
  }
  // Work-RAM digest: the same frames must leave the same RAM whatever the bridge's speed work.
  uint64_t digest = 1469598103934665603ull;
  for (uint32_t i = 0; i < kWorkRamSize; ++i) digest = (digest ^ g_ram[i]) * 1099511628211ull;
  printf("work-RAM digest after %ld frames: %016llx; CPU master clock %llu\n", frames,
         static_cast<unsigned long long>(digest), static_cast<unsigned long long>(g_cpu.master_cycles));
  const double frame_rate = guest_cycles / secs;
  const double bare_rate = bare.rate();
  printf("guest cycles per second: frame path %.1f M, bare interpreter %.1f M, ratio %.3f\n", frame_rate / 1e6,
         bare_rate / 1e6, bare_rate > 0 ? frame_rate / bare_rate : 0.0);
  return g_test_sched.failure ? 1 : 0;
}
