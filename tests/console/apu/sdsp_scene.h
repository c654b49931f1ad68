// S-DSP sound scenes: a 64 KiB audio RAM with BRR blocks, registers written through dsp_write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "console/apu/dsp.h"

struct DspScene {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  Dsp* dsp = nullptr;

  // Reset, then FLG with echo writes off, not muted, soft reset released.
  DspScene() {
    dsp = dsp_init(ram.data());
    dsp_reset(dsp);
    w(0x6C, 0x20);
  }
  ~DspScene() { dsp_free(dsp); }
  DspScene(const DspScene&) = delete;
  DspScene& operator=(const DspScene&) = delete;

  void w(uint8_t reg, uint8_t v) { dsp_write(dsp, reg, v); }
  void run(int n) {
    for (int i = 0; i < n; i++) dsp_cycle(dsp);
  }
  // A register write made just before sample `at` of a scripted run.
  struct Write {
    int at;
    uint8_t reg, value;
  };
  // Runs n samples with the script's writes (in sample order) made before their samples, calling
  // after(i) once sample i is done.
  template <typename Fn>
  void play(const std::vector<Write>& script, int n, Fn after) {
    size_t next = 0;
    for (int i = 0; i < n; i++) {
      for (; next < script.size() && script[next].at == i; next++) w(script[next].reg, script[next].value);
      run(1);
      after(i);
    }
  }
  DspVoice& voice(int v) { return dsp->voice[v]; }
  // Frame n produced since the last ring reset.
  int16_t left(uint32_t n) const { return dsp->ring[n & (kDspRingFrames - 1)][0]; }
  int16_t right(uint32_t n) const { return dsp->ring[n & (kDspRingFrames - 1)][1]; }

  // One 9-byte BRR block at adr.
  void block(uint16_t adr, uint8_t header, std::initializer_list<uint8_t> data) {
    ram[adr] = header;
    int i = 1;
    for (uint8_t b : data) ram[static_cast<uint16_t>(adr + i++)] = b;
  }
  // Directory entry for srcn with DIR page `dir`.
  void source(uint8_t dir, uint8_t srcn, uint16_t start, uint16_t loop) {
    const uint16_t e = static_cast<uint16_t>(dir * 256 + srcn * 4);
    ram[e] = static_cast<uint8_t>(start);
    ram[e + 1] = static_cast<uint8_t>(start >> 8);
    ram[e + 2] = static_cast<uint8_t>(loop);
    ram[e + 3] = static_cast<uint8_t>(loop >> 8);
  }
};

// The multi-voice scene with echo: four looping voices (two filters, one pitch-modulated,
// one on noise), ADSR and GAIN envelopes, an 8-tap FIR with feedback over a 1,024-frame delay.
inline void build_multivoice_echo_scene(DspScene& s) {
  // A triangle and a square wave as looping one-block samples, plus a two-block filtered one.
  s.block(0x1000, 0xB3, {0x02, 0x46, 0x75, 0x31, 0xFD, 0xB9, 0x8A, 0xCE});
  s.block(0x1010, 0x93, {0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99});
  s.block(0x1020, 0x74, {0x13, 0x57, 0x75, 0x31, 0xEC, 0xA9, 0x9A, 0xCE});
  s.block(0x1029, 0x77, {0xF1, 0x1F, 0x22, 0xE0, 0x0E, 0x11, 0xF2, 0x2F});
  s.source(0x02, 0, 0x1000, 0x1000);
  s.source(0x02, 1, 0x1010, 0x1010);
  s.source(0x02, 2, 0x1020, 0x1029);
  s.w(0x5D, 0x02);
  const struct {
    uint8_t srcn, vl, vr, pl, ph, adsr1, adsr2, gain;
  } voices[4] = {
      {0, 0x50, 0x30, 0x00, 0x10, 0xFA, 0xE8, 0x00},  // triangle, ADSR
      {1, 0x20, 0x40, 0x55, 0x0B, 0x00, 0x00, 0xFA},  // square, GAIN bent up
      {2, 0x38, 0x38, 0x00, 0x08, 0xCF, 0x74, 0x00},  // filtered, ADSR, pitch-modulated by voice 1
      {0, 0x18, 0xE8, 0x00, 0x10, 0x00, 0x00, 0x30},  // noise, direct GAIN, inverted right
  };
  for (int v = 0; v < 4; v++) {
    const uint8_t b = static_cast<uint8_t>(v << 4);
    s.w(b | 0, voices[v].vl);
    s.w(b | 1, voices[v].vr);
    s.w(b | 2, voices[v].pl);
    s.w(b | 3, voices[v].ph);
    s.w(b | 4, voices[v].srcn);
    s.w(b | 5, voices[v].adsr1);
    s.w(b | 6, voices[v].adsr2);
    s.w(b | 7, voices[v].gain);
  }
  static const uint8_t fir[8] = {0x58, 0xBF, 0xDB, 0xF0, 0xFE, 0x07, 0x0C, 0x0C};
  for (int i = 0; i < 8; i++) s.w(static_cast<uint8_t>(i << 4 | 0x0F), fir[i]);
  s.w(0x0C, 0x60);
  s.w(0x1C, 0x60);
  s.w(0x2C, 0x28);
  s.w(0x3C, 0x28);
  s.w(0x0D, 0x30);  // feedback
  s.w(0x6D, 0x80);  // echo at $8000
  s.w(0x7D, 0x02);  // 1,024 frames
  s.w(0x2D, 0x04);  // voice 2 modulated by voice 1
  s.w(0x3D, 0x08);  // voice 3 plays noise
  s.w(0x4D, 0x07);  // voices 0-2 feed the echo
  s.w(0x6C, 0x1C);  // echo writes on, noise period 12
  s.w(0x4C, 0x0F);
}
