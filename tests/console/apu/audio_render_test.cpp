// Host audio renderer: resampling, fill steering, underflow hold-and-fade, fade-in, mixers.
#include <gtest/gtest.h>

#include <vector>

#include "console/apu/audio_render.h"
#include "sdsp_scene.h"
#include "stubs/test_mix_pcm.h"

namespace {

class AudioRender : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlSetAudioOutputRate(32040);
    RtlAudioResetTimeline();
  }

  // Appends frames to the S-DSP ring as the producer would.
  void produce(uint32_t count, int16_t l, int16_t r) {
    for (uint32_t i = 0; i < count; i++) {
      int16_t* f = s.dsp->ring[s.dsp->ringWrite & (kDspRingFrames - 1)];
      f[0] = l;
      f[1] = r;
      s.dsp->ringWrite++;
    }
  }

  std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), 12345);
    RtlRenderAudio(out.data(), frames, 2);
    return out;
  }

  // Renders and returns how many ring frames the block consumed.
  uint32_t consumed_by(int frames) {
    const uint32_t before = dsp_available(s.dsp);
    render(frames);
    return before - dsp_available(s.dsp);
  }

  DspScene s;
};

TEST_F(AudioRender, FadesInOver64FramesAfterAReset) {
  produce(3000, 6400, -3200);
  const std::vector<int16_t> out = render(200);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(out[2 * i], 100 * i) << i;
    EXPECT_EQ(out[2 * i + 1], -50 * i) << i;
  }
  for (int i = 64; i < 200; i++) EXPECT_EQ(out[2 * i], 6400) << i;
}

TEST_F(AudioRender, InterpolatesLinearlyBetweenRingFrames) {
  // A fill of 2136 holds the ratio at exactly 1: at 64,080 Hz the step is one half.
  RtlSetAudioOutputRate(64080);
  for (int k = 0; k < 2136; k++) produce(1, static_cast<int16_t>(k * 10), static_cast<int16_t>(-k * 10));
  std::vector<int16_t> out = render(400);
  for (int i = 100; i < 400; i++) {
    EXPECT_EQ(out[2 * i], 5 * i) << i;
    EXPECT_EQ(out[2 * i + 1], -5 * i) << i;
  }
  EXPECT_EQ(dsp_available(s.dsp), 2136u - 200u);
}

TEST_F(AudioRender, ExactlyNeedFramesRenderTheWholeBlockOneFewerFadesOut) {
  // A fill above 2,349.6 clamps the ratio to 1.005: need = trunc(2399 x 1.005) + 2 = 2412.
  produce(2412, 3000, -3000);
  std::vector<int16_t> out = render(2400);
  EXPECT_EQ(out[2 * 2399], 3000);
  // The block advanced by trunc(2400 x 1.005), which binary rounding puts at 2411.
  EXPECT_EQ(dsp_available(s.dsp), 1u);

  RtlAudioResetTimeline();
  produce(2411, 3000, -3000);
  out = render(2400);
  // x = 2409, n = trunc(2409 / 1.005) + 1 = 2398; the last two frames fade from the hold.
  EXPECT_EQ(out[2 * 2397], 3000);
  EXPECT_EQ(out[2 * 2398], 3000);
  EXPECT_EQ(out[2 * 2399], 3000 * 63 / 64);
  EXPECT_EQ(out[2 * 2399 + 1], -3000 * 63 / 64);
}

TEST_F(AudioRender, EmptyOrSingleFrameRingFadesTheHoldThenSilenceThenFadesIn) {
  for (uint32_t left : {0u, 1u}) {
    SCOPED_TRACE(left);
    RtlAudioResetTimeline();
    produce(3000, 6400, -6400);
    render(100);  // past the fade-in: the hold is 6400
    dsp_advance(s.dsp, dsp_available(s.dsp) - left);
    std::vector<int16_t> out = render(100);
    for (int j = 0; j < 64; j++) EXPECT_EQ(out[2 * j], 6400 * (64 - j) / 64) << j;
    for (int j = 64; j < 100; j++) EXPECT_EQ(out[2 * j], 0) << j;
    EXPECT_EQ(dsp_available(s.dsp), left);  // a lone frame is not consumed
    // A second underflow in a row starts from a hold of 0: silence.
    out = render(100);
    for (int j = 0; j < 100; j++) EXPECT_EQ(out[2 * j], 0) << j;
    // Then the next block fades in from gain 0.
    produce(3000, 6400, -6400);
    out = render(100);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 100);
    EXPECT_EQ(out[2 * 80], 6400);
  }
}

struct StepCase {
  uint32_t fill;
  uint32_t consumed;  // by 1,000 frames at 48,000 Hz
};

TEST_F(AudioRender, RatioClampsKeepTheStepWithinHalfAPercentAt48k) {
  // step = 0.6675 x ratio: 1,000 frames consume trunc(1000 x step) ring frames.
  const StepCase cases[] = {{8192, 670}, {2350, 670}, {2136, 667}, {1922, 664}, {1000, 664}};
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.fill);
    RtlAudioResetTimeline();
    RtlSetAudioOutputRate(48000);
    produce(c.fill, 100, 100);
    EXPECT_EQ(consumed_by(1000), c.consumed);
  }
}

TEST_F(AudioRender, ResetReseedsTheSmoothedFillFromTheNextBlock) {
  RtlSetAudioOutputRate(48000);
  produce(8000, 100, 100);
  consumed_by(1000);
  consumed_by(1000);
  RtlAudioResetTimeline();
  EXPECT_EQ(dsp_available(s.dsp), 0u);
  produce(1000, 100, 100);
  // Seeded at 1,000, not smoothed down from ~8,000 (which would still clamp high: 670).
  EXPECT_EQ(consumed_by(1000), 664u);
}

TEST_F(AudioRender, OutputRateLimits) {
  RtlSetAudioOutputRate(48000);
  RtlSetAudioOutputRate(7999);
  EXPECT_EQ(RtlAudioOutputRate(), 48000.0);
  RtlSetAudioOutputRate(192001);
  EXPECT_EQ(RtlAudioOutputRate(), 48000.0);
  RtlSetAudioOutputRate(8000);
  EXPECT_EQ(RtlAudioOutputRate(), 8000.0);
  RtlSetAudioOutputRate(192000);
  EXPECT_EQ(RtlAudioOutputRate(), 192000.0);
}

TEST_F(AudioRender, AZeroFrameBlockOnlyRunsTheMixers) {
  produce(3000, 6400, -6400);
  const int calls = g_test_mix_pcm_calls;
  int16_t sentinel[2] = {77, 77};
  RtlRenderAudio(sentinel, 0, 2);
  EXPECT_EQ(g_test_mix_pcm_calls, calls + 1);
  EXPECT_EQ(g_test_mix_pcm_last_frames, 0);
  EXPECT_EQ(sentinel[0], 77);
  EXPECT_EQ(dsp_available(s.dsp), 3000u);
  // No underflow was taken and the fill was not seeded: the next block still fades in from 0.
  const std::vector<int16_t> out = render(10);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 100);
}

TEST_F(AudioRender, GamePcmIsMixedOnTopOfResampledAndFadedAudio) {
  produce(3000, 6400, -6400);
  g_test_mix_pcm_add = 5;
  std::vector<int16_t> out = render(100);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[2 * 99], 6405);
  dsp_advance(s.dsp, dsp_available(s.dsp));
  out = render(100);
  EXPECT_EQ(out[2 * 99], 5);  // over the silence after the fade-out
  g_test_mix_pcm_add = 0;
}

TEST_F(AudioRender, FastForwardEndTrimsTheRingAndCrossfadesFromTheLastOutput) {
  produce(500, 6400, -6400);
  render(100);  // last output 6400
  RtlAudioSetFastForward(1);
  EXPECT_EQ(g_audio_fast_forward, 1);
  produce(4000, -1000, 1000);
  RtlAudioSetFastForward(0);
  EXPECT_EQ(g_audio_fast_forward, 0);
  EXPECT_EQ(dsp_available(s.dsp), 1068u);
  EXPECT_EQ(g_audio_recovery_frames, 30);
  EXPECT_EQ(g_audio_recovery_remaining, 128);
  const std::vector<int16_t> out = render(200);
  // (6400 x 127 + -1000 x 1) / 128, then on to the new stream after 128 frames.
  EXPECT_EQ(out[0], (6400 * 127 - 1000) / 128);
  EXPECT_EQ(out[2 * 127], -1000);
  EXPECT_EQ(out[2 * 199], -1000);
  EXPECT_EQ(g_audio_recovery_remaining, 0);
  // Later off calls only count the trim passes down while the ring stays short.
  RtlAudioSetFastForward(0);
  EXPECT_EQ(g_audio_recovery_frames, 29);
}

}  // namespace
