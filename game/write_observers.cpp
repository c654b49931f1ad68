// The framework's five write entry points, defined by the game: each one watches the write for the
// game-event detectors and the diagnostic traces, then hands it to the core unchanged. Nothing else
// in the game module refers to this file, so a program that takes pass-throughs (the benchmarks,
// the test stubs) never pulls it in.
#include <cstdio>
#include <cstdlib>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/snes.h"
#include "game/frame_observer.h"
#include "game/game_events.h"
#include "host/base/dorvak_log.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/interp816/interp816.h"
#include "runtime/recomp_hw.h"

namespace {

// A trace that reads its variable once, on first use; one that cannot be opened stays off.
struct LazyTrace {
  const char* variable;
  bool checked = false;
  FILE* file = nullptr;

  FILE* get() {
    // Set before the attempt, so an unset variable or a failed open is not tried again: later
    // calls return the cached pointer, null included.
    if (!checked) {
      checked = true;
      const char* path = std::getenv(variable);
      if (path && *path) file = DorvakLogOpen(path, "w");
    }
    return file;
  }
};

LazyTrace s_audit{"DORVAK_RUMBLE_AUDIT"};
LazyTrace s_slots{"DORVAK_RUMBLE_SPC"};
LazyTrace s_keyon{"DORVAK_RUMBLE_DSP"};
LazyTrace s_queue{"DORVAK_RUMBLE_QUEUE"};
LazyTrace s_writes{"DORVAK_RUMBLE_WRITES"};

// Low byte first: the bytes 34 12 give 0x1234. It also reads offset + 1, so the offset must not be
// the last byte of RAM.
uint16_t word(const uint8_t* ram, uint32_t offset) {
  return static_cast<uint16_t>(ram[offset] | ram[offset + 1] << 8);
}

// Reads 0 while no machine or audio unit exists, so a trace row can still be printed.
unsigned long long apu_ticks() {
  return g_snes && g_snes->apu ? static_cast<unsigned long long>(g_snes->apu->cycles) : 0;
}

// Voice n's source number register ($n4).
unsigned srcn(const Dsp* dsp, int voice) { return dsp->registers[voice << 4 | 0x04]; }

// Banks whose low 8 KiB mirror work RAM, and work RAM itself.
bool mirror_bank(uint8_t bank) { return !(bank & 0x40); }
bool wram_bank(uint8_t bank) { return bank == 0x7E || bank == 0x7F; }

bool watched(const CpuState* state, uint8_t bank, uint16_t address) {
  // One address in every 64 counts here: 0x2900, 0x2940 and so on up to 0x3FC0.
  if (wram_bank(bank) && address >= 0x2900 && address <= 0x3FC0 && (address & 0x3F) == 0) return true;
  if (bank == 0x7F && address >= 0xC000) return true;
  if (!wram_bank(bank) && !mirror_bank(bank)) return false;
  switch (address) {
    case 0x0413:
    case 0x0414:
    case 0x0434:
    case 0x0436:
    case 0x043A:
    case 0x0491:
      return true;
    case 0x0034:
    case 0x0036:
      // These two cells count only while the direct page register holds 0x0B00; the same write
      // under another D is not traced.
      return state->D == 0x0B00;
    default:
      return false;
  }
}

// Must run before the core stores the byte, because the change test below reads the old value from
// RAM. Kept out of line so that cpu_write8 stays small for the many writes that no observer wants.
[[gnu::noinline]] void observe_byte(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  const uint8_t* ram = state->ram;
  if (!ram) return;
  const uint32_t pc = g_interp816_cur_pc;
  const uint32_t frame = DorvakObservedFrame();
  if (address >= 0x0042 && address <= 0x004F && mirror_bank(bank)) {
    if (FILE* f = s_queue.get()) {
      const uint16_t s = state->S;
      // A 24-bit value, low byte first, from 8 to 10 bytes above the stack pointer. The casts wrap
      // within the first 64 KiB: S = 0xFFFA reads its first byte at 0x0002, not 0x10002.
      const uint32_t caller = ram[static_cast<uint16_t>(s + 8)] | ram[static_cast<uint16_t>(s + 9)] << 8 |
                              ram[static_cast<uint16_t>(s + 10)] << 16;
      DorvakLogPrint(f, "%u,%06X,%04X,%02X,%06X,%04X,%04X,%04X\n", frame, pc, state->D, value, caller,
                     word(ram, 0x0400), word(ram, 0x1126), word(ram, 0x1124));
    }
  }
  if (watched(state, bank, address)) {
    if (FILE* f = s_writes.get()) {
      // Bank 0x7F is the second 64 KiB of RAM, so 7F:C000 is offset 0x1C000. For bank 0x7E and the
      // mirrors the address alone is the offset.
      const uint32_t offset = bank == 0x7F ? 0x10000u + address : address;
      const uint8_t old = ram[offset];
      if (old != value) DorvakLogPrint(f, "%u,%06X,%02X,%04X,%02X,%02X\n", frame, pc, bank, address, old, value);
    }
  }
  // Called whether or not a trace is on. The mask clears bit 23, so code run at 0x808123 and at
  // 0x008123 reports the same place.
  DorvakEventsByteWrite(state, bank, address, value, pc & 0x7FFFFF);
}

// Only these ranges interest any observer; everything else reaches the core after a few compares.
bool candidate(uint8_t bank, uint16_t address) {
  // Must cover every address observe_byte tests, or that write never gets there. Apart from the
  // last range the bank is ignored here; observe_byte does the finer bank checks.
  return (address >= 0x0042 && address <= 0x004F) || address == 0x0034 || address == 0x0036 ||
         (address >= 0x0413 && address <= 0x043A) ||
         address == 0x0491 || (address >= 0x2900 && address <= 0x3FFF) || (bank == 0x7F && address >= 0xC000);
}

bool traced_register(uint16_t address) {
  return (address >= 0x2100 && address <= 0x2143) || address == 0x4200 || address == 0x420B || address == 0x420C;
}

}  // namespace

void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value) {
  if (candidate(bank, address)) [[unlikely]]
    observe_byte(state, bank, address, value);
  DorvakCoreCpuWrite8(state, bank, address, value);
}

void WriteReg(uint16_t address, uint8_t value) {
  if (traced_register(address)) DorvakMmioTraceRow(address, value, 1);
  if (address == 0x2141) {
    const uint8_t* ram = g_cpu.ram;
    if (FILE* f = s_audit.get(); f && ram)
      DorvakLogPrint(f, "%u,%llu,%06X,%04X,%02X,%04X,%04X,%04X,%04X\n", DorvakObservedFrame(),
                     static_cast<unsigned long long>(g_cpu.master_cycles), g_interp816_cur_pc, g_cpu.D, value,
                     word(ram, 0x0400), word(ram, 0x1126), word(ram, 0x1124), g_cpu.Y);
    // The audit row above is written under any D and in speculative frames too; the event needs D
    // = 0x0300 and a frame that is not speculative.
    if (g_cpu.D == 0x0300 && !RtlSpeculativeFrame()) DorvakEventsEffectPort(value);
  }
  DorvakCoreWriteReg(address, value);
}

void WriteRegWord(uint16_t address, uint16_t value) {
  if (traced_register(address)) DorvakMmioTraceRow(address, value, 2);
  DorvakCoreWriteRegWord(address, value);
}

void apu_cpuWrite(Apu* apu, uint16_t adr, uint8_t val) {
  // The core goes first here, unlike in the other entry points, so the detector below reads the
  // command slots from audio RAM after the write.
  DorvakCoreApuWrite(apu, adr, val);
  if (adr < 0x0028 || adr > 0x002F) return;
  if (FILE* f = s_slots.get())
    DorvakLogPrint(f, "%u,%llu,%04X,%02X\n", DorvakObservedFrame(), static_cast<unsigned long long>(apu->cycles), adr,
                   val);
  DorvakEventsCommandSlots(apu->ram);
}

void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) {
  // Asked for on every DSP write, so the trace file is created even if no key-on follows.
  FILE* f = s_keyon.get();
  // 0x4C is the key-on register, one bit per voice: 0x05 starts voices 0 and 2, and zero starts
  // none.
  if (adr == 0x4C && val != 0) {
    const uint8_t* spc = dsp->ram;
    if (f) {
      const uint32_t frame = DorvakObservedFrame();
      DorvakLogPrint(f, "%u,%llu,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X\n", frame, apu_ticks(), val,
                     srcn(dsp, 0), srcn(dsp, 1), srcn(dsp, 2), srcn(dsp, 3), srcn(dsp, 4), srcn(dsp, 5),
                     srcn(dsp, 6), srcn(dsp, 7));
      // Shares the file with the row above; the leading word tells the two kinds apart. The bytes
      // are the slots 0x28 to 0x2F that apu_cpuWrite watches.
      DorvakLogPrint(f, "tags,%u,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X\n", frame, spc[0x28], spc[0x29], spc[0x2A],
                     spc[0x2B], spc[0x2C], spc[0x2D], spc[0x2E], spc[0x2F]);
    }
    DorvakEventsKeyOn(spc, val);
  }
  DorvakCoreDspWrite(dsp, adr, val);
}
