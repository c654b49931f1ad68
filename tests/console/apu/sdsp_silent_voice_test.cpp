// S-DSP golden state for voices that are silent in different ways (the mixer takes shorter paths
// for some of them): released to level 0 while the pitch still moves through a sample's end
// block, released at pitch 0, keyed on again at pitch 0, held in sustain or attack at level 0,
// pitch-modulated by a silent voice, ENVX/OUTX written by the program, soft reset. The digest
// covers every voice's whole state after each sample, not just the sound.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "host/base/crc32.h"
#include "sdsp_scene.h"

namespace {

using Step = DspScene::Write;

// CRC of the registers, voices and mixer state (the save image up to the output ring) after
// every sample, then of the audio RAM (echo writes land there).
uint32_t digest_run(DspScene& s, const std::vector<Step>& script, int n) {
  const size_t state = offsetof(Dsp, ring) - offsetof(Dsp, registers);
  uint32_t crc = 0;
  s.play(script, n, [&](int) { crc = crc32_update(crc, s.dsp->registers, state); });
  return crc32_update(crc, s.ram.data(), s.ram.size());
}

TEST(SdspSilentVoices, WholeStateMatchesTheGoldenDigest) {
  DspScene s;
  // Source 0 ends without a loop after two blocks (its voice falls silent by itself); source 1
  // loops.
  s.block(0x1000, 0xB0, {0x02, 0x46, 0x75, 0x31, 0xFD, 0xB9, 0x8A, 0xCE});
  s.block(0x1009, 0x95, {0x13, 0x57, 0x75, 0x31, 0xEC, 0xA9, 0x9A, 0xCE});
  s.block(0x1020, 0xA4, {0x7F, 0x70, 0x08, 0x88, 0x9A, 0xF0, 0x31, 0x17});
  s.block(0x1029, 0x97, {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F});
  s.source(0x02, 0, 0x1000, 0x1020);
  s.source(0x02, 1, 0x1020, 0x1020);
  const std::vector<Step> setup = {
      {0, 0x5D, 0x02}, {0, 0x0C, 0x7F}, {0, 0x1C, 0x70}, {0, 0x2C, 0x30}, {0, 0x3C, 0x30},
      {0, 0x6D, 0x60}, {0, 0x7D, 0x01}, {0, 0x0D, 0x40}, {0, 0x0F, 0x50}, {0, 0x4D, 0x07},
      {0, 0x6C, 0x00},                                                      // echo writes on
      {0, 0x00, 0x60}, {0, 0x01, 0x50}, {0, 0x02, 0x00}, {0, 0x03, 0x20}, {0, 0x04, 0x00},
      {0, 0x05, 0x8F}, {0, 0x06, 0xE0},                                     // voice 0: ends by itself
      {0, 0x10, 0x50}, {0, 0x11, 0x60}, {0, 0x12, 0x00}, {0, 0x13, 0x10}, {0, 0x14, 0x01},
      {0, 0x15, 0x8F}, {0, 0x16, 0xE0},                                     // voice 1: looping
      {0, 0x20, 0x40}, {0, 0x21, 0x40}, {0, 0x22, 0x00}, {0, 0x23, 0x08}, {0, 0x24, 0x01},
      {0, 0x25, 0x8F}, {0, 0x26, 0xE0}, {0, 0x2D, 0x04},                    // voice 2: modulated by 1
      {0, 0x44, 0x01}, {0, 0x45, 0x8F}, {0, 0x46, 0x1F},                    // voice 4: sustain to 0
      {0, 0x54, 0x01}, {0, 0x55, 0x81}, {0, 0x56, 0xE0},                    // voice 5: slow attack
      {2, 0x4C, 0x17},                                                      // key on 0, 1, 2, 4
      {300, 0x5C, 0x02},                                                    // release voice 1
      {420, 0x7C, 0x00},                                                    // clear ENDX
      {600, 0x13, 0x00},                                                    // voice 1 to pitch 0
      {650, 0x38, 0x55}, {650, 0x39, 0x66}, {651, 0x19, 0x77},              // the program's own ENVX/OUTX
      {700, 0x5C, 0x00}, {700, 0x4C, 0x22},                                 // voices 1 and 5 on at pitch 0
      {900, 0x7C, 0x00}, {950, 0x13, 0x10},                                 // voice 1 moves again
      {1100, 0x5C, 0x07},                                                   // release 0-2
      {1400, 0x6C, 0x80},                                                   // soft reset
      {1420, 0x6C, 0x00}, {1421, 0x4C, 0x01}, {1600, 0x7C, 0x00},
  };
  const uint32_t got = digest_run(s, setup, 2000);
  EXPECT_EQ(got, 0x037FEA4Au) << std::hex << "digest " << got;
}

}  // namespace
