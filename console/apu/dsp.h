// The S-DSP: eight BRR voices with gaussian interpolation, ADSR/GAIN envelopes, noise,
// pitch modulation and an 8-tap echo, one 32 kHz stereo frame per dsp_cycle, appended to
// an output ring of 8,192 frames that the host's audio thread drains.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct DspShadow;

constexpr uint32_t kDspRingFrames = 8192;
constexpr uint32_t kDspSaveSize = 33664;  // the record after its two pointers

// One voice. The layout is the saved layout (86 bytes, explicit padding).
struct DspVoice {
  uint16_t pitch;            // 14 bits; 4096 = one source sample per output sample
  uint16_t pitchCounter;     // bits 12-15: decode-buffer index, 4-11: interpolation fraction
  uint8_t pitchModulation;
  uint8_t pad0;
  int16_t decodeBuffer[19];  // 3 samples of the previous block, then the current 16
  uint8_t srcn;
  uint8_t pad1;
  uint16_t decodeAddress;    // next BRR byte
  uint8_t blockFlags;        // bit 0 end, bit 1 loop
  uint8_t pad2;
  int16_t previous;          // BRR filter history
  int16_t beforePrevious;
  uint8_t noise;
  uint8_t pad3;
  uint16_t attackPeriod;
  uint16_t decayPeriod;
  uint16_t sustainPeriod;
  uint16_t gainPeriod;
  uint16_t rateCounter;
  uint8_t envState;          // kEnvAttack ... kEnvRelease
  uint8_t pad4;
  uint16_t sustainBoundary;  // (SL + 1) * 256
  uint8_t useGain;
  uint8_t gainMode;          // 0 linear down, 1 exponential down, 2 linear up, 3 bent up
  uint8_t directGain;
  uint8_t pad5;
  uint16_t directGainLevel;
  uint16_t level;            // 0-2047
  uint8_t keyOn;
  uint8_t keyOff;
  int16_t output;            // last output: pitch-modulation source and echo input
  int8_t volumeL;
  int8_t volumeR;
  uint8_t echo;
  uint8_t pad6;
};
static_assert(sizeof(DspVoice) == 86);

enum : uint8_t { kEnvAttack = 0, kEnvDecay = 1, kEnvSustain = 2, kEnvRelease = 4 };

struct Dsp {
  uint8_t* ram;        // the audio unit's 64 KiB
  DspShadow* shadow;   // null unless the shadow mixer is armed
  // Saved image starts here.
  uint8_t registers[128];
  DspVoice voice[8];
  uint16_t dirPage;
  uint8_t oddSample;   // key events are examined only when 1
  uint8_t mute;
  uint8_t softReset;
  int8_t mainVolumeL;
  int8_t mainVolumeR;
  uint8_t pad0;
  int16_t noiseSample;
  uint16_t noisePeriod;
  uint16_t noiseCounter;
  uint8_t echoWrites;  // FLG bit 5 clear
  int8_t echoVolumeL;
  int8_t echoVolumeR;
  int8_t echoFeedback;
  uint16_t echoBase;
  uint16_t echoLength;  // frames; 1 for EDL 0
  uint16_t echoRemaining;
  uint16_t echoIndex;
  uint8_t firIndex;
  int8_t firCoefficients[8];
  uint8_t pad1;
  int16_t firHistoryL[8];
  int16_t firHistoryR[8];
  int16_t ring[kDspRingFrames][2];
  uint32_t ringWrite;  // free-running; frame n lives in slot n & 8191
  uint32_t ringRead;
  uint32_t pad2;
};
static_assert(offsetof(Dsp, registers) == 16);
static_assert(offsetof(Dsp, dirPage) - 16 == 816);
static_assert(offsetof(Dsp, echoFeedback) - 16 == 833);
static_assert(offsetof(Dsp, firHistoryL) - 16 == 852);
static_assert(offsetof(Dsp, ring) - 16 == 884);
static_assert(offsetof(Dsp, ringWrite) - 16 == 33652);
static_assert(sizeof(Dsp) - 16 == kDspSaveSize);

// The S-DSP's gaussian interpolation table and the envelope/noise periods by 5-bit rate.
extern const int16_t gaussValues[512];
extern const uint32_t rateValues[32];

// Zeroed record over the given audio RAM; arms the shadow mixer when asked for. Null on
// allocation failure.
Dsp* dsp_init(uint8_t* ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
void dsp_saveload(Dsp* dsp, SaveLoadStream* s);
// One output frame.
void dsp_cycle(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t reg);
// Register write, reg $00-$7F. The audio unit calls dsp_write (the game module observes the
// write and then calls this).
void DorvakCoreDspWrite(Dsp* dsp, uint8_t reg, uint8_t value);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);

// Output ring.
uint32_t dsp_available(const Dsp* dsp);
// The frame `offset` past the read position, not consumed.
void dsp_peek(const Dsp* dsp, uint32_t offset, int16_t* l, int16_t* r);
void dsp_advance(Dsp* dsp, uint32_t n);
// Copies and consumes up to n frames (interleaved L, R); returns the count.
int dsp_getSamples(Dsp* dsp, int16_t* dst, int n);
// Drops the oldest frames so at most n stay; returns how many were dropped.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t n);
uint32_t dsp_output_ring_write(const Dsp* dsp);
// Moves the write position; a count behind the read position becomes the read position.
void dsp_output_ring_set_write(Dsp* dsp, uint32_t count);
// The ring's 32,768 bytes then the write and read counts.
constexpr size_t kDspRingSaveSize = sizeof(int16_t) * 2 * kDspRingFrames + 8;
void dsp_output_ring_save(const Dsp* dsp, uint8_t* buffer);
void dsp_output_ring_restore(Dsp* dsp, const uint8_t* buffer);
