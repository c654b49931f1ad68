// The input self-test in process, with SDL's real virtual joystick: arming, the legacy answer, the
// keyboard phase, the fixture line and the pad's life. The probe reads its environment once per
// process, so each test is its own run (tests run one per process).
#include "game/input_probe.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/game_loop_services.h"

namespace {

// Fixture that gives each test a known environment with the self-test switched on. Because the
// first DorvakInputProbe call reads the variables, a test must change them before it runs any
// frame.
class InputProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DORVAK_INPUT_LEGACY_SOURCE");
    unsetenv("DORVAK_INPUT_SAVE");
    unsetenv("DORVAK_INPUT_TRACE");
    setenv("DORVAK_INPUT_SELFTEST", "1", 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_JOYSTICK)) << SDL_GetError();
  }
  void TearDown() override { SDL_Quit(); }
  // Both ends are included, so frames(1, 99) followed by a probe of 100 leaves no gap.
  void frames(unsigned from, unsigned to) {
    for (unsigned f = from; f <= to; ++f) DorvakInputProbe(f);
  }
  // Only virtual joysticks are counted, so a real controller on the machine doesn't alter the
  // result. The list from SDL_GetJoysticks belongs to the caller, hence the SDL_free.
  int virtual_pads() {
    int n = 0, virtuals = 0;
    SDL_JoystickID* ids = SDL_GetJoysticks(&n);
    for (int i = 0; i < n; ++i) virtuals += SDL_IsJoystickVirtual(ids[i]) ? 1 : 0;
    SDL_free(ids);
    return virtuals;
  }
};

TEST_F(InputProbe, EmptyLegacySourceCountsAsSet) {
  setenv("DORVAK_INPUT_LEGACY_SOURCE", "", 1);
  // The variable is already set here, but the answer stays false until the first frame has armed
  // the probe.
  EXPECT_FALSE(DorvakInputProbeLegacy());
  DorvakInputProbe(1);
  EXPECT_TRUE(DorvakInputProbeLegacy());
}

TEST_F(InputProbe, NoLegacyAnswerWithoutTheVariable) {
  DorvakInputProbe(1);
  EXPECT_FALSE(DorvakInputProbeLegacy());
}

TEST_F(InputProbe, OffUnlessTheSwitchIsExactlyOne) {
  setenv("DORVAK_INPUT_SELFTEST", "1x", 1);
  setenv("DORVAK_INPUT_LEGACY_SOURCE", "1", 1);
  // Running to 120 goes past frame 100, where an armed probe would be holding Left, so the
  // unchanged keyboard below isn't just a matter of being too early.
  frames(1, 120);
  EXPECT_FALSE(DorvakInputProbeLegacy());
  EXPECT_EQ(virtual_pads(), 0);
  bool keys[512] = {};
  EXPECT_EQ(DorvakInputProbeKeyboard(keys), keys);
}

TEST_F(InputProbe, KeyboardHoldsLeftFromFrameHundredToHundredForty) {
  bool keys[512] = {};
  keys[SDL_SCANCODE_A] = true;  // a key really down
  frames(1, 99);
  EXPECT_EQ(DorvakInputProbeKeyboard(keys), keys);
  DorvakInputProbe(100);
  const bool* seen = DorvakInputProbeKeyboard(keys);
  // A different pointer means the probe answered with its own array: the host's keys with Left
  // added, so A stays down.
  ASSERT_NE(seen, keys);
  EXPECT_TRUE(seen[SDL_SCANCODE_LEFT]);
  EXPECT_TRUE(seen[SDL_SCANCODE_A]);
  EXPECT_FALSE(seen[SDL_SCANCODE_RIGHT]);
  EXPECT_FALSE(keys[SDL_SCANCODE_LEFT]);  // the host's array is left alone
  // Left is held from the call for frame 100 until the call for 140, so 139 is the last that
  // leaves it down.
  frames(101, 139);
  EXPECT_TRUE(DorvakInputProbeKeyboard(keys)[SDL_SCANCODE_LEFT]);
  DorvakInputProbe(140);
  EXPECT_EQ(DorvakInputProbeKeyboard(keys), keys);
}

TEST_F(InputProbe, MissingFixtureSaveIsReportedAtFrameTen) {
  setenv("DORVAK_INPUT_SAVE", "/nonexistent/fixture.sav", 1);
  testing::internal::CaptureStderr();
  frames(1, 9);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // The exact comparison over eleven frames also shows that the message is printed once, not on
  // each frame.
  frames(10, 20);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[input-probe] Fixture save unavailable: /nonexistent/fixture.sav\n");
}

TEST_F(InputProbe, ClosingBeforeFrameNineHundredLeavesThePadAttached) {
  frames(1, 50);
  ASSERT_EQ(virtual_pads(), 1);
  DorvakInputProbeClose();
  EXPECT_EQ(virtual_pads(), 1);
}

TEST_F(InputProbe, FrameNineHundredDetachesThePad) {
  // Stopping at 899 first pins the detach to the call for frame 900.
  frames(1, 899);
  ASSERT_EQ(virtual_pads(), 1);
  DorvakInputProbe(900);
  EXPECT_EQ(virtual_pads(), 0);
}

}  // namespace
