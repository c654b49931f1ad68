// S-DSP golden output for the paths where the mixer skips work whose result cannot be heard:
// voices re-keyed while sounding (the sample of the buffer a key-on clears), silent voices, and
// an echo filter whose output is multiplied by zero for a while and then heard again.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host/base/crc32.h"
#include "sdsp_scene.h"

namespace {

// Frames produced by n samples, with a register script applied before chosen samples.
using Step = DspScene::Write;

uint32_t digest_run(DspScene& s, const std::vector<Step>& script, int n) {
  std::vector<int16_t> pcm;
  s.play(script, n, [&](int i) {
    pcm.push_back(s.left(static_cast<uint32_t>(i)));
    pcm.push_back(s.right(static_cast<uint32_t>(i)));
    for (int v = 0; v < 8; v++) pcm.push_back(static_cast<int16_t>(s.dsp->registers[v << 4 | 9]));
  });
  uint32_t crc = crc32_compute(pcm.data(), pcm.size() * sizeof(int16_t));
  return crc32_update(crc, s.ram.data(), s.ram.size());
}

void two_samples(DspScene& s) {
  s.block(0x1000, 0xB3, {0x02, 0x46, 0x75, 0x31, 0xFD, 0xB9, 0x8A, 0xCE});
  s.block(0x1010, 0x97, {0x13, 0x57, 0x75, 0x31, 0xEC, 0xA9, 0x9A, 0xCE});
  s.source(0x02, 0, 0x1000, 0x1000);
  s.source(0x02, 1, 0x1010, 0x1010);
  s.w(0x5D, 0x02);
  s.w(0x0C, 0x7F);
  s.w(0x1C, 0x70);
}

TEST(SdspGoldenEvents, RekeyedVoicesUseTheBufferBeforeTheKeyOn) {
  DspScene s;
  two_samples(s);
  // Voice 0: direct GAIN (loud on the key-on sample itself); voice 1: the fastest attack;
  // voice 2: slow ADSR; voice 3 stays silent with a pitch, voice 4 plays noise.
  const uint8_t setup[][2] = {
      {0x00, 0x40}, {0x01, 0x30}, {0x02, 0x00}, {0x03, 0x0C}, {0x04, 0x00}, {0x05, 0x00}, {0x07, 0x7F},
      {0x10, 0x30}, {0x11, 0x40}, {0x12, 0x80}, {0x13, 0x09}, {0x14, 0x01}, {0x15, 0x8F}, {0x16, 0xE0},
      {0x20, 0x20}, {0x21, 0x20}, {0x22, 0x00}, {0x23, 0x10}, {0x24, 0x00}, {0x25, 0x84}, {0x26, 0x50},
      {0x30, 0x7F}, {0x31, 0x7F}, {0x32, 0x00}, {0x33, 0x10},
      {0x40, 0x18}, {0x41, 0x18}, {0x45, 0x00}, {0x47, 0x50},
      {0x3D, 0x10}, {0x6C, 0x3A},
  };
  for (const auto& r : setup) s.w(r[0], r[1]);
  std::vector<Step> script;
  for (int i = 0; i < 4000; i += 37) {
    script.push_back({i, 0x4C, static_cast<uint8_t>(0x17 & (i % 3 ? 0x1F : 0x13))});
    if (i % 5 == 0) script.push_back({i + 11, 0x5C, 0x02});
    if (i % 5 == 0) script.push_back({i + 20, 0x5C, 0x00});
    if (i % 7 == 0) script.push_back({i + 3, 0x4C, 0x00});  // a cancelled key-on
  }
  std::sort(script.begin(), script.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
  const uint32_t d = digest_run(s, script, 4000);
  EXPECT_EQ(d, 0x7d521d93u) << std::hex << "digest 0x" << d;
}

TEST(SdspGoldenEvents, EchoFilterHeardAgainAfterSilentFactors) {
  DspScene s;
  two_samples(s);
  const uint8_t setup[][2] = {
      {0x00, 0x50}, {0x01, 0x30}, {0x02, 0x00}, {0x03, 0x10}, {0x04, 0x00}, {0x05, 0xFA}, {0x06, 0xE8},
      {0x10, 0x20}, {0x11, 0x40}, {0x12, 0x55}, {0x13, 0x0B}, {0x14, 0x01}, {0x17, 0x7F},  // no ADSR1
      {0x0F, 0x58}, {0x1F, 0xBF}, {0x2F, 0xDB}, {0x3F, 0xF0}, {0x4F, 0xFE}, {0x5F, 0x07}, {0x6F, 0x0C}, {0x7F, 0x0C},
      {0x6D, 0x80}, {0x7D, 0x01}, {0x4D, 0x03}, {0x6C, 0x00}, {0x4C, 0x03},
  };
  for (const auto& r : setup) s.w(r[0], r[1]);
  // Echo volumes and feedback 0 while the delay line fills, then each factor in turn, muting
  // and echo writes toggled on the way.
  const std::vector<Step> script = {
      {1200, 0x0D, 0x30}, {1700, 0x0D, 0x00}, {1700, 0x2C, 0x28}, {2100, 0x3C, 0xD8},
      {2300, 0x2C, 0x00}, {2300, 0x3C, 0x00}, {2600, 0x6C, 0x40}, {2600, 0x0D, 0x40},
      {2900, 0x6C, 0x20}, {2900, 0x2C, 0x30}, {3300, 0x6C, 0x60}, {3600, 0x6C, 0x00},
  };
  const uint32_t d = digest_run(s, script, 4200);
  EXPECT_EQ(d, 0x64a7b4fcu) << std::hex << "digest 0x" << d;
}

}  // namespace
