// The machine record: ties the console model together and keeps its master clock,
// the beam position and the timing state of the CPU-side I/O registers.
#pragma once

#include <cstdint>

struct Apu;
struct Ppu;
struct Dma;
struct Cart;
struct SaveLoadStream;

// Master clocks per line and lines per frame.
constexpr uint32_t kSnesClocksPerLine = 1364;
constexpr uint32_t kSnesLinesPerFrame = 262;
constexpr uint32_t kSnesClocksPerFrame = kSnesClocksPerLine * kSnesLinesPerFrame;  // 357,368
// Last visible line; every line above it is vertical blank.
constexpr uint16_t kSnesLastVisibleLine = 224;
// Horizontal position at which a visible line performs its HDMA transfer.
constexpr uint16_t kSnesHdmaPos = 1024;
// Line at whose start the automatic joypad read begins, and how long it keeps HVBJOY busy.
constexpr uint16_t kSnesAutoJoyLine = 225;
constexpr uint16_t kSnesAutoJoyClocks = 4224;

// 65816 register holder as saved in snapshots (24 bytes, no padding). It is not the live
// register state of translated code.
struct CpuRegs {
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;
  uint8_t k;   // program bank
  uint8_t db;  // data bank
  uint8_t c;
  uint8_t z;
  uint8_t v;
  uint8_t n;
  uint8_t i;
  uint8_t d;
  uint8_t xf;  // index-width flag
  uint8_t mf;  // accumulator-width flag
  uint8_t e;   // emulation flag
  uint8_t reserved;
};
static_assert(sizeof(CpuRegs) == 24, "CpuRegs is the 24-byte register holder");

struct Snes {
  CpuRegs* cpu;
  Apu* apu;
  Ppu* ppu;
  Dma* dma;
  Cart* cart;
  // Player 1 and 2 button words (12 bits used), written by the frame driver.
  uint16_t padWord[2];
  uint8_t joyStrobe;        // last strobe bit written to $4016
  uint8_t joyReadCount[2];  // serial reads per port, saturating at 16
  uint16_t joyLatched[2];   // pad words latched for ports 1 and 2
  // 1 while frames run whose picture is not presented (turbo, run-ahead speculation).
  uint8_t renderSkip;
  uint32_t wramPortAddress;  // $2180 work-RAM port address, 17 bits
  uint8_t* ram;              // 128 KiB work RAM, owned by the runtime

  // Master clocks elapsed; the beam position always corresponds to it.
  uint64_t masterClock;
  // Everything from here on is the machine's saved timing block.
  uint16_t hPos;  // 0..1363, in master clocks
  uint16_t vPos;  // line 0..261
  double apuCatchupCycles;  // audio-unit cycles owed to the sound processor
  uint8_t hIrqEnabled;      // NMITIMEN bit 4
  uint8_t vIrqEnabled;      // NMITIMEN bit 5
  uint8_t nmiEnabled;       // NMITIMEN bit 7
  uint16_t hTimer;          // 9-bit $4207/$4208
  uint16_t vTimer;          // 9-bit $4209/$420A
  uint8_t inNmi;            // read and cleared through $4210
  uint8_t inIrq;            // read and cleared through $4211
  // Diagnostics; they never change emulation.
  uint32_t irqFireCount;
  uint32_t irqMissedFrames;
  uint16_t irqMissedVTimer;
  uint8_t irqFiredThisFrame;
  uint32_t irqPassedCount;
  uint32_t irqPassedKey;  // line << 16 | IRQ clock
  uint16_t irqPassedLine;
  uint16_t irqPassedLate;
  uint32_t lateVTimerWrites;
  uint32_t lateVTimerKey;  // line << 16 | new vTimer
  uint8_t inVblank;
  uint8_t hdmaBeamDisabled;  // 1: the beam advance performs no HDMA
  uint8_t autoJoyEnabled;    // NMITIMEN bit 0
  uint16_t autoJoyTimer;     // master clocks left of the automatic joypad read
  uint8_t ppuLatch;          // WRIO bit 7 as last written
  uint8_t multiplyA;         // WRMPYA
  uint16_t multiplyResult;   // RDMPY: product, or remainder after a division
  uint16_t divideA;          // WRDIVL/WRDIVH
  uint16_t divideResult;     // RDDIV
};

// Published by the runtime's console initialiser.
extern Snes* g_snes;
extern CpuRegs* g_snes_cpu;

// Register holder.
CpuRegs* cpu_init();
void cpu_free(CpuRegs* cpu);
void cpu_reset(CpuRegs* cpu);
uint8_t cpu_getFlags(const CpuRegs* cpu);
// The register holder's 24-byte piece of the machine block.
void cpu_saveload(CpuRegs* cpu, SaveLoadStream* stream);
void cpu_setFlags(CpuRegs* cpu, uint8_t p);

// Machine lifecycle.
Snes* snes_init(uint8_t* ram);
void snes_free(Snes* snes);
void snes_reset(Snes* snes, bool hard);

// Clock and beam. The sync (snes_sync_master_clock, below) stops at an IRQ point and returns the
// clocks of the last chunk; its slow form walks every event on the way.
uint32_t snes_sync_master_clock_slow(Snes* snes, uint64_t target);
// Set by snes_beam_hold.
extern int g_snes_beam_hold;
uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks);
void snes_beam_hold(int hold);
void snes_set_hdma_beam_enabled(Snes* snes, bool enabled);
uint32_t snes_master_clocks_until_line(const Snes* snes, int line);
uint32_t snes_master_clocks_until_irq(const Snes* snes);
bool snes_next_irq_master(const Snes* snes, uint64_t now, uint64_t* out);

// Runs the audio-unit cycles owed in apuCatchupCycles; returns the remaining budget.
double snes_catchupApu(Snes* snes);
void snes_catchup_stats(uint64_t* calls, uint64_t* cycles);

// Machine save-state block (layout version and the whole-machine transfer).
void snes_saveload_set_version(uint32_t version);
uint32_t snes_saveload_get_version();
void snes_saveload(Snes* snes, SaveLoadStream* stream);

// The CPU moves the clock forward by one instruction at a time; short of the next HDMA point or
// line end, off the IRQ line and not at the automatic joypad read's start, the beam only moves.
inline uint32_t snes_sync_master_clock(Snes* snes, uint64_t target) {
  if (snes && !g_snes_beam_hold && target > snes->masterClock) {
    const uint64_t n = target - snes->masterClock;
    const uint32_t h = snes->hPos;
    const uint32_t v = snes->vPos;
    const uint32_t boundary =
        (h < kSnesHdmaPos && v <= kSnesLastVisibleLine) ? kSnesHdmaPos : kSnesClocksPerLine;
    const bool irq_line = (snes->hIrqEnabled || snes->vIrqEnabled) && (!snes->vIrqEnabled || v == snes->vTimer);
    const bool joy_start = snes->autoJoyEnabled && v == kSnesAutoJoyLine && h == 0;
    if (n < boundary - h && !irq_line && !joy_start) {
      const uint32_t step = static_cast<uint32_t>(n);
      if (snes->autoJoyTimer)
        snes->autoJoyTimer = snes->autoJoyTimer > step ? static_cast<uint16_t>(snes->autoJoyTimer - step) : 0;
      snes->hPos = static_cast<uint16_t>(h + step);
      snes->inVblank = v > kSnesLastVisibleLine;
      snes->masterClock = target;
      return step;
    }
  }
  return snes_sync_master_clock_slow(snes, target);
}

// The last master clock a sync from here could reach by moving the beam alone: short of the next
// HDMA point or line end, off the IRQ line and not at the automatic joypad read's start. The
// machine's own clock when the next sync must walk the events.
inline uint64_t snes_beam_quiet_until(const Snes* snes) {
  const uint32_t h = snes->hPos;
  const uint32_t v = snes->vPos;
  const uint32_t boundary = (h < kSnesHdmaPos && v <= kSnesLastVisibleLine) ? kSnesHdmaPos : kSnesClocksPerLine;
  const bool irq_line = (snes->hIrqEnabled || snes->vIrqEnabled) && (!snes->vIrqEnabled || v == snes->vTimer);
  const bool joy_start = snes->autoJoyEnabled && v == kSnesAutoJoyLine && h == 0;
  if (g_snes_beam_hold || irq_line || joy_start || h >= boundary) return snes->masterClock;
  return snes->masterClock + (boundary - h) - 1;
}
