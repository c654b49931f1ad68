// Shadow mixer and verifier: arming, verdicts on synthetic envelopes, output while engaged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu/dsp_shadow.h"
#include "sdsp_scene.h"

namespace {

// Feeder::window makes this many judge calls, so one call spans one verdict window and the tests
// can count verdicts by calls.
constexpr int kWindow = 65536;

// Frees the shadow on an early ASSERT return too; the "0" case passes null to dsp_shadow_free.
struct ShadowPtr {
  DspShadow* p;
  ~ShadowPtr() { dsp_shadow_free(p); }
};

TEST(ShadowArming, TheVariableArmsItUnlessItIsExactly0) {
  unsetenv("CORVANE_AUDIO_SHADOW");
  EXPECT_EQ(dsp_shadow_create(), nullptr);
  const struct {
    const char* value;
    bool armed;
  } cases[] = {{"0", false}, {"", true}, {"00", true}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("CORVANE_AUDIO_SHADOW", c.value, 1);
    ShadowPtr s{dsp_shadow_create()};
    ASSERT_EQ(s.p != nullptr, c.armed);
    if (s.p) {
      EXPECT_EQ(s.p->armed, 1u);
      EXPECT_EQ(s.p->gain, 1.0f);
      EXPECT_EQ(s.p->required, 1u);
      EXPECT_EQ(s.p->engaged, 0);
    }
  }
  unsetenv("CORVANE_AUDIO_SHADOW");
}

// Feeds one verifier window. The hardware envelope is `amp` (modulated over the window
// unless flat), the shadow is `ratio` times it, or flat at that level when shadow_flat.
struct Feeder {
  DspShadow* s;
  std::vector<float> wave = make_wave();

  static std::vector<float> make_wave() {
    std::vector<float> w(kWindow);
    // Four whole sine cycles of 16,384 samples fill the window, so it ends at the phase where the
    // next begins. The values swing between 0.5 and 1.5 and give the verifier a moving envelope to
    // correlate.
    for (int n = 0; n < kWindow; n++) w[n] = 1.0f + 0.5f * std::sin(2.0f * 3.14159265f * n / 16384.0f);
    return w;
  }

  void window(float amp, float ratio, bool flat = false, bool shadow_flat = false) {
    for (int n = 0; n < kWindow; n++) {
      const float hw = amp * (flat ? 1.0f : wave[n]);
      const float sh = shadow_flat ? amp * ratio : hw * ratio;
      shadow_verifier_judge(s, hw, -hw, sh, -sh);
    }
  }
};

class ShadowVerifier : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("CORVANE_AUDIO_SHADOW", "1", 1);
    shadow = dsp_shadow_create();
    ASSERT_NE(shadow, nullptr);
    feed.s = shadow;
  }
  void TearDown() override {
    dsp_shadow_free(shadow);
    unsetenv("CORVANE_AUDIO_SHADOW");
  }
  DspShadow* shadow = nullptr;
  Feeder feed{nullptr};
};

TEST_F(ShadowVerifier, NearSilentWindowsGiveNoVerdict) {
  feed.window(0.1f, 1.0f);
  // The check needs an engaged shadow first. In the quiet windows below, the hardware peaks at
  // 0.0015 while the shadow reaches 0.009, so a low hardware level is enough to withhold a strike.
  ASSERT_EQ(shadow->engaged, 1);
  // Three windows that would each strike (ratio 6) but sit below the 0.002 level.
  for (int i = 0; i < 3; i++) feed.window(0.001f, 6.0f);
  EXPECT_EQ(shadow->engaged, 1);
  EXPECT_EQ(shadow->strikes, 0u);
  EXPECT_EQ(shadow->required, 1u);
  EXPECT_EQ(shadow->calibrationCount, 0u);
}

TEST_F(ShadowVerifier, AConstantEnvelopeCountsAsCorrelated) {
  // The first window holds the followers' rise; the second is flat and agrees.
  feed.window(0.1f, 1.0f, true);
  // A flat envelope has zero variance, so a correlation formula would divide zero by zero; the
  // verifier has to take this case as agreement.
  feed.window(0.1f, 1.0f, true);
  EXPECT_EQ(shadow->engaged, 1);
}

TEST_F(ShadowVerifier, AFlatShadowAgainstAMovingHardwareEnvelopeHasNoCorrelation) {
  // Both sides average 0.1, so the level ratio is near 1 and the missing correlation must be what
  // refuses the window.
  for (int i = 0; i < 3; i++) feed.window(0.1f, 1.0f, false, true);
  EXPECT_EQ(shadow->engaged, 0);
  EXPECT_EQ(shadow->agreeing, 0u);
  EXPECT_EQ(shadow->calibrationCount, 0u);
}

TEST_F(ShadowVerifier, EngagesAtOnceOnRatiosNearOne) {
  const float ratios[] = {0.9f, 0.95f, 1.0f};
  feed.window(0.1f, ratios[0]);
  EXPECT_EQ(shadow->engaged, 1);
  for (float r : ratios) feed.window(0.1f, r);
  EXPECT_EQ(shadow->engaged, 1);
  EXPECT_EQ(shadow->calibrated, 0);
  EXPECT_EQ(shadow->calibrationCount, 0u);
  EXPECT_EQ(shadow->gain, 1.0f);
}

TEST_F(ShadowVerifier, CalibratesTheGainFromThreeSteadyLowRatios) {
  feed.window(0.1f, 0.5f);
  feed.window(0.1f, 0.52f);
  EXPECT_EQ(shadow->calibrated, 0);
  feed.window(0.1f, 0.51f);
  EXPECT_EQ(shadow->calibrated, 1);
  // The gain is the reciprocal of the typical ratio: 1 / 0.51 = 1.961.
  EXPECT_NEAR(shadow->gain, 1.96f, 0.01f);
  EXPECT_EQ(shadow->engaged, 0);  // calibration gives no verdict
}

TEST_F(ShadowVerifier, EachDegradationDoublesTheAgreeingWindowsNeeded) {
  feed.window(0.1f, 1.0f);
  ASSERT_EQ(shadow->engaged, 1);
  // The requirement goes 1, 2, 4, 8, 16 and stays there; the second 16 checks the cap. In each
  // round two bad windows leave the shadow engaged, the third drops it, and need - 1 agreeing
  // windows are one too few.
  for (uint32_t need : {2u, 4u, 8u, 16u, 16u}) {
    SCOPED_TRACE(need);
    // Three out-of-range windows strike out.
    for (int i = 0; i < 2; i++) feed.window(0.1f, 6.0f);
    EXPECT_EQ(shadow->engaged, 1);
    feed.window(0.1f, 6.0f);
    ASSERT_EQ(shadow->engaged, 0);
    EXPECT_EQ(shadow->required, need);
    EXPECT_NE(std::string(shadow->message).find("level ratio 6."), std::string::npos) << shadow->message;
    for (uint32_t i = 1; i < need; i++) feed.window(0.1f, 1.0f);
    EXPECT_EQ(shadow->engaged, 0);
    EXPECT_EQ(shadow->agreeing, need - 1);
    feed.window(0.1f, 1.0f);
    EXPECT_EQ(shadow->engaged, 1);
  }
}

// Voice 0 holds still on a constant 8000 buffer at level 2032, full left volume, main
// volume 127; the echo adds ((4096 & ~1) x 64) >> 7 = 2048 from a buffer word of 8192.
void still_scene(DspScene& s) {
  for (int16_t& b : s.voice(0).decodeBuffer) b = 8000;
  // With bit 7 of ADSR1 clear, GAIN sets the envelope; $7F is a direct level of 127 x 16 = 2032.
  s.w(0x05, 0x00);
  s.w(0x07, 0x7F);
  s.w(0x00, 64);
  s.w(0x0C, 127);
  // The echo buffer starts at $4000, so 0x20 at $4001 is the high byte of the first left word:
  // $2000 = 8192. The filter halves it and multiplies by 64/64, giving 4096.
  s.w(0x6D, 0x40);
  s.w(0x7F, 64);
  s.w(0x2C, 64);
  s.ram[0x4001] = 0x20;
}

TEST(ShadowMix, EngagedShadowMixReplacesTheVoiceMixAndKeepsTheEcho) {
  setenv("CORVANE_AUDIO_SHADOW", "1", 1);
  DspScene s;
  // The variable matters only while the scene is constructed. Clearing it before the ASSERT keeps
  // a failure here from arming later scenes.
  unsetenv("CORVANE_AUDIO_SHADOW");
  ASSERT_NE(s.dsp->shadow, nullptr);
  still_scene(s);
  s.run(1);
  // Hardware: sample 8003, output 7940, main (127 x 7940) >> 7 = 7877.
  EXPECT_EQ(s.left(0), 7877 + 2048);
  // Engaged by hand: two samples are far short of the 65,536 a verdict needs, so the verifier does
  // not change the flag.
  s.dsp->shadow->engaged = 1;
  s.run(1);
  // Shadow: 0.25 x 2 x 8000 = 4000 at fraction 0, x 2032/2048 x 127/128 = 3937.7.
  EXPECT_EQ(s.left(1), 3937 + 2048);
  EXPECT_EQ(s.right(1), 0);
}

TEST(ShadowMix, ArmedButNotEngagedLeavesTheHardwareOutput) {
  DspScene plain;
  build_multivoice_echo_scene(plain);
  setenv("CORVANE_AUDIO_SHADOW", "1", 1);
  DspScene shadowed;
  unsetenv("CORVANE_AUDIO_SHADOW");
  ASSERT_NE(shadowed.dsp->shadow, nullptr);
  build_multivoice_echo_scene(shadowed);
  // 4,000 samples end before the first verdict window, so the shadow runs without engaging and the
  // two rings must match byte for byte.
  plain.run(4000);
  shadowed.run(4000);
  EXPECT_EQ(shadowed.dsp->shadow->engaged, 0);
  EXPECT_EQ(0, std::memcmp(plain.dsp->ring, shadowed.dsp->ring, sizeof plain.dsp->ring));
}

TEST(ShadowMix, ADegradationIsLoggedOnceAndCleared) {
  setenv("CORVANE_AUDIO_SHADOW", "1", 1);
  DspScene s;
  unsetenv("CORVANE_AUDIO_SHADOW");
  // Planting the text by hand replaces the three bad windows a real degradation takes.
  std::snprintf(s.dsp->shadow->message, sizeof s.dsp->shadow->message, "test");
  testing::internal::CaptureStderr();
  s.run(2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[audio] SNES S-DSP shadow DEGRADED: test\n"), std::string::npos) << err;
  EXPECT_EQ(s.dsp->shadow->message[0], '\0');
}

}  // namespace
