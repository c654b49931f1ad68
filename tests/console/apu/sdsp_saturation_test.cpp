// S-DSP saturation at the exact 16-bit bounds: a BRR sample whose filtered sum lands on, just
// inside and just past either bound (then kept to 15 bits), and a voice mix that saturates high
// on one side and low on the other before the main volume scales it.
#include <gtest/gtest.h>

#include "sdsp_scene.h"

namespace {

struct SatCase {
  const char* name;
  uint8_t b0;      // first data byte: sample 0's nibble in the high half
  int16_t p1;      // filter history before the block (filter 1 reads only this)
  int16_t expect;  // sample 0 after the clamp and the 15-bit wrap
};

class SdspSaturation : public ::testing::TestWithParam<SatCase> {};

// Header $C4: shift 12, filter 1. Sample 0 = nibble x 2048 + p1 + ((-p1) >> 4), clamped to
// 16 bits, then (x * 2 as 16 bits) >> 1: 32767 keeps as -1, -32768 as 0.
TEST_P(SdspSaturation, BrrSampleAtTheBoundKeepsFifteenBits) {
  const SatCase& c = GetParam();
  DspScene s;
  s.block(0x2000, 0xC4, {c.b0, 0, 0, 0, 0, 0, 0, 0});
  DspVoice& v = s.voice(0);
  v.decodeAddress = 0x2000;
  v.previous = c.p1;
  v.beforePrevious = 0;
  v.pitchCounter = 0xF000;
  s.w(0x03, 0x10);  // pitch $1000: the block decodes on this sample
  s.run(1);
  EXPECT_EQ(v.decodeBuffer[3], c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, SdspSaturation,
    ::testing::Values(SatCase{"sum_32767", 0x70, 19660, -1},     // 14336 + 18431: in range
                      SatCase{"sum_32768", 0x70, 19661, -1},     // one past: clamps to 32767
                      SatCase{"sum_minus32768", 0x80, -17476, 0},  // -16384 - 16384: in range
                      SatCase{"sum_minus32769", 0x80, -17477, 0},  // one past: clamps to -32768
                      SatCase{"sum_16384", 0x40, 8739, -16384}),  // 8192 + 8192: wraps, no clamp
    [](const auto& info) { return info.param.name; });

// Three still voices at full direct GAIN, each output 7940: left volume 127 gives 15755 a voice
// (the sum saturates at 32767 on the third), right volume -128 gives -15880 (saturates at
// -32768). Main volume 127 on the left: (127 x 32767) >> 7 = 32511; -1 on the right:
// (-1 x -32768) >> 7 = 256. A bound off by one moves either result.
TEST(SdspSaturation, VoiceMixSaturatesAtBothBounds) {
  DspScene s;
  for (uint8_t i = 0; i < 3; ++i) {
    DspVoice& v = s.voice(i);
    v.decodeBuffer[0] = v.decodeBuffer[1] = v.decodeBuffer[2] = 8000;
    v.pitchCounter = 0;
    const uint8_t r = static_cast<uint8_t>(i << 4);
    s.w(r | 0x00, 127);
    s.w(r | 0x01, 0x80);
    s.w(r | 0x05, 0x00);  // GAIN
    s.w(r | 0x07, 0x7F);  // direct, level 2032
  }
  s.w(0x0C, 127);
  s.w(0x1C, 0xFF);
  s.run(1);
  EXPECT_EQ(s.voice(0).output, 7940);
  EXPECT_EQ(s.left(0), 32511);
  EXPECT_EQ(s.right(0), 256);
}

}  // namespace
