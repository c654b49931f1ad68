// The audio unit: see apu.h.
#include "console/apu/apu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "host/base/saveload_stream.h"

const uint8_t bootRom[64] = {
    0xCD, 0xEF, 0xBD, 0xE8, 0x00, 0xC6, 0x1D, 0xD0,  // FFC0
    0xFC, 0x8F, 0xAA, 0xF4, 0x8F, 0xBB, 0xF5, 0x78,  // FFC8
    0xCC, 0xF4, 0xD0, 0xFB, 0x2F, 0x19, 0xEB, 0xF4,  // FFD0
    0xD0, 0xFC, 0x7E, 0xF4, 0xD0, 0x0B, 0xE4, 0xF5,  // FFD8
    0xCB, 0xF4, 0xD7, 0x00, 0xFC, 0xD0, 0xF3, 0xAB,  // FFE0
    0x01, 0x10, 0xEF, 0x7E, 0xF4, 0x10, 0xEB, 0xBA,  // FFE8
    0xF6, 0xDA, 0x00, 0xBA, 0xF4, 0xC4, 0xF4, 0xDD,  // FFF0
    0x5D, 0xD0, 0xDB, 0x1F, 0x00, 0x00, 0xC0, 0xFF,  // FFF8
};

namespace {

constexpr uint32_t kQueueMask = kApuPortQueueSize - 1;
// Longest stretch one batched window of instructions covers (a run goes on in further windows).
constexpr uint64_t kMaxWindow = uint64_t(1) << 30;
constexpr uint32_t kUnitTailSize = kApuSaveUnitSize - 0x10000;  // the registers after audio RAM

void reset_queue(Apu* apu) {
  apu->queueRead = apu->queueWrite = 0;
  apu->baseValid = 0;
  apu->baseGuestStamp = apu->baseApuCycle = 0;
  apu->lastGuestStamp = apu->lastDue = 0;
}

bool queue_empty(const Apu* apu) { return apu->queueWrite == apu->queueRead; }

const ApuPortWrite& oldest(const Apu* apu) { return apu->portQueue[apu->queueRead & kQueueMask]; }

void store_port(Apu* apu, uint8_t port, uint8_t value) {
  apu->inPorts[port & 3] = value;
  audio_trace_on_cpu_port_apply(port & 3, value);
}

// Timer stage one: every `period` ticks the divider steps while enabled; a match with the
// target steps the 4-bit counter.
void tick_timer(ApuTimer& t, uint8_t reload) {
  if (t.countdown) {
    t.countdown--;
    return;
  }
  t.countdown = reload;
  if (!t.enabled) return;
  t.divider++;
  if (t.divider == t.target) {
    t.divider = 0;
    t.counter = (t.counter + 1) & 0x0F;
  }
}

// The same as n calls of tick_timer: the countdown runs out after countdown + 1 ticks, then
// every reload + 1; each run-out steps the divider when the timer is enabled.
void advance_timer(ApuTimer& t, uint8_t reload, uint64_t n) {
  if (n <= t.countdown) {
    t.countdown = static_cast<uint8_t>(t.countdown - n);
    return;
  }
  n -= uint64_t(t.countdown) + 1;
  const uint64_t period = uint64_t(reload) + 1;
  const uint64_t steps = 1 + n / period;
  t.countdown = static_cast<uint8_t>(reload - n % period);
  if (!t.enabled) return;
  // The divider is a byte compared after each increment: the first match comes after
  // 1-256 steps, later ones every target steps (256 for target 0).
  const uint64_t first = ((t.target - t.divider - 1) & 0xFF) + 1;
  if (steps < first) {
    t.divider = static_cast<uint8_t>(t.divider + steps);
    return;
  }
  const uint64_t every = t.target ? t.target : 256;
  const uint64_t after = steps - first;
  t.counter = static_cast<uint8_t>((t.counter + 1 + after / every) & 0x0F);
  t.divider = static_cast<uint8_t>(after % every);
}

// Brings lazily stepped timers (inside apu_run) up to the instruction starting at `now`: the
// timer steps of every tick before it have happened.
void catch_up_timers(Apu* apu, uint64_t now) {
  const uint64_t n = now - apu->timerClock;
  if (n == 0) return;
  advance_timer(apu->timer[0], 127, n);
  advance_timer(apu->timer[1], 127, n);
  advance_timer(apu->timer[2], 15, n);
  apu->timerClock = now;
}

void apply_due_writes(Apu* apu) {
  while (!queue_empty(apu) && apu->cycles >= oldest(apu).due) {
    const ApuPortWrite& w = oldest(apu);
    store_port(apu, w.port, w.value);
    apu->queueRead++;
  }
}

void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint64_t get64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

Apu* apu_init() {
  Apu* apu = static_cast<Apu*>(std::calloc(1, sizeof(Apu)));
  if (!apu) return nullptr;
  apu->spc = spc_init(apu);
  apu->dsp = dsp_init(apu->ram);
  if (!apu->spc || !apu->dsp) {
    apu_free(apu);
    return nullptr;
  }
  reset_queue(apu);
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  spc_free(apu->spc);
  dsp_free(apu->dsp);
  std::free(apu);
}

void apu_reset(Apu* apu) {
  if (!apu) return;
  apu->romMapped = 1;
  spc_reset(apu->spc);  // reads its PC from the boot ROM's vector
  dsp_reset(apu->dsp);
  std::memset(apu->ram, 0, sizeof apu->ram);
  apu->dspAdr = 0;
  apu->extraRegs[0] = apu->extraRegs[1] = 0;
  apu->ticks = 0;
  std::memset(apu->inPorts, 0, 4);
  std::memset(apu->outPorts, 0, 4);
  std::memset(apu->timer, 0, sizeof apu->timer);
  apu->opcodeCountdown = 7;
  apu->timersDeferred = 0;
  apu->timerClock = 0;
  apu->cycles = 0;
  reset_queue(apu);
}

void apu_saveload(Apu* apu, SaveLoadStream* s) {
  if (!apu || !s) return;
  saveload_transfer(s, apu->ram, sizeof apu->ram);
  // The registers as one little-endian block; the same bytes come back when saving.
  uint8_t tail[kUnitTailSize] = {};
  tail[0] = apu->romMapped;
  tail[1] = apu->dspAdr;
  put32(tail + 4, apu->ticks);
  std::memcpy(tail + 8, apu->inPorts, 4);
  std::memcpy(tail + 12, apu->extraRegs, 2);
  std::memcpy(tail + 14, apu->outPorts, 4);
  for (int t = 0; t < 3; t++) {
    uint8_t* p = tail + 18 + 5 * t;
    const ApuTimer& tm = apu->timer[t];
    p[0] = tm.countdown;
    p[1] = tm.divider;
    p[2] = tm.target;
    p[3] = tm.counter;
    p[4] = tm.enabled;
  }
  tail[33] = apu->opcodeCountdown;
  saveload_transfer(s, tail, sizeof tail);
  apu->romMapped = tail[0];
  apu->dspAdr = tail[1];
  apu->ticks = get32(tail + 4);
  std::memcpy(apu->inPorts, tail + 8, 4);
  std::memcpy(apu->extraRegs, tail + 12, 2);
  std::memcpy(apu->outPorts, tail + 14, 4);
  for (int t = 0; t < 3; t++) {
    const uint8_t* p = tail + 18 + 5 * t;
    apu->timer[t] = ApuTimer{p[0], p[1], p[2], p[3], p[4]};
  }
  apu->opcodeCountdown = tail[33];
  dsp_saveload(apu->dsp, s);
  spc_saveload(apu->spc, s);
}

void apu_cycle(Apu* apu) {
  if (!apu) return;
  apply_due_writes(apu);
  // An instruction takes effect in full on the first tick of its cycle window.
  if (apu->opcodeCountdown == 0) apu->opcodeCountdown = static_cast<uint8_t>(spc_runOpcode(apu->spc));
  apu->opcodeCountdown--;
  if ((apu->ticks & 31) == 0) dsp_cycle(apu->dsp);
  tick_timer(apu->timer[0], 127);
  tick_timer(apu->timer[1], 127);
  tick_timer(apu->timer[2], 15);
  apu->cycles++;
  apu->ticks++;
}

// Between two instructions nothing the SPC700 can see happens but S-DSP samples, timer steps and
// queued port writes falling due, so the unit moves from one instruction (or due write) to the
// next in one step. The order inside a tick stays that of apu_cycle: due writes, the
// instruction, the S-DSP sample, the timers. The timers are only seen through their registers,
// so they step lazily (see catch_up_timers) and windows need not stop for them.
void apu_run(Apu* apu, uint64_t n) {
  if (!apu || n == 0) return;
  const bool hold = n > 64;  // two S-DSP frames or more: one wall-clock reading for the run
  if (hold) audio_trace_hold_clock(1);
  apu->timerClock = apu->cycles;
  apu->timersDeferred = 1;
  Spc* const spc = apu->spc;
  Dsp* const dsp = apu->dsp;
  do {
    if (!queue_empty(apu)) apply_due_writes(apu);
    // Ticks before the next instruction, and how far instructions may go: up to the next due
    // write and the end of the run.
    const uint64_t busy = apu->opcodeCountdown;
    uint64_t bound = n;
    if (!queue_empty(apu)) bound = std::min(bound, oldest(apu).due - apu->cycles);
    uint64_t span;
    if (busy < bound && !spc->stopped) {
      // Instructions run back to back while each starts before the bound: nothing an
      // instruction can see changes in between but the S-DSP frames, which the loop runs after
      // the instruction executing on their tick (and first those of the instruction in flight).
      bound = std::min<uint64_t>(bound, kMaxWindow);
      const uint32_t elapsed = spc_runUntil(spc, static_cast<uint32_t>(busy), static_cast<uint32_t>(bound - 1),
                                            (32 - (apu->ticks & 31)) & 31, static_cast<uint32_t>(bound));
      span = std::min<uint64_t>(elapsed, bound);
      // The last instruction may run past the span: the rest of its ticks come next.
      apu->opcodeCountdown = static_cast<uint8_t>(elapsed - span);
    } else {
      if (busy == 0) {
        // A stopped SPC700 takes one tick per call and does nothing else: its countdown stays 0.
        spc_runOpcode(spc);
        span = bound;
      } else {
        span = std::min(bound, busy);
        apu->opcodeCountdown = static_cast<uint8_t>(busy - span);
      }
      // S-DSP samples fall on the ticks whose counter has its low 5 bits clear.
      for (uint64_t at = (32 - (apu->ticks & 31)) & 31; at < span; at += 32) dsp_cycle(dsp);
    }
    apu->cycles += span;
    apu->ticks += static_cast<uint32_t>(span);
    n -= span;
  } while (n);
  catch_up_timers(apu, apu->cycles);
  apu->timersDeferred = 0;
  if (hold) audio_trace_hold_clock(0);
}

namespace {

inline uint8_t read_bus(Apu* apu, uint16_t adr) {
  switch (adr) {
    case 0xF0: case 0xF1: case 0xFA: case 0xFB: case 0xFC:
      return 0;
    case 0xF2:
      return apu->dspAdr;
    case 0xF3:
      return dsp_read(apu->dsp, apu->dspAdr & 0x7F);
    case 0xF4: case 0xF5: case 0xF6: case 0xF7: {
      const uint8_t v = apu->inPorts[adr - 0xF4];
      audio_trace_on_spc_port_read(adr - 0xF4, v);
      return v;
    }
    case 0xF8: case 0xF9:
      return apu->extraRegs[adr - 0xF8];
    case 0xFD: case 0xFE: case 0xFF: {
      ApuTimer& t = apu->timer[adr - 0xFD];
      const uint8_t v = t.counter;
      t.counter = 0;
      return v;
    }
    default:
      if (adr >= 0xFFC0 && apu->romMapped) return bootRom[adr - 0xFFC0];
      return apu->ram[adr];
  }
}

}  // namespace

uint8_t apu_cpuRead(Apu* apu, uint16_t adr) { return apu ? read_bus(apu, adr) : 0; }

uint8_t apu_ioRead(Apu* apu, uint16_t adr, uint64_t now) {
  if (adr >= 0xFD && apu->timersDeferred) catch_up_timers(apu, now);
  return read_bus(apu, adr);
}

void apu_ioWrite(Apu* apu, uint16_t adr, uint8_t val, uint64_t now) {
  // $F1 switches timers on and off, $FA-$FC set their targets.
  if ((adr == 0xF1 || (adr >= 0xFA && adr <= 0xFC)) && apu->timersDeferred) catch_up_timers(apu, now);
  apu_cpuWrite(apu, adr, val);
}

void DorvakCoreApuWrite(Apu* apu, uint16_t adr, uint8_t val) {
  if (!apu) return;
  switch (adr) {
    case 0xF1:
      for (int t = 0; t < 3; t++) {
        const uint8_t on = (val >> t) & 1;
        if (!apu->timer[t].enabled && on) {
          apu->timer[t].divider = 0;
          apu->timer[t].counter = 0;
        }
        apu->timer[t].enabled = on;
      }
      if (val & 0x10) apu->inPorts[0] = apu->inPorts[1] = 0;
      if (val & 0x20) apu->inPorts[2] = apu->inPorts[3] = 0;
      apu->romMapped = (val >> 7) & 1;
      break;
    case 0xF2:
      apu->dspAdr = val;
      break;
    case 0xF3:
      if (apu->dspAdr < 0x80) dsp_write(apu->dsp, apu->dspAdr, val);
      break;
    case 0xF4: case 0xF5: case 0xF6: case 0xF7:
      apu->outPorts[adr - 0xF4] = val;
      audio_trace_on_spc_port_write(adr - 0xF4, val);
      break;
    case 0xF8: case 0xF9:
      apu->extraRegs[adr - 0xF8] = val;
      break;
    case 0xFA: case 0xFB: case 0xFC:
      apu->timer[adr - 0xFA].target = val;
      break;
    default:
      break;
  }
  // Every write also lands in audio RAM, including the RAM under the boot ROM.
  apu->ram[adr] = val;
}

int apu_schedulePortWrite(Apu* apu, uint8_t port, uint8_t value, uint64_t stamp) {
  if (!apu) return 0;
  if (apu->queueWrite - apu->queueRead > kQueueMask) return 0;
  uint64_t due;
  if (apu->baseValid && stamp >= apu->lastGuestStamp) {
    due = stamp + apu->baseApuCycle - apu->baseGuestStamp;
    if (due < apu->cycles) {  // the APU is already past that time
      apu->baseGuestStamp = stamp;
      apu->baseApuCycle = apu->cycles;
      due = apu->cycles;
    }
  } else {  // no base yet, or the stamp went backwards (a rollback or a new timeline)
    apu->baseValid = 1;
    apu->baseGuestStamp = stamp;
    apu->baseApuCycle = apu->cycles;
    due = apu->cycles;
  }
  due = std::max(due, apu->lastDue);  // due cycles never decrease
  apu->portQueue[apu->queueWrite & kQueueMask] = ApuPortWrite{due, static_cast<uint8_t>(port & 3), value};
  apu->queueWrite++;
  apu->lastGuestStamp = stamp;
  apu->lastDue = due;
  return 1;
}

void apu_writePortNow(Apu* apu, uint8_t port, uint8_t value) {
  if (apu) store_port(apu, port, value);
}

void apu_clearPortQueue(Apu* apu) {
  if (apu) reset_queue(apu);
}

int apu_portQueueDepth(const Apu* apu) { return apu ? static_cast<int>(apu->queueWrite - apu->queueRead) : 0; }

int apu_runUntilPortQueueEmpty(Apu* apu, uint64_t limit) {
  if (!apu) return 1;
  for (uint64_t n = 0; !queue_empty(apu);) {
    if (n >= limit) return 0;
    // The newest write applies at the start of the tick at its due cycle (or the next one).
    const uint64_t last_due = apu->portQueue[(apu->queueWrite - 1) & kQueueMask].due;
    const uint64_t need = std::max(last_due, apu->cycles) - apu->cycles + 1;
    const uint64_t chunk = std::min(need, limit - n);
    apu_run(apu, chunk);
    n += chunk;
  }
  return 1;
}

int apu_runToGuestCycle(Apu* apu, uint64_t stamp, uint64_t limit) {
  if (!apu || !apu->baseValid || stamp < apu->baseGuestStamp) return 1;
  const uint64_t target = std::max(stamp + apu->baseApuCycle - apu->baseGuestStamp, apu->lastDue);
  for (uint64_t n = 0;;) {
    if ((queue_empty(apu) || target < oldest(apu).due) && apu->cycles >= target) return 1;
    if (n >= limit) return 0;
    // Up to the target in one run (the test above cannot pass before it), then a tick at a
    // time while a write due at or before the target waits.
    const uint64_t need = apu->cycles < target ? target - apu->cycles : 1;
    const uint64_t chunk = std::min(need, limit - n);
    apu_run(apu, chunk);
    n += chunk;
  }
}

int apu_anchorGuestClock(Apu* apu, uint64_t stamp) {
  if (!apu || !queue_empty(apu)) return 0;
  if (apu->baseValid && stamp >= apu->baseGuestStamp) return 0;
  apu->baseValid = 1;
  apu->baseGuestStamp = stamp;
  apu->baseApuCycle = apu->cycles;
  // As if a write had been queued here: later stamps map from this pair, never before it.
  apu->lastGuestStamp = stamp;
  apu->lastDue = std::max(apu->lastDue, apu->cycles);
  return 1;
}

int apu_waitForTransferReady(Apu* apu, uint8_t port, uint8_t value, uint64_t limit) {
  if (!apu) return 0;
  for (uint64_t n = 0;; n++) {
    if (apu->inPorts[port & 3] != value) store_port(apu, port, value);
    if (apu->outPorts[0] == 0xAA && apu->outPorts[1] == 0xBB) return 1;
    if (n >= limit) return 0;
    apu_cycle(apu);
  }
}

int apu_finishHleTransfer(Apu* apu, uint16_t entry, uint64_t limit) {
  if (!apu) return 0;
  store_port(apu, 2, static_cast<uint8_t>(entry));
  store_port(apu, 3, static_cast<uint8_t>(entry >> 8));
  store_port(apu, 1, 0);
  store_port(apu, 0, 0xCC);
  for (uint64_t n = 0; apu->outPorts[0] != 0xCC; n++) {
    if (n >= limit) return 0;
    apu_cycle(apu);
  }
  std::memset(apu->inPorts, 0, 4);
  return 1;
}

void apu_port_sched_save(const Apu* apu, uint8_t* buf) {
  if (!apu || !buf) return;
  std::memset(buf, 0, kApuPortSchedSize);
  for (uint32_t i = 0; i < kApuPortQueueSize; i++) {
    uint8_t* e = buf + 16 * i;
    put64(e, apu->portQueue[i].due);
    e[8] = apu->portQueue[i].port;
    e[9] = apu->portQueue[i].value;
  }
  put32(buf + 16384, apu->queueRead);
  put32(buf + 16388, apu->queueWrite);
  put64(buf + 16392, apu->cycles);
  put64(buf + 16400, apu->baseGuestStamp);
  put64(buf + 16408, apu->baseApuCycle);
  put64(buf + 16416, apu->lastGuestStamp);
  put64(buf + 16424, apu->lastDue);
  buf[16432] = apu->baseValid;
}

void apu_port_sched_restore(Apu* apu, const uint8_t* buf) {
  if (!apu || !buf) return;
  for (uint32_t i = 0; i < kApuPortQueueSize; i++) {
    const uint8_t* e = buf + 16 * i;
    apu->portQueue[i] = ApuPortWrite{get64(e), static_cast<uint8_t>(e[8] & 3), e[9]};
  }
  apu->queueRead = get32(buf + 16384);
  apu->queueWrite = get32(buf + 16388);
  // The schedule can come from a snapshot file: a damaged count must not make one tick apply
  // billions of stale writes, so an impossible queue is emptied.
  if (apu->queueWrite - apu->queueRead > kApuPortQueueSize) apu->queueRead = apu->queueWrite;
  apu->cycles = get64(buf + 16392);
  apu->baseGuestStamp = get64(buf + 16400);
  apu->baseApuCycle = get64(buf + 16408);
  apu->lastGuestStamp = get64(buf + 16416);
  apu->lastDue = get64(buf + 16424);
  apu->baseValid = buf[16432] ? 1 : 0;
}
