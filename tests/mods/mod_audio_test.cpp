// The mods' PCM mixer: clip registration limits, voice allocation and handles, and what the mix
// adds to a buffer (channel conversion, gain, interpolation, loops, saturation, truncation).
#include "mods/mod_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/base/host_services.h"

namespace {

// Drives the mixer directly, without a console: a test registers small clips, starts voices on
// them and compares the mixed buffer with values worked out by hand. Clips, voices and the reset
// generation are global, so Clear runs before and after each test; that is why tests can expect
// the first clip handle to be 1. Mixing advances the voices, so successive Mix calls in a test
// continue where the last one stopped.
class ModAudio : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  // Walks the whole handle range 1 to 64 whether or not a slot is in use, so a test need not clean
  // up its clips even when an assertion ends it early.
  static void Clear() {
    snes_mod_audio_stop_all();
    for (int h = 1; h <= 64; ++h) snes_mod_audio_unregister(h);
  }

  // The mixer counts frames, not samples: four samples with two channels register as two frames.
  static int Register(const std::vector<int16_t>& samples, uint32_t rate = 32000, uint32_t channels = 1) {
    return snes_mod_audio_register_pcm_s16(samples.data(), static_cast<uint32_t>(samples.size() / channels), rate,
                                           channels);
  }
  // Mixes `frames` frames into a buffer holding `base` in every sample.
  static std::vector<int16_t> Mix(int frames, uint32_t channels = 1, uint32_t rate = 32000, int16_t base = 0) {
    // The mix adds to what the buffer holds, so a nonzero base shows up in the result. The caller
    // takes the lock around the mix.
    std::vector<int16_t> buf(static_cast<size_t>(frames) * channels, base);
    RtlApuLock();
    snes_mod_audio_mix(buf.data(), frames, rate, channels);
    RtlApuUnlock();
    return buf;
  }
};

TEST_F(ModAudio, WithoutVoicesTheBufferIsUnchanged) {
  EXPECT_EQ(Mix(4, 2, 32000, -7), std::vector<int16_t>(8, -7));
  // A clip that is registered but not played must add nothing either.
  ASSERT_NE(Register({100, 100}), 0);
  EXPECT_EQ(Mix(4, 1, 32000, 5), std::vector<int16_t>(4, 5));
}

TEST_F(ModAudio, RegistrationRefusesBadClips) {
  const std::vector<int16_t> four(4, 1);
  struct Case {
    const char* name;
    const int16_t* samples;
    uint32_t frames, rate, channels;
  };
  // The rate limits are tested one step outside, 7999 and 192001; the two calls after the loop
  // accept exactly 8000 and 192000. In the overflow case 0x80000000 frames * 2 channels * 2 bytes
  // is 2^33, which wraps to 0 in 32 bits and would pass a size limit computed that way.
  const Case cases[] = {
      {"null samples", nullptr, 4, 32000, 1}, {"no frames", four.data(), 0, 32000, 1},
      {"rate 7999", four.data(), 4, 7999, 1}, {"rate 192001", four.data(), 4, 192001, 1},
      {"3 channels", four.data(), 1, 32000, 3}, {"0 channels", four.data(), 4, 32000, 0},
      {"size overflowing 32 bits", four.data(), 0x80000000u, 32000, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snes_mod_audio_register_pcm_s16(c.samples, c.frames, c.rate, c.channels), 0) << c.name;
  // Handles 1 and 2 also show that the refused clips used up no slot.
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(four.data(), 4, 8000, 1), 1);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(four.data(), 2, 192000, 2), 2);
}

TEST_F(ModAudio, ClipMemoryIsBoundedTo16MiBAnd64Slots) {
  const std::vector<int16_t> all(8u * 1024 * 1024, 3);  // 16 MiB of mono samples
  const int big = Register(all);
  ASSERT_EQ(big, 1);
  EXPECT_EQ(Register({1}), 0) << "one more byte in total";
  // Unregistering must give the memory back as well as the slot, or the 64 small clips below would
  // be refused.
  snes_mod_audio_unregister(big);
  for (int h = 1; h <= 64; ++h) ASSERT_EQ(Register({1}), h);
  EXPECT_EQ(Register({1}), 0) << "a 65th clip";
  snes_mod_audio_unregister(17);
  EXPECT_EQ(Register({1}), 17) << "the lowest free slot";
}

TEST_F(ModAudio, ChannelsConvertBetweenClipAndOutput) {
  // Two stereo frames, (101, -200) and (7, 7); the mixes below read only the first.
  const int stereo = Register({101, -200, 7, 7}, 32000, 2);
  ASSERT_TRUE(snes_mod_audio_play(stereo, 100));
  EXPECT_EQ(Mix(1, 1)[0], -49) << "(101 - 200) / 2 truncates toward zero";

  snes_mod_audio_stop_all();
  const int mono = Register({-301});
  ASSERT_TRUE(snes_mod_audio_play(mono, 50));
  EXPECT_EQ(Mix(1, 2, 32000, 10), (std::vector<int16_t>{-140, -140})) << "-301 * 50 / 100 = -150 on both";

  snes_mod_audio_stop_all();
  ASSERT_TRUE(snes_mod_audio_play(stereo, 100));
  EXPECT_EQ(Mix(1, 2), (std::vector<int16_t>{101, -200}));
}

TEST_F(ModAudio, GainIsClampedAndTheSumSaturates) {
  const int clip = Register(std::vector<int16_t>(8, 20000));
  const int neg = Register(std::vector<int16_t>(8, -20000));
  struct Case {
    int gain;
    int16_t base;
    int16_t want;
  };
  // Gain is limited to 0..200 percent. 500 acts as 200: 20000 * 2 - 10000 = 30000, which also
  // shows that only the sum is saturated, since cutting the voice to 32767 first would give 22767.
  // -5 acts as 0 and leaves the 9 alone.
  const Case cases[] = {{100, 0, 20000}, {200, 0, 32767}, {500, -10000, 30000}, {-5, 9, 9}, {150, -1000, 29000}};
  for (const Case& c : cases) {
    snes_mod_audio_stop_all();
    ASSERT_TRUE(snes_mod_audio_play(clip, c.gain));
    EXPECT_EQ(Mix(1, 1, 32000, c.base)[0], c.want) << c.gain;
  }
  snes_mod_audio_stop_all();
  ASSERT_TRUE(snes_mod_audio_play(neg, 200));
  EXPECT_EQ(Mix(1)[0], -32768);
}

TEST_F(ModAudio, HalfRateClipInterpolatesHalfwayAndTruncatesTowardZero) {
  // A 16000 Hz clip in a 32000 Hz mix advances half a frame per output, so ten outputs cover the
  // five frames and every second one falls between two neighbours.
  const int clip = Register({0, 100, 300, -1, 0}, 16000);
  ASSERT_TRUE(snes_mod_audio_play(clip, 100));
  // Only the step between neighbours is truncated: 300 + (-301 / 2) = 150; -1 + (1 / 2) = -1. The
  // last frame is not interpolated.
  EXPECT_EQ(Mix(10, 1, 32000), (std::vector<int16_t>{0, 50, 100, 200, 300, 150, -1, -1, 0, 0}));

  // 0 and -1 halfway: -0.5 truncates to 0 (a shift would give -1).
  const int pair = Register({0, -1}, 16000);
  ASSERT_TRUE(snes_mod_audio_play(pair, 100));
  EXPECT_EQ(Mix(3, 1, 32000), (std::vector<int16_t>{0, 0, -1}));
}

TEST_F(ModAudio, PitchAndRatesSetTheStep) {
  std::vector<int16_t> ramp(64);
  for (int i = 0; i < 64; ++i) ramp[i] = static_cast<int16_t>(i * 10);
  const int clip = Register(ramp, 32000);
  const int v = snes_mod_audio_play_voice(clip, 100);
  // Pitch 1024 is normal speed, so 2048 reads every second frame: 0, 2, 4. The position is then 6,
  // where the next mix goes on.
  ASSERT_EQ(snes_mod_audio_set_voice_pitch(v, 2048), 1);
  EXPECT_EQ(Mix(3), (std::vector<int16_t>{0, 20, 40}));
  ASSERT_EQ(snes_mod_audio_set_voice_pitch(v, 100000), 1);  // clamped to four times
  // Four frames per output from position 6 reads frames 6 and 10 and leaves the position at 14.
  EXPECT_EQ(Mix(2), (std::vector<int16_t>{60, 100}));
  ASSERT_EQ(snes_mod_audio_set_voice_pitch(v, 1), 1);  // clamped to a quarter
  // Positions 14, 14.25 and 14.5 give 140, 142.5 cut to 142, and 145.
  EXPECT_EQ(Mix(3), (std::vector<int16_t>{140, 142, 145}));
}

TEST_F(ModAudio, LoopWindows) {
  std::vector<int16_t> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<int16_t>(i);
  const int clip = Register(ramp);
  // The last two arguments are the window's start and its exclusive end; an end of 0 means the end
  // of the clip. A window needs at least two frames.
  EXPECT_EQ(snes_mod_audio_play_loop(clip, 100, 10, 11), 0) << "a window of one frame";
  EXPECT_EQ(snes_mod_audio_play_loop(clip, 100, 98, 0) != 0, true) << "98..99 is two frames";
  snes_mod_audio_stop_all();

  const int v = snes_mod_audio_play_loop(clip, 100, 10, 0);
  ASSERT_NE(v, 0);
  // Playback begins at frame 0, not at the window: frames 0 to 99 sound once, then 10 to 99 repeat
  // every 90 outputs, so the next wrap comes at output 190.
  std::vector<int16_t> out = Mix(200);
  EXPECT_EQ(out[99], 99);
  EXPECT_EQ(out[100], 10);
  EXPECT_EQ(out[189], 99);
  EXPECT_EQ(out[190], 10);
  EXPECT_EQ(snes_mod_audio_voice_active(v), 1);

  snes_mod_audio_stop_all();
  ASSERT_NE(snes_mod_audio_play_loop(clip, 100, 150, 4), 0);  // start past the end: 0..3
  EXPECT_EQ(Mix(9), (std::vector<int16_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}));

  // A loop of 3.5 frames per step keeps the fraction across the wrap.
  snes_mod_audio_stop_all();
  const int w = snes_mod_audio_play_loop(clip, 100, 0, 4);
  // 1536 is 1.5 frames per output: positions 0, 1.5, 3 and 4.5, which wraps to 0.5 in the
  // four-frame window. The values 1.5 and 0.5 are cut to 1 and 0.
  ASSERT_EQ(snes_mod_audio_set_voice_pitch(w, 1536), 1);
  EXPECT_EQ(Mix(4), (std::vector<int16_t>{0, 1, 3, 0}));
}

TEST_F(ModAudio, VoiceEndsAtTheClipsEnd) {
  const int clip = Register({5, 6, 7});
  const int v = snes_mod_audio_play_voice(clip, 100);
  // The three outputs up to the end carry the clip; the rest of the buffer is left as it was.
  EXPECT_EQ(Mix(5), (std::vector<int16_t>{5, 6, 7, 0, 0}));
  EXPECT_EQ(snes_mod_audio_voice_active(v), 0);
}

TEST_F(ModAudio, AllocationAndReplacement) {
  const int once = Register(std::vector<int16_t>(1000, 1));
  EXPECT_EQ(snes_mod_audio_play(once, 100), 1) << "play answers 1, not a handle";
  snes_mod_audio_stop_all();

  std::vector<int> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(snes_mod_audio_play_loop(once, 100, 0, 0));
  // The low four bits of a handle are the voice number plus one, so eight voices give 1 to 8.
  // Nothing is mixed in this test, so no voice runs out by itself.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(handles[i] & 0xF, i + 1);
  // All loop: the cursor's voice (0), then the cursor moves on.
  const int ninth = snes_mod_audio_play_voice(once, 100);
  EXPECT_EQ(ninth & 0xF, 1);
  EXPECT_EQ(snes_mod_audio_voice_active(handles[0]), 0) << "taken over";
  // Voice 0 does not loop now, but the search starts at the cursor (1): all others loop, so 0.
  EXPECT_EQ(snes_mod_audio_play_voice(once, 100) & 0xF, 1);
  // Cursor is 1 again; all of 1..7 loop and 0 does not.
  snes_mod_audio_stop_voice(handles[5]);
  EXPECT_EQ(snes_mod_audio_play_voice(once, 100) & 0xF, 6) << "a free voice first; the cursor stays";
  EXPECT_EQ(snes_mod_audio_play_loop(once, 100, 0, 0) & 0xF, 6) << "from cursor 1: 1..4 loop, 5 does not";
  EXPECT_EQ(snes_mod_audio_play_voice(once, 100) & 0xF, 1) << "from cursor 6: 6 and 7 loop, 0 does not";
}

TEST_F(ModAudio, StaleHandlesAreRefused) {
  const int clip = Register(std::vector<int16_t>(1000, 1));
  const int stopped = snes_mod_audio_play_voice(clip, 100);
  snes_mod_audio_stop_voice(stopped);
  const int reused = snes_mod_audio_play_voice(clip, 100);
  EXPECT_EQ(reused & 0xF, stopped & 0xF) << "the same voice number";
  const int finished_clip = Register({1});
  const int finished = snes_mod_audio_play_voice(finished_clip, 100);
  // Two outputs run past the one-frame clip and finish its voice, while the 1000-frame voice goes
  // on.
  Mix(2);
  // Besides the two outdated handles: 0, -1 and 0x10 name no voice in their low bits, or are not
  // positive, and 9 would be a ninth voice.
  for (int h : {stopped, finished, 0, -1, 9, 0x10}) {
    EXPECT_EQ(snes_mod_audio_voice_active(h), 0) << h;
    EXPECT_EQ(snes_mod_audio_set_voice_gain(h, 50), 0) << h;
    EXPECT_EQ(snes_mod_audio_set_voice_pitch(h, 2048), 0) << h;
  }
  // Stopping through the old handle must not hit the new voice that now uses the same number.
  snes_mod_audio_stop_voice(stopped);
  EXPECT_EQ(snes_mod_audio_voice_active(reused), 1);
  EXPECT_EQ(snes_mod_audio_set_voice_gain(reused, 50), 1);
  EXPECT_GT(reused, 0);
  EXPECT_EQ(snes_mod_audio_play_voice(0, 100), 0);
  EXPECT_EQ(snes_mod_audio_play_voice(65, 100), 0);
}

TEST_F(ModAudio, StopAllAndUnregisterSilence) {
  const int a = Register(std::vector<int16_t>(100, 10));
  const int b = Register(std::vector<int16_t>(100, 1000));
  ASSERT_TRUE(snes_mod_audio_play(a, 100));
  ASSERT_TRUE(snes_mod_audio_play(b, 100));
  EXPECT_EQ(Mix(1)[0], 1010);
  // Unregistering a clip also ends the voices playing it: the sum drops from 1010 to the 10 of the
  // other clip.
  snes_mod_audio_unregister(b);
  EXPECT_EQ(Mix(1)[0], 10);

  // Compared with a value read just before, since each stop_all, including the one in Clear, moves
  // the count on.
  const uint32_t generation = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);
  EXPECT_EQ(Mix(1)[0], 0);
  ASSERT_TRUE(snes_mod_audio_play(a, 100)) << "clips stay registered";
  EXPECT_EQ(Mix(1)[0], 10);
}

TEST_F(ModAudio, MixIgnoresBadArguments) {
  ASSERT_TRUE(snes_mod_audio_play(Register({500}), 100));
  struct Case {
    int frames;
    uint32_t rate, channels;
  };
  for (const Case& c : {Case{0, 32000, 1}, Case{-1, 32000, 1}, Case{1, 7999, 1}, Case{1, 192001, 1}, Case{1, 32000, 3}}) {
    // Three samples are enough for one frame of the refused three-channel case.
    std::vector<int16_t> buf(3, 4);
    snes_mod_audio_mix(buf.data(), c.frames, c.rate, c.channels);
    EXPECT_EQ(buf, std::vector<int16_t>(3, 4));
  }
  snes_mod_audio_mix(nullptr, 1, 32000, 1);
  // The clip is one frame long, so had any refused call moved the voice it would be past its end
  // and this mix would give 0.
  EXPECT_EQ(Mix(1)[0], 500) << "the voice did not advance";
}

// The audio thread mixes under the lock while the emulation thread starts and stops voices; run
// under ThreadSanitizer this shows the lock covers every table.
TEST_F(ModAudio, MixingAndControlOnTwoThreads) {
  const int clip = Register(std::vector<int16_t>(64, 100));
  std::atomic<bool> done{false};
  std::thread mixer([&] {
    std::vector<int16_t> buf(128);
    // Only the locking is under test here: the buffer is never cleared and its contents are not
    // checked.
    while (!done.load()) {
      RtlApuLock();
      snes_mod_audio_mix(buf.data(), 64, 48000, 2);
      RtlApuUnlock();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // This thread does not take the lock itself, so the control functions have to do it. The voice
    // may finish on the mixer thread before its pitch is set, so that result is ignored.
    const int v = snes_mod_audio_play_voice(clip, 100);
    snes_mod_audio_set_voice_pitch(v, 512 + i);
    if (i % 3 == 0) snes_mod_audio_stop_voice(v);
    if (i % 100 == 0) snes_mod_audio_stop_all();
  }
  done.store(true);
  mixer.join();
  snes_mod_audio_stop_all();
  EXPECT_EQ(Mix(1)[0], 0);
}

}  // namespace
