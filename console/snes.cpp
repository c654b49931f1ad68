/*
 * Builds, resets and frees the machine record, and keeps its beam position and master clock moving
 * together. Both ways of moving time, syncing to a target and advancing by a count, go through one
 * beam walker, which steps from event to event and triggers HDMA, the joypad read and IRQs on the
 * way. The walker updates the beam but not masterClock, so its callers add the clocks it returns.
 * The prediction functions apply the same timer rules without changing the record. Sound runs
 * separately, on the budget held in apuCatchupCycles.
 */
#include "console/snes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/joypad.h"
#include "console/ppu/ppu.h"

Snes* g_snes = nullptr;
CpuRegs* g_snes_cpu = nullptr;

// While non-zero, a sync leaves the beam and masterClock alone and returns this value;
// snes_advance_master_cycles does not consult it.
int g_snes_beam_hold = 0;

namespace {

uint64_t s_catchup_calls = 0;
uint64_t s_catchup_cycles_total = 0;
uint32_t s_saveload_version = 7;

constexpr uint32_t kWorkRamSize = 0x20000;
// The audio catch-up never runs more than this many cycles per call; older debt is dropped.
constexpr double kCatchupCycleLimit = 10000.0;
// With H-IRQ enabled, hTimer values above this give no IRQ point.
constexpr uint16_t kLastHTimer = 340;

bool irq_enabled(const Snes* s) { return s->hIrqEnabled || s->vIrqEnabled; }

// IRQ clock on a line whose vTimer matches (or on every line with H-IRQ only); false when the
// timers give no point.
bool irq_point(const Snes* s, uint32_t* clock) {
  if (s->hIrqEnabled) {
    // The largest accepted timer gives clock 340 * 4 = 1360, so the position just after an IRQ
    // point still lies on the same 1364-clock line.
    if (s->hTimer > kLastHTimer) return false;
    *clock = uint32_t(s->hTimer) * 4;
    return true;
  }
  *clock = 0;
  return true;
}

// Moves the beam by up to n clocks, stopping at an IRQ point; returns the clocks moved.
uint32_t beam_advance(Snes* s, uint32_t n) {
  if (n == 0) {
    // A zero advance still refreshes inVblank from the current line.
    s->inVblank = s->vPos > kSnesLastVisibleLine;
    return 0;
  }
  uint32_t h = s->hPos;
  uint32_t v = s->vPos;
  uint32_t remaining = n;
  uint32_t consumed = 0;
  while (remaining > 0) {
    const bool visible = v <= kSnesLastVisibleLine;
    uint32_t step = kSnesClocksPerLine - h;
    // Each step ends at the nearest event: the HDMA point on a visible line, otherwise the line
    // end. The joypad line lies past the visible ones, so the first branch never hides its start.
    if (h < kSnesHdmaPos && visible) {
      step = kSnesHdmaPos - h;
    } else if (s->autoJoyEnabled && v == kSnesAutoJoyLine && h == 0) {
      s->autoJoyTimer = kSnesAutoJoyClocks;
      joypad_auto_read(s);
    }
    // A clipped step stops short of the event; a later call continues from there, and the event
    // runs only when the beam lands exactly on it.
    if (step > remaining) step = remaining;

    if (s->autoJoyTimer) s->autoJoyTimer = s->autoJoyTimer > step ? uint16_t(s->autoJoyTimer - step) : 0;

    uint32_t d;
    // With V-IRQ enabled the line must match vTimer; with H-IRQ alone every line qualifies.
    if (irq_enabled(s) && (!s->vIrqEnabled || v == s->vTimer) && irq_point(s, &d)) {
      if (d < h) {
        if (!s->irqFiredThisFrame) {
          const uint32_t key = (v << 16) | d;
          // Several steps can follow the same passed point on one line; comparing with the last
          // recorded line and clock counts it once.
          if (key != s->irqPassedKey) {
            s->irqPassedKey = key;
            s->irqPassedCount++;
            s->irqPassedLine = uint16_t(v);
            s->irqPassedLate = uint16_t(h - d);
          }
        }
      } else if (d < h + step) {
        s->irqFireCount++;
        s->inIrq = 1;
        s->irqFiredThisFrame = 1;
        // The beam rests one clock past the point, so the next call does not fire it again. With
        // hTimer 100 the point is 400: from h = 390 and n = 50, hPos becomes 401 and 11 clocks are
        // returned.
        s->hPos = uint16_t(d + 1);
        s->vPos = uint16_t(v);
        s->inVblank = s->vPos > kSnesLastVisibleLine;
        return consumed + (d - h + 1);
      }
    }

    h += step;
    remaining -= step;
    consumed += step;
    // Tested after the move, so an IRQ point earlier on the line returns first and the transfer
    // runs in the call that reaches clock 1024.
    if (!s->hdmaBeamDisabled && h == kSnesHdmaPos && visible) dma_doHdma(s->dma);
    if (h == kSnesClocksPerLine) {
      h = 0;
      v++;
      if (v == kSnesLinesPerFrame) {
        v = 0;
        if (!s->hdmaBeamDisabled) dma_initHdma(s->dma);
        // Must be judged before the fired flag is cleared for the new frame.
        if (irq_enabled(s) && !s->irqFiredThisFrame) {
          s->irqMissedFrames++;
          s->irqMissedVTimer = s->vTimer;
        }
        s->irqFiredThisFrame = 0;
      }
    }
  }
  s->hPos = uint16_t(h);
  s->vPos = uint16_t(v);
  s->inVblank = s->vPos > kSnesLastVisibleLine;
  return consumed;
}

}  // namespace

CpuRegs* cpu_init() { return static_cast<CpuRegs*>(std::calloc(1, sizeof(CpuRegs))); }

void cpu_free(CpuRegs* cpu) { std::free(cpu); }

void cpu_reset(CpuRegs* cpu) {
  if (!cpu) return;
  cpu->a = cpu->x = cpu->y = 0;
  cpu->sp = 0x0100;
  cpu->pc = cpu->dp = 0;
  cpu->k = cpu->db = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 0;
  // Starts in emulation mode with 8-bit registers and interrupts disabled.
  cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
}

uint8_t cpu_getFlags(const CpuRegs* cpu) {
  if (!cpu) return 0;
  // Any non-zero field counts as set: c, xf and mf alone give 0x31. The emulation flag has no bit
  // here.
  return uint8_t((cpu->c ? 0x01 : 0) | (cpu->z ? 0x02 : 0) | (cpu->i ? 0x04 : 0) | (cpu->d ? 0x08 : 0) |
                 (cpu->xf ? 0x10 : 0) | (cpu->mf ? 0x20 : 0) | (cpu->v ? 0x40 : 0) | (cpu->n ? 0x80 : 0));
}

void cpu_setFlags(CpuRegs* cpu, uint8_t p) {
  if (!cpu) return;
  cpu->c = p & 0x01 ? 1 : 0;
  cpu->z = p & 0x02 ? 1 : 0;
  cpu->i = p & 0x04 ? 1 : 0;
  cpu->d = p & 0x08 ? 1 : 0;
  cpu->xf = p & 0x10 ? 1 : 0;
  cpu->mf = p & 0x20 ? 1 : 0;
  cpu->v = p & 0x40 ? 1 : 0;
  cpu->n = p & 0x80 ? 1 : 0;
  // Emulation mode overrides the byte just unpacked: the stack stays in page 1 and both widths
  // stay 8-bit.
  if (cpu->e) {
    cpu->sp = uint16_t((cpu->sp & 0xFF) | 0x100);
    cpu->xf = 1;
    cpu->mf = 1;
  }
  // Narrow index registers lose their high bytes for good; widening them later does not restore
  // them.
  if (cpu->e || cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

Snes* snes_init(uint8_t* ram) {
  Snes* s = static_cast<Snes*>(std::calloc(1, sizeof(Snes)));
  if (!s) return nullptr;
  // The RAM is borrowed; snes_free does not release it.
  s->ram = ram;
  s->cpu = cpu_init();
  s->apu = apu_init();
  s->dma = dma_init(s);
  s->ppu = ppu_init();
  s->cart = cart_init(s);
  s->padWord[0] = 0;
  s->padWord[1] = 0;
  return s;
}

void snes_free(Snes* snes) {
  if (!snes) return;
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  std::free(snes);
}

void snes_reset(Snes* snes, bool hard) {
  if (!snes) return;
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  // Only a hard reset clears work RAM; masterClock is not assigned here in either case.
  if (hard && snes->ram) std::memset(snes->ram, 0, kWorkRamSize);

  snes->hPos = 0;
  snes->vPos = 0;
  snes->inVblank = 0;
  snes->hIrqEnabled = 0;
  snes->vIrqEnabled = 0;
  snes->nmiEnabled = 0;
  // 0x1FF (511) is beyond the last usable hTimer and the last line, so neither timer matches until
  // it is written.
  snes->hTimer = 0x1FF;
  snes->vTimer = 0x1FF;
  snes->inNmi = 0;
  snes->inIrq = 0;
  snes->apuCatchupCycles = 0;
  snes->wramPortAddress = 0;
  snes->autoJoyEnabled = 0;
  snes->autoJoyTimer = 0;
  snes->joyStrobe = 0;
  snes->joyReadCount[0] = snes->joyReadCount[1] = 0;
  snes->joyLatched[0] = snes->joyLatched[1] = 0;
  snes->ppuLatch = 0;
  // The results agree with the operands: 0xFF * 0xFF = 0xFE01, and 0xFFFF / 0xFF = 0x0101.
  snes->multiplyA = 0xFF;
  snes->multiplyResult = 0xFE01;
  snes->divideA = 0xFFFF;
  snes->divideResult = 0x0101;
  joypad_reset_state();
}

uint32_t snes_sync_master_clock_slow(Snes* snes, uint64_t target) {
  if (g_snes_beam_hold) return uint32_t(g_snes_beam_hold);
  if (!snes) return 0;
  if (target <= snes->masterClock) {
    // A target in the past only rewinds the counter; the beam stays where it is.
    snes->masterClock = target;
    return 0;
  }
  uint64_t left = target - snes->masterClock;
  for (;;) {
    const uint32_t chunk = left > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(left);
    const uint32_t moved = beam_advance(snes, chunk);
    snes->masterClock += moved;
    left -= moved;
    // A short move means an IRQ point stopped the beam, leaving masterClock before the target; the
    // caller must sync again to go on.
    if (moved < chunk || left == 0) return moved;
  }
}

uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks) {
  if (!snes) return 0;
  const uint32_t moved = beam_advance(snes, clocks);
  snes->masterClock += moved;
  return moved;
}

void snes_beam_hold(int hold) { g_snes_beam_hold = hold; }

void snes_set_hdma_beam_enabled(Snes* snes, bool enabled) {
  // Stored inverted, so a freshly zeroed record has beam HDMA enabled.
  if (snes) snes->hdmaBeamDisabled = enabled ? 0 : 1;
}

uint32_t snes_master_clocks_until_line(const Snes* snes, int line) {
  if (!snes || line < 0 || line >= int(kSnesLinesPerFrame)) return 0;
  if (snes->vPos == line && snes->hPos == 0) return 0;
  int lines = (line - int(snes->vPos)) % int(kSnesLinesPerFrame);
  if (lines <= 0) lines += kSnesLinesPerFrame;
  return uint32_t(lines) * kSnesClocksPerLine - snes->hPos;
}

uint32_t snes_master_clocks_until_irq(const Snes* snes) {
  // Zero here means no prediction, including while an IRQ is still pending.
  if (!snes || snes->inIrq || !irq_enabled(snes)) return 0;
  uint32_t p;
  if (!irq_point(snes, &p)) return 0;
  const int64_t h = snes->hPos;
  int64_t clocks;
  if (!snes->vIrqEnabled) {
    clocks = h < p ? int64_t(p) - h : int64_t(p) - h + kSnesClocksPerLine;
  } else {
    // Such a line never comes, so the IRQ can never fire.
    if (snes->vTimer >= kSnesLinesPerFrame) return 0;
    if (snes->vPos != snes->vTimer) {
      int64_t lines = (int64_t(snes->vTimer) - snes->vPos) % int64_t(kSnesLinesPerFrame);
      if (lines < 0) lines += kSnesLinesPerFrame;
      clocks = lines * kSnesClocksPerLine + p - h;
    } else {
      clocks = h < p ? int64_t(p) - h : int64_t(p) - h + kSnesClocksPerFrame;
    }
  }
  if (clocks > int64_t(0xFFFFFFFF)) return 0xFFFFFFFFu;
  return clocks < 0 ? 0 : uint32_t(clocks);
}

bool snes_next_irq_master(const Snes* snes, uint64_t now, uint64_t* out) {
  // Unlike snes_master_clocks_until_irq, this ignores a pending inIrq.
  if (!snes || !irq_enabled(snes)) return false;
  uint32_t d;
  if (!irq_point(snes, &d)) return false;
  // Beam position at `now` (never before the machine clock).
  const uint64_t start = now > snes->masterClock ? now : snes->masterClock;
  const uint64_t ahead = start - snes->masterClock;
  // The beam repeats every frame, so only the remainder of the distance matters for its position;
  // t keeps the full time.
  uint64_t pos = uint64_t(snes->vPos) * kSnesClocksPerLine + snes->hPos + ahead % kSnesClocksPerFrame;
  pos %= kSnesClocksPerFrame;
  uint32_t v = uint32_t(pos / kSnesClocksPerLine);
  uint32_t h = uint32_t(pos % kSnesClocksPerLine);
  uint64_t t = start;
  // One line more than a frame: a point just passed on the matching line recurs a frame
  // later, as snes_master_clocks_until_irq reports it, and must not read as "no IRQ".
  for (uint32_t scanned = 0; scanned <= kSnesLinesPerFrame; scanned++) {
    // Only the first line scanned starts part-way; later ones start at 0, so their point is always
    // ahead.
    if ((!snes->vIrqEnabled || v == snes->vTimer) && d >= h) {
      if (out) *out = t + (d - h);
      return true;
    }
    t += kSnesClocksPerLine - h;
    h = 0;
    v = (v + 1) % kSnesLinesPerFrame;
  }
  return false;
}

double snes_catchupApu(Snes* snes) {
  if (!snes) return 0.0;
  double& budget = snes->apuCatchupCycles;
  uint32_t run = 0;
  if (budget > kCatchupCycleLimit) {
    // Debt above the limit is lost: 12000.5 runs 10000 and leaves 0, while 3.7 runs 3 and carries
    // 0.7 to the next call.
    budget = kCatchupCycleLimit;
    run = uint32_t(kCatchupCycleLimit);
  } else if (budget >= 1.0) {
    run = uint32_t(budget);  // truncation is the floor for a positive budget
  }
  // The producer mark covers just this run and is set back to 0 right after it.
  audio_trace_set_producer(1);
  apu_run(snes->apu, run);
  audio_trace_set_producer(0);
  budget -= run;
  if (budget < 0) budget = 0;
  s_catchup_calls++;
  s_catchup_cycles_total += run;
  return budget;
}

void snes_catchup_stats(uint64_t* calls, uint64_t* cycles) {
  if (calls) *calls = s_catchup_calls;
  if (cycles) *cycles = s_catchup_cycles_total;
}

// Zero selects the default layout, 7.
void snes_saveload_set_version(uint32_t version) { s_saveload_version = version ? version : 7; }

uint32_t snes_saveload_get_version() { return s_saveload_version; }
