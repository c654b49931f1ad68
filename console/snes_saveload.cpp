// The machine's save-state block: the whole console model in one fixed order through one
// stream, in both directions, including the older layouts loading must still accept.
#include <cstring>

#include "console/apu/audio_unit.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/joypad.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "host/base/saveload_stream.h"

namespace {

constexpr size_t kWorkRamSize = 0x20000;
constexpr size_t kTimingSize = 96;
constexpr size_t kOldDmaSize = 216;
constexpr size_t kOldTimingSize = 40;
constexpr uint32_t kPpuBlockLen = 66656;

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint16_t get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The 96-byte timing block is filled from the machine, transferred, then applied: a save applies
// the same values back, and a failed load (the stream moves nothing) changes nothing.
void timing_fill(const Snes* s, uint8_t* b) {
  std::memset(b, 0, kTimingSize);
  put16(b + 0, s->hPos);
  put16(b + 2, s->vPos);
  std::memcpy(b + 8, &s->apuCatchupCycles, 8);
  b[16] = s->hIrqEnabled;
  b[17] = s->vIrqEnabled;
  b[18] = s->nmiEnabled;
  put16(b + 20, s->hTimer);
  put16(b + 22, s->vTimer);
  b[24] = s->inNmi;
  b[25] = s->inIrq;
  put32(b + 28, s->irqFireCount);
  put32(b + 32, s->irqMissedFrames);
  put16(b + 36, s->irqMissedVTimer);
  b[38] = s->irqFiredThisFrame;
  put32(b + 40, s->irqPassedCount);
  put32(b + 44, s->irqPassedKey);
  put16(b + 48, s->irqPassedLine);
  put16(b + 50, s->irqPassedLate);
  put32(b + 52, s->lateVTimerWrites);
  put32(b + 56, s->lateVTimerKey);
  b[80] = s->inVblank;
  b[81] = s->hdmaBeamDisabled;
  b[82] = s->autoJoyEnabled;
  put16(b + 84, s->autoJoyTimer);
  b[86] = s->ppuLatch;
  b[87] = s->multiplyA;
  put16(b + 88, s->multiplyResult);
  put16(b + 90, s->divideA);
  put16(b + 92, s->divideResult);
}

void timing_apply(Snes* s, const uint8_t* b) {
  // A loaded beam position outside the frame would never reach a line edge again.
  s->hPos = static_cast<uint16_t>(get16(b + 0) % kSnesClocksPerLine);
  s->vPos = static_cast<uint16_t>(get16(b + 2) % kSnesLinesPerFrame);
  std::memcpy(&s->apuCatchupCycles, b + 8, 8);
  // Only a finite, non-negative budget is meaningful; anything else would stall the catch-up.
  if (!(s->apuCatchupCycles >= 0.0 && s->apuCatchupCycles <= 1e9)) s->apuCatchupCycles = 0.0;
  s->hIrqEnabled = b[16];
  s->vIrqEnabled = b[17];
  s->nmiEnabled = b[18];
  s->hTimer = static_cast<uint16_t>(get16(b + 20) & 0x1FF);
  s->vTimer = static_cast<uint16_t>(get16(b + 22) & 0x1FF);
  s->inNmi = b[24];
  s->inIrq = b[25];
  s->irqFireCount = get32(b + 28);
  s->irqMissedFrames = get32(b + 32);
  s->irqMissedVTimer = get16(b + 36);
  s->irqFiredThisFrame = b[38];
  s->irqPassedCount = get32(b + 40);
  s->irqPassedKey = get32(b + 44);
  s->irqPassedLine = get16(b + 48);
  s->irqPassedLate = get16(b + 50);
  s->lateVTimerWrites = get32(b + 52);
  s->lateVTimerKey = get32(b + 56);
  s->inVblank = b[80];
  s->hdmaBeamDisabled = b[81];
  s->autoJoyEnabled = b[82];
  s->autoJoyTimer = get16(b + 84);
  s->ppuLatch = b[86];
  s->multiplyA = b[87];
  s->multiplyResult = get16(b + 88);
  s->divideA = get16(b + 90);
  s->divideResult = get16(b + 92);
}

// Only a loading stream can peek, so this never matches while saving.
bool older_dma_layout(SaveLoadStream* st) {
  if (snes_saveload_get_version() > 7 || !st->peek) return false;
  uint8_t probe[8];
  if (!st->peek(st, kOldDmaSize, probe, sizeof probe)) return false;
  return std::memcmp(probe, "PPU0", 4) == 0 && get32(probe + 4) == kPpuBlockLen;
}

// The 216-byte DMA block: channels as today, then debt and busy flag at other offsets. It is
// turned into the current block and read through the DMA unit's own routine.
void load_older_dma(Dma* dma, SaveLoadStream* st) {
  uint8_t old[kOldDmaSize] = {};
  saveload_transfer(st, old, sizeof old);
  uint8_t cur[kDmaSaveSize] = {};
  std::memcpy(cur, old, 208);
  std::memcpy(cur + 210, old + 208, 4);
  cur[214] = old[212] ? 1 : 0;
  SaveLoadMemStream m;
  saveload_mem_init(&m, cur, sizeof cur, false);
  dma_saveload(dma, &m.base);
  if (dma) dma->hdmaPendingInit = 0;
}

void load_older_timing(Snes* s, SaveLoadStream* st) {
  uint8_t old[kOldTimingSize] = {};
  saveload_transfer(st, old, sizeof old);
  uint8_t cur[kTimingSize] = {};
  std::memcpy(cur, old, 16);
  std::memcpy(cur + 16, old + 16, 10);
  cur[80] = old[26] ? 1 : 0;
  cur[82] = old[27] ? 1 : 0;
  std::memcpy(cur + 84, old + 28, 2);
  std::memcpy(cur + 88, old + 32, 8);
  timing_apply(s, cur);
}

}  // namespace

void cpu_saveload(CpuRegs* cpu, SaveLoadStream* st) {
  if (!cpu || !st) return;
  saveload_value(st, cpu->a);
  saveload_value(st, cpu->x);
  saveload_value(st, cpu->y);
  saveload_value(st, cpu->sp);
  saveload_value(st, cpu->pc);
  saveload_value(st, cpu->dp);
  saveload_value(st, cpu->k);
  saveload_value(st, cpu->db);
  saveload_value(st, cpu->c);
  saveload_value(st, cpu->z);
  saveload_value(st, cpu->v);
  saveload_value(st, cpu->n);
  saveload_value(st, cpu->i);
  saveload_value(st, cpu->d);
  saveload_value(st, cpu->xf);
  saveload_value(st, cpu->mf);
  saveload_value(st, cpu->e);
  uint8_t reserved = 0;
  saveload_value(st, reserved);
}

void snes_saveload(Snes* snes, SaveLoadStream* st) {
  if (!snes || !st) return;
  const uint32_t version = snes_saveload_get_version();
  cpu_saveload(snes->cpu, st);
  apu_saveload(snes->apu, st);
  if (older_dma_layout(st)) {
    load_older_dma(snes->dma, st);
    ppu_saveload(snes->ppu, st);
    cart_saveload(snes->cart, st);
    if (version > 5) load_older_timing(snes, st);
  } else {
    dma_saveload(snes->dma, st);
    ppu_saveload(snes->ppu, st);
    cart_saveload(snes->cart, st);
    if (version > 5) {
      uint8_t timing[kTimingSize];
      timing_fill(snes, timing);
      saveload_transfer(st, timing, sizeof timing);
      timing_apply(snes, timing);
    }
  }
  if (snes->ram) {
    saveload_transfer(st, snes->ram, kWorkRamSize);
  } else {
    uint8_t zero[256] = {};
    for (size_t i = 0; i < kWorkRamSize; i += sizeof zero) saveload_transfer(st, zero, sizeof zero);
  }
  saveload_value(st, snes->wramPortAddress);
  snes->wramPortAddress &= 0x1FFFF;
  if (version < 7) {
    snes->joyStrobe = 0;
    snes->joyReadCount[0] = snes->joyReadCount[1] = 0;
    snes->joyLatched[0] = snes->joyLatched[1] = 0;
  } else {
    saveload_value(st, snes->joyStrobe);
    saveload_value(st, snes->joyReadCount[0]);
    saveload_value(st, snes->joyReadCount[1]);
    saveload_value(st, snes->joyLatched[0]);
    saveload_value(st, snes->joyLatched[1]);
    if (snes->joyReadCount[0] > 16) snes->joyReadCount[0] = 16;
    if (snes->joyReadCount[1] > 16) snes->joyReadCount[1] = 16;
    if (version > 7) joypad_saveload(st);
  }
  if (snes->cpu) snes->cpu->e = 0;
}
