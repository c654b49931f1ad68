// STAND-IN for the audio unit, the CPU-side audio synchronisation and the audio trace:
// replaced wholesale when the sound processor lands. No SPC700 runs; a CPU port write is
// echoed on the output port so the bus can read it back.
#include <cstdlib>
#include <cstring>

#include "console/apu.h"
#include "console/snes.h"
#include "runtime/saveload_stream.h"

Apu* apu_init() { return static_cast<Apu*>(std::calloc(1, sizeof(Apu))); }

void apu_free(Apu* apu) { std::free(apu); }

void apu_reset(Apu* apu) {
  if (apu) std::memset(apu, 0, sizeof(Apu));
}

void apu_saveload(Apu* apu, SaveLoadStream* s) {
  if (!apu || !s) return;
  // Same sizes as the real pieces, ports at their offsets, everything else zero.
  static uint8_t unit[kApuSaveUnitSize];
  std::memset(unit, 0, sizeof unit);
  std::memcpy(unit + 65544, apu->inPorts, 4);
  std::memcpy(unit + 65550, apu->outPorts, 4);
  saveload_transfer(s, unit, sizeof unit);
  std::memcpy(apu->inPorts, unit + 65544, 4);
  std::memcpy(apu->outPorts, unit + 65550, 4);
  static uint8_t rest[kApuSaveDspSize + kApuSaveSpcSize];
  std::memset(rest, 0, sizeof rest);
  saveload_transfer(s, rest, kApuSaveDspSize);
  saveload_transfer(s, rest + kApuSaveDspSize, kApuSaveSpcSize);
}

void apu_cycle(Apu* apu) {
  if (apu) ++apu->cycles;
}

int apu_runToGuestCycle(Apu* apu, uint64_t stamp, uint64_t limit) {
  if (!apu || apu->cycles >= stamp) return 1;
  if (stamp - apu->cycles > limit) {
    apu->cycles += limit;
    return 0;
  }
  apu->cycles = stamp;
  return 1;
}

void RtlApuWrite(uint16_t adr, uint8_t val) {
  if (!g_snes || !g_snes->apu) return;
  g_snes->apu->inPorts[adr & 3] = val;
  g_snes->apu->outPorts[adr & 3] = val;
}

void rtl_sync_apu_to_cpu_locked() {}

uint8_t rtl_apu_port_observers_read(uint16_t, uint8_t val) { return val; }

void audio_trace_set_producer(int) {}
void audio_trace_on_guest_sync(int, uint64_t) {}
void audio_trace_on_cpu_port_read(int, uint8_t) {}
void ppudma_record_dma(int, int, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot() {}
