// The SPC700 bound to the audio unit's bus, its save piece and the instruction trace.
#include "console/apu/spc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/spc_core.h"
#include "host/base/dorvak_log.h"
#include "host/base/saveload_stream.h"

namespace {

struct ApuBus {
  Apu* apu;
  const uint8_t* top;  // what reads of $FFC0-$FFFF see: the boot ROM or the RAM under it
  uint64_t start;      // APU cycle of the window's start
  uint32_t elapsed;    // ticks from there to the start of the executing instruction

  static ApuBus at(Apu* apu, uint64_t start, uint32_t elapsed) {
    ApuBus bus{apu, nullptr, start, elapsed};
    if (apu) bus.mapTop();
    return bus;
  }
  // Only a write to $F1 maps the boot ROM in or out, and those go through write() below.
  void mapTop() { top = apu->romMapped ? bootRom : apu->ram + 0xFFC0; }

  // Audio RAM and the boot ROM's window are read here; the I/O page $F0-$FF goes through the
  // unit's register decoding.
  __attribute__((always_inline)) uint8_t read(uint16_t a) {
    if (static_cast<uint16_t>(a - 0xF0) >= 0x10) {
      if (a < 0xFFC0) return apu->ram[a];
      return top[a - 0xFFC0];
    }
    return readIo(a);
  }
  // One call for the whole I/O page keeps every read site in the run loop small.
  __attribute__((noinline)) uint8_t readIo(uint16_t a) {
    if ((a & 0xFC) == 0xF4) {  // the input ports, polled by every sound driver
      const uint8_t v = apu->inPorts[a & 3];
      audio_trace_on_spc_port_read(a & 3, v);
      return v;
    }
    return apu_ioRead(apu, a, start + elapsed);
  }
  __attribute__((always_inline)) void write(uint16_t a, uint8_t v) {
    if (static_cast<uint16_t>(a - 0xF0) < 0x10) {
      apu_ioWrite(apu, a, v, start + elapsed);
      mapTop();
    } else {
      apu_cpuWrite(apu, a, v);
    }
  }
};

// CORVANE_SPC_TRACE (any value, even "0"): a ring of the last 65,536 instructions, dumped on
// stderr when the processor halts.
constexpr uint32_t kTraceSize = 65536;
uint16_t s_spc_trace_pc[kTraceSize];
uint8_t s_spc_trace_op[kTraceSize];
uint16_t s_spc_trace_head = 0;
uint32_t s_spc_trace_count = 0;
int s_spc_trace_on = -1;

bool trace_on() {
  if (s_spc_trace_on < 0) s_spc_trace_on = std::getenv("CORVANE_SPC_TRACE") ? 1 : 0;
  return s_spc_trace_on == 1;
}

void dump_halt(uint16_t pc, uint8_t op) {
  const char* what = op == 0xEF ? "SLEEP" : op == 0xFF ? "STOP" : "other";
  DorvakLogPrint(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op, what,
                 s_spc_trace_count);
  const uint16_t first = static_cast<uint16_t>(s_spc_trace_head - s_spc_trace_count);
  for (uint32_t i = 0; i < s_spc_trace_count; i++) {
    const uint16_t k = static_cast<uint16_t>(first + i);
    DorvakLogPrint(stderr, "[spc] %04x: %02x\n", s_spc_trace_pc[k], s_spc_trace_op[k]);
  }
  s_spc_trace_count = 0;
}

}  // namespace

Spc* spc_init(Apu* apu) {
  Spc* spc = static_cast<Spc*>(std::calloc(1, sizeof(Spc)));
  if (spc) spc->apu = apu;
  return spc;
}

void spc_free(Spc* spc) { std::free(spc); }

void spc_reset(Spc* spc) {
  if (!spc) return;
  Apu* apu = spc->apu;
  std::memset(spc, 0, sizeof(Spc));
  spc->apu = apu;
  spc->PC = static_cast<uint16_t>(apu_cpuRead(apu, 0xFFFE) | (apu_cpuRead(apu, 0xFFFF) << 8));
}

void spc_saveload(Spc* spc, SaveLoadStream* s) {
  if (!spc || !s) return;
  uint8_t piece[kSpcSaveSize] = {spc->A, spc->X, spc->Y, spc->SP,
                                 static_cast<uint8_t>(spc->PC), static_cast<uint8_t>(spc->PC >> 8),
                                 spc->C, spc->Z, spc->V, spc->N, spc->I, spc->H, spc->P, spc->B,
                                 spc->stopped};
  saveload_transfer(s, piece, sizeof piece);
  spc->A = piece[0];
  spc->X = piece[1];
  spc->Y = piece[2];
  spc->SP = piece[3];
  spc->PC = static_cast<uint16_t>(piece[4] | (piece[5] << 8));
  // Flags are kept as 0 or 1.
  uint8_t* flags[] = {&spc->C, &spc->Z, &spc->V, &spc->N, &spc->I, &spc->H, &spc->P, &spc->B};
  for (int i = 0; i < 8; i++) *flags[i] = piece[6 + i] ? 1 : 0;
  spc->stopped = piece[14] ? 1 : 0;
}

namespace {

// One instruction with the halt trace's bookkeeping.
int run_traced(Spc* spc, ApuBus& bus) {
  spc->cycles = 0;
  if (spc->stopped) return 1;
  const uint16_t pc = spc->PC;
  const uint8_t op = bus.read(pc);
  spc->PC++;
  s_spc_trace_pc[s_spc_trace_head] = pc;
  s_spc_trace_op[s_spc_trace_head] = op;
  s_spc_trace_head++;  // wraps at 65,536
  if (s_spc_trace_count < kTraceSize) s_spc_trace_count++;
  spc->cycles = spc700::cyclesPerOpcode[op];
  SpcCore<ApuBus>(*spc, bus).exec(op);
  if (spc->stopped) dump_halt(pc, op);
  return spc->cycles;
}

}  // namespace

int spc_runOpcode(Spc* spc) {
  if (!spc) return 1;
  ApuBus bus = ApuBus::at(spc->apu, spc->apu ? spc->apu->cycles : 0, 0);
  if (trace_on()) return run_traced(spc, bus);
  return SpcCore<ApuBus>(*spc, bus).step();
}

uint32_t spc_runUntil(Spc* spc, uint32_t busy, uint32_t limit, uint32_t firstFrame, uint32_t frameBound) {
  if (!spc) return busy + 1;
  Apu* const apu = spc->apu;
  Dsp* const dsp = apu ? apu->dsp : nullptr;
  ApuBus bus = ApuBus::at(apu, apu ? apu->cycles : 0, busy);
  // The next frame to run, moved past the bound once none is left.
  uint32_t frame = dsp && firstFrame < frameBound ? firstFrame : UINT32_MAX;
  auto run_frames = [&](uint32_t elapsed) {
    do {
      dsp_cycle(dsp);
      frame += 32;
    } while (frame < elapsed && frame < frameBound);
    if (frame >= frameBound) frame = UINT32_MAX;
  };
  if (frame < busy) run_frames(busy);  // those of the instruction in flight
  if (spc->stopped) {
    spc->cycles = 0;
    return busy + 1;
  }
  if (trace_on()) {
    do {
      bus.elapsed += static_cast<uint32_t>(run_traced(spc, bus));
      if (frame < bus.elapsed) run_frames(bus.elapsed);
    } while (bus.elapsed <= limit && !spc->stopped);
    return bus.elapsed;
  }
  // The registers live in a local copy for the window, so the compiler can keep them in
  // registers across the bus's stores to audio RAM. Nothing the bus calls looks at them.
  Spc regs = *spc;
  SpcCore<ApuBus> core(regs, bus);
  uint32_t elapsed = busy;
  // One compare per instruction: `next` is the first elapsed count at which a frame is due or
  // the window is over (frame <= frameBound <= limit + 1 while one is left).
  uint32_t next = std::min(frame, limit) + 1;
  for (;;) {
    bus.elapsed = elapsed;
    elapsed += static_cast<uint32_t>(core.stepRunning());
    if (elapsed >= next) {
      if (frame < elapsed) run_frames(elapsed);
      if (elapsed > limit) break;
      next = std::min(frame, limit) + 1;
    }
    if (regs.stopped) break;
  }
  *spc = regs;
  return elapsed;
}

void spc_doOpcode(Spc* spc, uint8_t opcode) {
  if (!spc) return;
  ApuBus bus = ApuBus::at(spc->apu, spc->apu ? spc->apu->cycles : 0, 0);
  SpcCore<ApuBus>(*spc, bus).exec(opcode);
}

void spc_adcm(Spc* spc, uint16_t dst, uint16_t src) {
  if (!spc) return;
  ApuBus bus = ApuBus::at(spc->apu, spc->apu ? spc->apu->cycles : 0, 0);
  SpcCore<ApuBus>(*spc, bus).adcm(dst, src);
}

void spc_sbcm(Spc* spc, uint16_t dst, uint16_t src) {
  if (!spc) return;
  ApuBus bus = ApuBus::at(spc->apu, spc->apu ? spc->apu->cycles : 0, 0);
  SpcCore<ApuBus>(*spc, bus).sbcm(dst, src);
}

uint8_t spc_getPsw(const Spc* spc) {
  if (!spc) return 0;
  Spc copy = *spc;
  ApuBus bus = ApuBus::at(nullptr, 0, 0);
  return SpcCore<ApuBus>(copy, bus).psw();
}

void spc_setPsw(Spc* spc, uint8_t psw) {
  if (!spc) return;
  ApuBus bus = ApuBus::at(spc->apu, spc->apu ? spc->apu->cycles : 0, 0);
  SpcCore<ApuBus>(*spc, bus).setPsw(psw);
}
