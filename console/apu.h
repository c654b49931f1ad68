// The audio unit as the rest of the console sees it: lifecycle, the CPU-side port calls
// and the audio trace hooks the bus and DMA report to.
//
// STAND-IN: until the sound processor lands, apu_standin.cpp defines these with no
// SPC700 behind the ports: a CPU port write is kept and echoed on the matching output
// port, so it can be read back. The record keeps only the port bytes.
#pragma once

#include <cstdint>

struct SaveLoadStream;

struct Apu {
  uint8_t inPorts[4];   // CPU-to-SPC ports
  uint8_t outPorts[4];  // SPC-to-CPU ports
  uint64_t cycles;      // audio-unit ticks run since reset
};

// Saved audio-unit pieces: the unit, the S-DSP and the SPC700, in that order.
constexpr uint32_t kApuSaveUnitSize = 65576;
constexpr uint32_t kApuSaveDspSize = 33664;
constexpr uint32_t kApuSaveSpcSize = 15;

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_saveload(Apu* apu, SaveLoadStream* s);
void apu_cycle(Apu* apu);
// Runs the audio unit up to a guest-time stamp (stand-in: stamps are ticks since reset); 0 when
// limit ticks ran first.
int apu_runToGuestCycle(Apu* apu, uint64_t stamp, uint64_t limit);

// CPU-side synchronisation.
void RtlApuWrite(uint16_t adr, uint8_t val);
// Caller holds RtlApuLock.
void rtl_sync_apu_to_cpu_locked();
// Offers a CPU port read to the registered read observers; returns the byte as left.
uint8_t rtl_apu_port_observers_read(uint16_t adr, uint8_t val);

// Audio and PPU/DMA trace hooks.
void audio_trace_set_producer(int tag);
// Ticks run by a frame-boundary (boundary 1) or CPU-port (0) guest-clock sync.
void audio_trace_on_guest_sync(int boundary, uint64_t ticks);
void audio_trace_on_cpu_port_read(int port, uint8_t val);
void ppudma_record_dma(int channel, int from_b, uint8_t bank, uint16_t adr, uint8_t b_adr, uint32_t count);
void ppudma_frame_snapshot();
