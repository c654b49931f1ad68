// The host audio device under SDL's disk and dummy drivers: priming, volume, block sizes, the
// state-load bracket, back-pressure with real threads, the stream-call guard and a stress run.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/msu1.h"
#include "host/audio/host_audio.h"
#include "host/base/host_clock.h"
#include "host/base/host_services.h"
#include "kit/machine_fixture.h"
#include "kit/temp_dir.h"
#include "stubs/test_mix_pcm.h"

namespace {

std::atomic<uint64_t> g_fake_ns{0};
std::atomic<uint64_t> g_fake_step{0};
uint64_t fake_now() { return g_fake_ns.fetch_add(g_fake_step.load()); }

class HostAudio : public kit::MachineTest {
 protected:
  void start(const char* driver) {
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, driver, SDL_HINT_OVERRIDE);
    ASSERT_TRUE(SDL_Init(SDL_INIT_AUDIO)) << SDL_GetError();
  }
  void TearDown() override {
    g_audio_producer_active = false;
    DorvakHostAudioClose();
    SDL_Quit();
    snes_host_set_time_source(nullptr);
    kit::MachineTest::TearDown();
  }
  Dsp* dsp() { return snes_->apu->dsp; }
  // Appends n frames of value v to the S-DSP ring (as the S-DSP would), never past its size.
  void fill(uint32_t n, int16_t v) {
    RtlApuLock();
    Dsp* d = dsp();
    for (uint32_t i = 0; i < n && dsp_available(d) < kDspRingFrames; ++i) {
      d->ring[d->ringWrite & (kDspRingFrames - 1)][0] = v;
      d->ring[d->ringWrite & (kDspRingFrames - 1)][1] = static_cast<int16_t>(-v);
      d->ringWrite++;
    }
    RtlApuUnlock();
  }
  uint32_t available() {
    RtlApuLock();
    uint32_t n = dsp_available(dsp());
    RtlApuUnlock();
    return n;
  }
  uint64_t callbacks() {
    RtlApuLock();
    uint64_t n = g_audio_callback_count;
    RtlApuUnlock();
    return n;
  }
  static uint64_t underflows() {
    uint64_t stats[kAudioTraceStatWords];
    audio_trace_get_stats(stats);
    return stats[8];
  }
  // Polls until done() (each poll at least 2 ms, so a minute or more: the device's thread may wait
  // long for a core on a busy machine); a hang here is a fault of the code under test.
  template <typename F>
  static bool wait_for(F done, int polls = 30000) {
    for (int i = 0; i < polls; ++i) {
      if (done()) return true;
      SDL_Delay(2);
    }
    return done();
  }
  // One block straight through the callback into a private stream; returns its samples.
  std::vector<int16_t> pull_block() {
    SDL_AudioSpec spec{SDL_AUDIO_S16LE, 2, 44100};
    SDL_AudioStream* s = SDL_CreateAudioStream(&spec, &spec);
    const int bytes = g_frames_per_block * 4;
    AudioStreamCallback(nullptr, s, bytes, bytes);
    std::vector<int16_t> out(static_cast<size_t>(bytes / 2));
    EXPECT_EQ(SDL_GetAudioStreamData(s, out.data(), bytes), bytes);
    SDL_DestroyAudioStream(s);
    return out;
  }
};

TEST_F(HostAudio, BlocksAreARateSixtiethOfFrames) {
  const struct {
    int rate, frames;
  } cases[] = {{44100, 735}, {48000, 800}, {32040, 534}, {22050, 368}};
  for (auto c : cases) EXPECT_EQ(DorvakHostAudioFramesPerBlock(c.rate), c.frames) << c.rate;
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 48000));
  EXPECT_EQ(g_frames_per_block, 800);
  EXPECT_NE(g_audio_device, 0u);
  bool enable = true;
  int freq = 44100;
  DorvakHostAudioChange(&enable, &freq);
  EXPECT_TRUE(enable);
  EXPECT_EQ(g_frames_per_block, 735);
  EXPECT_TRUE(g_dialog_audio_dirty);
  enable = false;
  DorvakHostAudioChange(&enable, &freq);
  EXPECT_EQ(g_audio_stream, nullptr);
  EXPECT_EQ(g_audio_device, 0u);
  EXPECT_TRUE(DorvakHostAudioOpen(false, 44100));  // disabled: nothing opened, no failure
  EXPECT_EQ(g_audio_stream, nullptr);
}

TEST_F(HostAudio, DiskDriverPlaysSilenceUntilPrimedThenTheRing) {
  kit::TempDir dir;
  const std::string out = dir.file("out.raw");
  SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, out.c_str());
  start("disk");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));
  const uint64_t under0 = underflows();
  fill(2135, 9000);  // not yet more than 2,135
  DorvakHostAudioPause(false);
  ASSERT_TRUE(wait_for([&] { return callbacks() >= 3; }));
  EXPECT_GE(underflows() - under0, 3u);
  EXPECT_EQ(available(), 2135u);  // silence consumed nothing
  fill(4000, 9000);
  ASSERT_TRUE(wait_for([&] { return available() < 1000; }));
  // Drained to the end: playback waits for a refill again, each block an underflow.
  ASSERT_TRUE(wait_for([&] {
    RtlApuLock();
    bool primed = g_audio_primed;
    RtlApuUnlock();
    return !primed;
  }));
  const uint64_t under1 = underflows();
  ASSERT_TRUE(wait_for([&] { return underflows() > under1; }));
  DorvakHostAudioClose();
  SDL_Quit();
  const std::string raw = kit::ReadFile(out);
  ASSERT_GT(raw.size(), 735u * 4 * 3);
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  EXPECT_EQ(s[0], 0);  // the first blocks were silence
  EXPECT_EQ(s[1], 0);
  // The rendered ring reached the file: left near +9000, right near -9000.
  bool found = false;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] > 8500 && s[i + 1] < -8500) found = true;
  EXPECT_TRUE(found);
}

TEST_F(HostAudio, AnMsuTrackPlaysThroughTheRendererIntoTheDiskFile) {
  kit::TempDir dir;
  std::string pcm;
  for (int i = 0; i < 4000; ++i) pcm += std::string("\x70\x17\x90\xE8", 4);  // L 6000, R -6000
  ASSERT_TRUE(kit::WriteFile(dir.file("song-1.pcm"), pcm));
  setenv("CORVANE_MSU1", dir.file("song").c_str(), 1);
  msu1_init();
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 0x03);  // play, repeat
  ASSERT_EQ(msu1_read(0x2000), 0x31);
  g_test_mix_pcm_msu1 = true;
  const std::string out = dir.file("out.raw");
  SDL_SetHint(SDL_HINT_AUDIO_DISK_OUTPUT_FILE, out.c_str());
  start("disk");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));
  fill(4000, 0);  // a primed but silent S-DSP
  DorvakHostAudioPause(false);
  ASSERT_TRUE(wait_for([&] { return callbacks() >= 4; }));
  DorvakHostAudioClose();
  SDL_Quit();
  const std::string raw = kit::ReadFile(out);
  std::vector<int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  int frames = 0;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    if (s[i] == 6000 && s[i + 1] == -6000) ++frames;
  EXPECT_GT(frames, 1000);
}

TEST_F(HostAudio, VolumeScalesTheBlock) {
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));  // paused: only the test calls the callback
  DorvakHostAudioSetVolume(100, false);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 128);
  fill(8000, 12000);
  std::vector<int16_t> full = pull_block();
  std::vector<int16_t> block(g_audiobuffer, g_audiobuffer + full.size());
  EXPECT_EQ(full, block);
  DorvakHostAudioSetVolume(50, false);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 64);
  std::vector<int16_t> half = pull_block();
  int checked = 0;
  for (size_t i = 0; i < half.size(); ++i) {
    EXPECT_NEAR(half[i], g_audiobuffer[i] / 2.0, 1.0) << i;
    if (std::abs(g_audiobuffer[i]) > 10000) ++checked;
  }
  EXPECT_GT(checked, 100);  // the block was loud, not faded silence
  DorvakHostAudioSetVolume(100, true);
  EXPECT_EQ(g_sdl_audio_mixer_volume, 0);
  for (int16_t v : pull_block()) ASSERT_EQ(v, 0);
}

TEST_F(HostAudio, NoCallbackBetweenStateLoadBeginAndEnd) {
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));
  DorvakHostAudioPause(false);
  fill(3000, 500);
  ASSERT_TRUE(wait_for([&] { return callbacks() >= 2; }));
  g_reset_clock = false;
  g_dialog_audio_dirty = false;
  DorvakHostStateLoadBegin();
  const uint64_t during = callbacks();
  EXPECT_EQ(available(), 0u);
  fill(3000, 700);  // the loaded state's audio
  DorvakHostAudioPause(false);  // even a resumed device cannot call in
  SDL_Delay(120);
  EXPECT_EQ(callbacks(), during);
  DorvakHostStateLoadEnd();
  EXPECT_EQ(available(), 0u);
  EXPECT_TRUE(g_reset_clock);
  EXPECT_TRUE(g_dialog_audio_dirty);
  ASSERT_TRUE(wait_for([&] { return callbacks() > during; }));
}

TEST_F(HostAudio, BackPressureWaitsOnlyInAProducersOutermostUnlock) {
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));  // paused: nothing drains
  snes_host_set_time_source(fake_now);
  g_fake_step = 50000000;  // every clock read: 50 ms later
  fill(5000, 100);
  g_audio_producer_active = true;
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();  // nested: no wait
  EXPECT_TRUE(g_audio_producer_active);
  EXPECT_FALSE(g_audio_consumer_stalled);
  // Another thread without the producer flag never waits.
  std::thread other([] {
    RtlApuLock();
    RtlApuUnlock();
    EXPECT_FALSE(g_audio_consumer_stalled);
  });
  RtlApuUnlock();  // outermost: waits, gives up after 0.25 s of the injected clock
  other.join();
  EXPECT_TRUE(g_audio_consumer_stalled);
  EXPECT_FALSE(g_audio_producer_active);
  EXPECT_EQ(g_audio_stalled_callback, g_audio_callback_count);
  EXPECT_EQ(available(), 5000u);
  // Until the callback runs it does not wait again.
  g_audio_producer_active = true;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_TRUE(g_audio_producer_active);
  pull_block();  // the callback ran once; the ring is still too full
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_FALSE(g_audio_producer_active);
  EXPECT_TRUE(g_audio_consumer_stalled);
}

TEST_F(HostAudio, TheOutermostUnlockReturnsOnceTheCallbackDrains) {
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));
  snes_host_set_time_source(fake_now);
  g_fake_step = 0;  // the injected clock stands still: only draining ends the wait
  DorvakHostAudioPause(false);
  g_audio_producer_active = true;
  RtlApuLock();
  const uint64_t before = g_audio_callback_count;
  fill(6000, 100);  // nested lock: this unlock does not wait
  ASSERT_GT(dsp_available(dsp()), 4096u);
  RtlApuUnlock();  // outermost: waits until the device drained the ring
  EXPECT_LE(available(), 4096u);
  EXPECT_GT(callbacks(), before);
  EXPECT_TRUE(g_audio_producer_active);
  EXPECT_FALSE(g_audio_consumer_stalled);
}

TEST_F(HostAudio, AStreamCallUnderTheAudioMutexIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 44100));
  EXPECT_EXIT(
      {
        RtlApuLock();
        DorvakHostAudioFlush();
      },
      ::testing::ExitedWithCode(1), "SDL_ClearAudioStream called while holding the audio mutex");
}

TEST_F(HostAudio, StressOfFramesStateLoadsAndReopensEndsWithoutDeadlock) {
  start("dummy");
  ASSERT_TRUE(DorvakHostAudioOpen(true, 48000));
  DorvakHostAudioPause(false);
  for (int i = 0; i < 300; ++i) {
    g_audio_producer_active = g_audio_stream != nullptr;
    RtlApuLock();
    RtlApuLock();
    fill(540, static_cast<int16_t>(i));
    RtlApuUnlock();
    RtlApuUnlock();
    g_audio_producer_active = false;
    if (i % 37 == 5) {
      DorvakHostStateLoadBegin();
      fill(100, 1);
      DorvakHostStateLoadEnd();
      DorvakHostAudioPause(false);
    }
    if (i % 53 == 7) {
      bool enable = false;
      int freq = 48000;
      DorvakHostAudioChange(&enable, &freq);
      enable = true;
      freq = i % 2 ? 44100 : 48000;
      DorvakHostAudioChange(&enable, &freq);
      ASSERT_TRUE(enable);
      DorvakHostAudioPause(false);
    }
  }
  EXPECT_NE(g_audio_stream, nullptr);
}

}  // namespace
