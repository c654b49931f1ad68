// S-DSP voices: BRR decoding, gaussian interpolation, envelopes, key events, ENDX, PMON, noise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sdsp_scene.h"

namespace {

TEST(SdspTables, GaussianTableMatchesThePublishedTable) {
  const std::filesystem::path file = std::filesystem::path(DORVAK_SHARED_DIR) / "hwdata/sdsp-gauss-table.txt";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "hardware data not found at " << file;
  std::ifstream in(file);
  std::vector<int> values;
  for (int v; in >> v;) values.push_back(v);
  ASSERT_EQ(values.size(), 512u);
  for (int i = 0; i < 512; i++) EXPECT_EQ(gaussValues[i], values[i]) << "entry " << i;
}

// A voice whose next sample decodes the block at $2000 from the given filter history.
struct BrrCase {
  const char* name;
  uint8_t header;
  uint8_t b0, b1;  // first two data bytes (four nibbles); the rest are 0
  int16_t p1, p2;  // filter history before the block
  int16_t expect[4];
};

class SdspBrr : public ::testing::TestWithParam<BrrCase> {};

TEST_P(SdspBrr, DecodesTheBlockIntoTheBuffer) {
  const BrrCase& c = GetParam();
  DspScene s;
  s.block(0x2000, c.header, {c.b0, c.b1, 0, 0, 0, 0, 0, 0});
  DspVoice& v = s.voice(0);
  v.decodeAddress = 0x2000;
  v.previous = c.p1;
  v.beforePrevious = c.p2;
  v.decodeBuffer[16] = 11;
  v.decodeBuffer[17] = 22;
  v.decodeBuffer[18] = 33;
  v.pitchCounter = 0xF000;
  s.w(0x03, 0x10);  // pitch $1000: wraps on this sample
  s.run(1);
  EXPECT_EQ(v.decodeAddress, 0x2009);
  EXPECT_EQ(v.blockFlags, c.header & 3);
  EXPECT_EQ(v.decodeBuffer[0], 11);  // the previous block's last three samples
  EXPECT_EQ(v.decodeBuffer[2], 33);
  for (int i = 0; i < 4; i++) EXPECT_EQ(v.decodeBuffer[3 + i], c.expect[i]) << "sample " << i;
  EXPECT_EQ(v.previous, v.decodeBuffer[18]);
  EXPECT_EQ(v.beforePrevious, v.decodeBuffer[17]);
}

// Nibbles 7, -1, 1, -8 unless noted; values worked by hand from the BRR rules.
INSTANTIATE_TEST_SUITE_P(
    FiltersAndShifts, SdspBrr,
    ::testing::Values(BrrCase{"shift0", 0x00, 0x7F, 0x18, 0, 0, {3, -1, 0, -4}},
                      BrrCase{"shift12", 0xC0, 0x7F, 0x18, 0, 0, {14336, -2048, 2048, -16384}},
                      BrrCase{"shift13", 0xD0, 0x7F, 0x18, 0, 0, {0, -2048, 0, -2048}},
                      BrrCase{"shift14", 0xE1, 0x7F, 0x18, 0, 0, {0, -2048, 0, -2048}},
                      BrrCase{"shift15", 0xF2, 0x7F, 0x18, 0, 0, {0, -2048, 0, -2048}},
                      // Zero nibbles: the filter alone.
                      BrrCase{"filter1", 0x04, 0x00, 0x00, 1000, 0, {937, 878, 823, 771}},
                      BrrCase{"filter2", 0x08, 0x00, 0x00, 1000, 500, {1437, 1801, 2085, 2285}},
                      BrrCase{"filter3", 0x0C, 0x00, 0x00, 1000, 500, {1389, 1682, 1893, 2034}},
                      // 14336 + 16000 - 1000 = 29336 keeps 15 bits: -3432.
                      BrrCase{"filter1_15bit_wrap", 0xC4, 0x70, 0x00, 16000, 0, {-3432, -3218, -3017, -2829}},
                      // 14336 + 32000 - 1500 clamps to 32767, which keeps 15 bits as -1.
                      BrrCase{"filter2_clamp", 0xC8, 0x70, 0x00, 16000, 0, {-1, -15002, 4170, -10755}}),
    [](const auto& info) { return info.param.name; });

// A still voice (pitch 0) on a given decode buffer, at full direct GAIN (level 2032).
DspScene& still_voice(DspScene& s, std::initializer_list<int16_t> b, uint16_t counter) {
  DspVoice& v = s.voice(0);
  int i = 0;
  for (int16_t x : b) v.decodeBuffer[i++] = x;
  v.pitchCounter = counter;
  s.w(0x05, 0x00);  // GAIN, not ADSR
  s.w(0x07, 0x7F);
  return s;
}

TEST(SdspGauss, TapsSumWithSixteenBitWrap) {
  // 16383 x (370, 1305, 374) >> 10 = 5919 + 20878 + 5983 = 32780, wrapping to -32756 before
  // the fourth tap; the sample is -16378 and the voice output (2032 x -16378) >> 11.
  DspScene s;
  still_voice(s, {16383, 16383, 16383, 16383}, 0x0000);
  s.run(1);
  EXPECT_EQ(s.voice(0).output, -16251);
  EXPECT_EQ(s.dsp->registers[0x08], 2032 >> 4);                        // ENVX
  EXPECT_EQ(s.dsp->registers[0x09], static_cast<uint8_t>(-16251 >> 7));  // OUTX
}

TEST(SdspGauss, InterpolatesAtTheFraction) {
  // Fraction 128: 1000x56 + 2000x965 + 3000x969 + 4000x58, each >> 10: 54 + 1884 + 2838 + 226.
  DspScene s;
  still_voice(s, {1000, 2000, 3000, 4000}, 0x0800);
  s.run(1);
  EXPECT_EQ(s.voice(0).output, (2032 * (5002 >> 1)) >> 11);
  EXPECT_EQ(s.voice(0).output, 2481);
}

// Keys voice 0 on at the second sample (the first odd one) with pitch 0.
void key_on_voice0(DspScene& s) {
  s.w(0x4C, 0x01);
  s.run(2);
}

TEST(SdspEnvelope, AttackStepsOf1024AtTheFastestRate) {
  DspScene s;
  s.w(0x05, 0x8F);
  key_on_voice0(s);
  EXPECT_EQ(s.voice(0).level, 1024);
  EXPECT_EQ(s.voice(0).envState, kEnvAttack);
  s.run(1);
  EXPECT_EQ(s.voice(0).level, 2047);
  EXPECT_EQ(s.voice(0).envState, kEnvDecay);
}

TEST(SdspEnvelope, AttackStepsOf32AtItsPeriod) {
  DspScene s;
  s.w(0x05, 0x8E);  // period 3
  key_on_voice0(s);
  EXPECT_EQ(s.voice(0).level, 0);
  s.run(2);
  EXPECT_EQ(s.voice(0).level, 32);
  s.run(3);
  EXPECT_EQ(s.voice(0).level, 64);
}

TEST(SdspEnvelope, DecaysToTheSustainBoundaryThenSustains) {
  DspScene s;
  s.w(0x05, 0xFF);  // attack 1024, decay period 2
  s.w(0x06, 0xDF);  // sustain boundary 1792, sustain period 1
  key_on_voice0(s);
  s.run(1);
  ASSERT_EQ(s.voice(0).level, 2047);
  s.run(2);
  EXPECT_EQ(s.voice(0).level, 2047 - 8);  // -(((2047 - 1) >> 8) + 1)
  EXPECT_EQ(s.voice(0).envState, kEnvDecay);
  // 2039, 2031, 2023, ... each step removes 8 until below 1792: 32 steps of 2 samples.
  s.run(2 * 31);
  EXPECT_EQ(s.voice(0).level, 1791);
  EXPECT_EQ(s.voice(0).envState, kEnvSustain);
  s.run(1);
  EXPECT_EQ(s.voice(0).level, 1791 - 7);  // sustain steps every sample
}

TEST(SdspEnvelope, ReleaseFallsBy8ToZero) {
  DspScene s;
  s.w(0x05, 0x00);
  s.w(0x07, 0x02);  // direct GAIN 32
  key_on_voice0(s);
  s.w(0x5C, 0x01);
  s.run(1);  // even sample: key-off not examined yet
  EXPECT_EQ(s.voice(0).level, 32);
  s.run(1);
  EXPECT_EQ(s.voice(0).envState, kEnvRelease);
  EXPECT_EQ(s.voice(0).level, 24);
  s.run(3);
  EXPECT_EQ(s.voice(0).level, 0);
  s.run(1);
  EXPECT_EQ(s.voice(0).level, 0);
}

struct GainCase {
  const char* name;
  uint8_t start;  // direct GAIN value (level x16)
  uint8_t gain;
  uint16_t expect[3];
};

class SdspGain : public ::testing::TestWithParam<GainCase> {};

TEST_P(SdspGain, StepsEverySampleAtRate31) {
  const GainCase& c = GetParam();
  DspScene s;
  s.w(0x05, 0x00);
  s.w(0x07, c.start);
  s.run(1);
  s.w(0x07, c.gain);
  for (int i = 0; i < 3; i++) {
    s.run(1);
    EXPECT_EQ(s.voice(0).level, c.expect[i]) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SdspGain,
                         ::testing::Values(GainCase{"linear_down", 0x10, 0x9F, {224, 192, 160}},
                                           GainCase{"linear_down_floor", 0x03, 0x9F, {16, 0, 0}},
                                           GainCase{"exponential_down", 0x10, 0xBF, {255, 254, 253}},
                                           GainCase{"linear_up", 0x10, 0xDF, {288, 320, 352}},
                                           GainCase{"linear_up_cap", 0x7F, 0xDF, {2047, 2047, 2047}},
                                           GainCase{"bent_up_at_1536", 0x5E, 0xFF, {1536, 1544, 1552}},
                                           GainCase{"bent_up_cap", 0x7F, 0xFF, {2040, 2047, 2047}}),
                         [](const auto& info) { return info.param.name; });

TEST(SdspKeys, KeyOnIsTakenOnOddSamplesOnly) {
  DspScene s;
  s.source(0, 0, 0x3000, 0x3000);
  s.w(0x05, 0x00);
  s.w(0x07, 0x40);
  s.w(0x4C, 0x01);
  s.run(1);
  EXPECT_EQ(s.voice(0).keyOn, 1);
  EXPECT_EQ(s.voice(0).level, 0x40 * 16);  // direct GAIN runs without a key-on
  s.run(1);
  EXPECT_EQ(s.voice(0).keyOn, 0);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x3000);
  // A key-on written before an even sample waits one more sample.
  s.w(0x4C, 0x01);
  s.voice(0).decodeAddress = 0x1234;
  s.run(1);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x1234);
  s.run(1);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x3000);
}

TEST(SdspKeys, ACancelledKeyOnStartsNothing) {
  DspScene s;
  s.source(0, 0, 0x3000, 0x3000);
  s.voice(0).decodeAddress = 0x1234;
  s.w(0x4C, 0x01);
  s.run(1);
  s.w(0x4C, 0x00);
  s.run(4);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x1234);
  EXPECT_EQ(s.voice(0).keyOn, 0);
}

TEST(SdspKeys, HeldKeyOffForcesReleaseAndDefersKeyOn) {
  DspScene s;
  s.source(0, 0, 0x3000, 0x3000);
  s.w(0x05, 0x8F);
  s.voice(0).decodeAddress = 0x1234;
  s.w(0x5C, 0x01);
  s.w(0x4C, 0x01);
  for (int i = 0; i < 3; i++) {
    s.run(2);
    EXPECT_EQ(s.voice(0).envState, kEnvRelease);
    EXPECT_EQ(s.voice(0).keyOn, 1);
    EXPECT_EQ(s.voice(0).decodeAddress, 0x1234);
  }
  s.w(0x5C, 0x00);
  s.run(2);
  EXPECT_EQ(s.voice(0).keyOn, 0);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x3000);
  EXPECT_EQ(s.voice(0).envState, kEnvAttack);
  EXPECT_EQ(s.voice(0).level, 1024);
}

TEST(SdspKeys, KeyOnKeepsPitchCounterAndDecodesFirstBlock16SamplesLaterAtPitch1000) {
  DspScene s;
  s.source(0, 0, 0x3000, 0x3000);
  s.block(0x3000, 0xC0, {0x70, 0, 0, 0, 0, 0, 0, 0});
  s.voice(0).previous = 77;
  s.voice(0).decodeBuffer[5] = 99;
  s.w(0x05, 0x00);
  s.w(0x07, 0x7F);
  key_on_voice0(s);  // counter still 0 (pitch 0)
  EXPECT_EQ(s.voice(0).decodeBuffer[5], 0);
  EXPECT_EQ(s.voice(0).previous, 77);  // the filter history survives a key-on
  s.w(0x03, 0x10);
  s.run(15);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x3000);
  EXPECT_EQ(s.voice(0).output, 0);  // interpolating a zeroed buffer
  s.run(1);
  EXPECT_EQ(s.voice(0).decodeAddress, 0x3009);
  EXPECT_EQ(s.voice(0).decodeBuffer[3], 14336);
  EXPECT_EQ(s.voice(0).pitchCounter, 0);
}

TEST(SdspKeys, EndxSetsOnEndBlocksClearsOnWriteAndSurvivesKeyOn) {
  DspScene s;
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0xFF);
  s.w(0x7C, 0x5A);
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0x00);
  // Voice 2 plays an end-without-loop block: on the next wrap it jumps to the loop address,
  // releases at level 0 and sets its ENDX bit.
  s.source(0, 1, 0x3000, 0x3100);
  s.block(0x3000, 0xC1, {0x70, 0, 0, 0, 0, 0, 0, 0});
  s.block(0x3100, 0xC2, {0x10, 0, 0, 0, 0, 0, 0, 0});
  s.w(0x24, 0x01);
  s.w(0x25, 0x00);
  s.w(0x27, 0x7F);
  s.w(0x4C, 0x04);
  s.run(2);
  s.w(0x23, 0x10);
  s.run(16);
  EXPECT_EQ(s.voice(2).decodeAddress, 0x3009);
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0x00);
  s.run(16);
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0x04);
  EXPECT_EQ(s.voice(2).decodeAddress, 0x3109);
  EXPECT_EQ(s.voice(2).envState, kEnvRelease);
  EXPECT_EQ(s.voice(2).decodeBuffer[3], 2048);
  s.w(0x4C, 0x04);
  s.run(2);
  EXPECT_EQ(dsp_read(s.dsp, 0x7C), 0x04);  // key-on leaves it
}

TEST(SdspPitchModulation, ScalesThePitchByThePreviousVoiceOutput) {
  // Voice 0 holds a constant 8000 buffer: sample 2890 + 10195 + 2921 = 16006 >> 1 = 8003,
  // output (2032 x 8003) >> 11 = 7940. Voice 1 at pitch $1000 moves by
  // ((7940 >> 4) + 1024) x 4096 >> 10 = 6080 per sample.
  DspScene s;
  still_voice(s, {8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000}, 0);
  s.w(0x13, 0x10);
  s.w(0x2D, 0x03);  // voice 0's bit has no effect
  s.run(1);
  EXPECT_EQ(s.voice(0).output, 7940);
  EXPECT_EQ(s.voice(0).pitchCounter, 0);
  EXPECT_EQ(s.voice(1).pitchCounter, 6080);
  // Capped at $3FFF.
  s.w(0x12, 0xFF);
  s.w(0x13, 0x3F);
  s.voice(1).pitchCounter = 0;
  s.run(1);
  EXPECT_EQ(s.voice(1).pitchCounter, 0x3FFF);
  // Without PMON the plain pitch.
  s.w(0x2D, 0x00);
  s.voice(1).pitchCounter = 0;
  s.w(0x13, 0x10);
  s.w(0x12, 0x00);
  s.run(1);
  EXPECT_EQ(s.voice(1).pitchCounter, 0x1000);
}

TEST(SdspNoise, FollowsTheFifteenBitSequenceAndFeedsNoiseVoices) {
  DspScene s;
  s.w(0x6C, 0x3F);  // noise period 1
  s.w(0x3D, 0x01);
  s.w(0x05, 0x00);
  s.w(0x07, 0x40);  // level 1024
  const int16_t seq[] = {-16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, -16383, -8192, 12288};
  for (size_t i = 0; i + 1 < std::size(seq); i++) {
    ASSERT_EQ(s.dsp->noiseSample, seq[i]) << "step " << i;
    s.run(1);
    EXPECT_EQ(s.voice(0).output, (1024 * seq[i]) >> 11) << "step " << i;  // the value before the step
  }
  // A period of 0 stops it.
  s.w(0x6C, 0x20);
  const int16_t held = s.dsp->noiseSample;
  s.run(5);
  EXPECT_EQ(s.dsp->noiseSample, held);
}

}  // namespace
