// The game's PCM mixer on a real MSU-1 track: the gain requests and their order, the fade's length
// at the output rate, and the sums it adds into the host buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/apu/audio_render.h"
#include "console/apu/msu1.h"
#include "game/music_routing.h"
#include "kit/temp_dir.h"
#include "pcm_track.h"

namespace {

constexpr int16_t kLevel = 30000;

class PcmMixer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pcm_track::write(prefix_, 1, 0, 4096, kLevel, static_cast<int16_t>(-kLevel)));
    ASSERT_TRUE(pcm_track::write(prefix_, 2, 0, 4096, 20000, -20000));
    setenv("CORVANE_MSU1", prefix_.c_str(), 1);
    msu1_init();
    RtlSetAudioOutputRate(48000);
    // Each test starts from full gain with nothing taken yet.
    DorvakPcmEnvelope(1);
    std::vector<int16_t> drain(2);
    DorvakMixPcm(drain.data(), 0);
  }
  void TearDown() override { unsetenv("CORVANE_MSU1"); }

  void play(unsigned track) {
    msu1_write(0x2004, static_cast<uint8_t>(track));
    msu1_write(0x2005, 0);
    msu1_write(0x2006, 255);
    msu1_write(0x2007, 3);
  }
  // The left samples of `frames` frames mixed onto silence, in host buffers of `block` frames.
  static std::vector<int> mix_left(int frames, int block = 1024) {
    std::vector<int> left;
    std::vector<int16_t> buf;
    for (int done = 0; done < frames; done += block) {
      const int n = std::min(block, frames - done);
      buf.assign(2 * static_cast<size_t>(n), 0);
      DorvakMixPcm(buf.data(), n);
      for (int i = 0; i < n; ++i) left.push_back(buf[2 * i]);
    }
    return left;
  }

  kit::TempDir dir_{"dorvak-pcm-mixer"};
  std::string prefix_ = dir_.file("music");
};

TEST_F(PcmMixer, FullGainAddsTheTrackAsItIs) {
  play(1);
  std::vector<int16_t> buf(2 * 600, 0);
  DorvakMixPcm(buf.data(), 600);  // more than one internal chunk
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(buf[2 * i], kLevel) << "frame " << i;
    ASSERT_EQ(buf[2 * i + 1], -kLevel) << "frame " << i;
  }
}

// Requests posted between two mixes: a reset drops a fade not yet taken, a fade after a reset
// starts from full gain, and a newer fade replaces an older one.
TEST_F(PcmMixer, RequestsPostedBetweenMixes) {
  struct Case {
    const char* name;
    std::vector<int> silent_first;  // requests that bring the gain to 0 first (empty: full gain)
    std::vector<int> posted;
    bool first_frame_full;
    bool falls;   // the gain goes down during the next mix
    bool rises;   // the gain goes up during the next mix
  };
  const Case cases[] = {
      {"fade-out then reset", {2}, {2, 1}, true, false, false},
      {"reset then fade-out", {2}, {1, 2}, true, true, false},
      {"fade-in then fade-out", {2}, {3, 2}, false, false, false},
      {"fade-out then fade-in", {2}, {2, 3}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DorvakPcmEnvelope(1);
    play(1);
    for (int r : c.silent_first) DorvakPcmEnvelope(r);
    if (!c.silent_first.empty()) {
      mix_left(20000);
      ASSERT_EQ(mix_left(1)[0], 0) << "the fade-out did not reach silence";
    }
    for (int r : c.posted) DorvakPcmEnvelope(r);
    const std::vector<int> left = mix_left(2000);
    EXPECT_EQ(left.front() == kLevel, c.first_frame_full);
    EXPECT_EQ(left.back() < left.front(), c.falls) << left.front() << " -> " << left.back();
    EXPECT_EQ(left.back() > left.front(), c.rises) << left.front() << " -> " << left.back();
  }
}

TEST_F(PcmMixer, FadeOutReachesSilenceAfter16320FramesAt48kHz) {
  play(1);
  DorvakPcmEnvelope(2);
  const std::vector<int> left = mix_left(20000, 1000);
  EXPECT_EQ(left[0], kLevel);
  EXPECT_GT(left[1], 0);
  EXPECT_LT(left[1], kLevel);
  EXPECT_GT(left[16319], 0);
  for (size_t i = 16320; i < left.size(); ++i) ASSERT_EQ(left[i], 0) << "frame " << i;
  // Silence holds until something else is asked for; the track keeps going underneath.
  for (int v : mix_left(5000)) ASSERT_EQ(v, 0);
}

TEST_F(PcmMixer, FadeInFromSilenceTakes153Seconds) {
  play(1);
  DorvakPcmEnvelope(2);
  mix_left(20000);
  DorvakPcmEnvelope(3);
  const std::vector<int> left = mix_left(80000, 4000);
  EXPECT_EQ(left[0], 0);
  // 2/255 of full gain per 12 ms: 73,440 frames at 48 kHz.
  EXPECT_LT(left[73000], kLevel - 100);
  EXPECT_GT(left[73000], kLevel - 300);
  for (size_t i = 73441; i < left.size(); ++i) ASSERT_EQ(left[i], kLevel) << "frame " << i;
}

TEST_F(PcmMixer, WithoutATrackTheBufferIsUnchanged) {
  play(1);
  DorvakPcmEnvelope(2);
  mix_left(3000);  // the gain is now between 0 and 1
  msu1_write(0x2007, 0);
  std::vector<int16_t> buf(2 * 700);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int16_t>(i * 97 - 20000);
  const std::vector<int16_t> before = buf;
  DorvakMixPcm(buf.data(), 700);
  EXPECT_EQ(buf, before);
}

TEST_F(PcmMixer, SumsSaturate) {
  play(2);
  std::vector<int16_t> buf = {30000, -30000, 10000, -10000, 32767, -32768};
  DorvakMixPcm(buf.data(), 3);
  EXPECT_EQ(buf, (std::vector<int16_t>{32767, -32768, 30000, -30000, 32767, -32768}));
}

}  // namespace
