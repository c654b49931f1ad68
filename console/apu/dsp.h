// STAND-IN interface of the S-DSP (replaced by the real S-DSP's header, which keeps these names).
// The S-DSP makes one stereo sample per call of dsp_cycle into an output ring of 8,192 frames
// that the host's audio thread drains under RtlApuLock.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct DspShadow;

constexpr uint32_t kDspRingFrames = 8192;
constexpr uint32_t kDspSaveSize = 33664;
// dsp_output_ring_save / _restore: the ring bytes, then the write and read counts.
constexpr uint32_t kDspRingSaveSize = kDspRingFrames * 4 + 8;

struct Dsp {
  uint8_t* ram;        // the audio unit's 64 KiB audio RAM
  DspShadow* shadow;   // null unless the shadow mixer is armed
  uint8_t registers[128];
  int16_t ring[kDspRingFrames][2];
  uint32_t ringWrite, ringRead;  // free-running; frame n lives in slot n & 8191
};

Dsp* dsp_init(uint8_t* apu_ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_saveload(Dsp* dsp, SaveLoadStream* s);
// One output sample.
void dsp_cycle(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t adr);
// dsp_write is the game module's observing wrapper around DorvakCoreDspWrite ($00-$7F only).
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val);
void DorvakCoreDspWrite(Dsp* dsp, uint8_t adr, uint8_t val);

// Output ring.
uint32_t dsp_available(const Dsp* dsp);
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* l, int16_t* r);
void dsp_advance(Dsp* dsp, uint32_t n);
int dsp_getSamples(Dsp* dsp, int16_t* dst, int n);
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
uint32_t dsp_output_ring_write(const Dsp* dsp);
void dsp_output_ring_set_write(Dsp* dsp, uint32_t count);
void dsp_output_ring_save(const Dsp* dsp, uint8_t* buf);
void dsp_output_ring_restore(Dsp* dsp, const uint8_t* buf);
