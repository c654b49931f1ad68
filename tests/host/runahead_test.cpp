// Run-ahead: depth requests and the environment override, the speculative frames' renderSkip, the
// give-ups (no machine, no capture, unrewindable game, failed rollback load) and what a host frame
// leaves behind (frame counter, output ring position, machine state), over a test game whose frame
// counts in one word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/snes.h"
#include "host/play_services.h"
#include "host/snes_runahead.h"
#include "kit/machine_fixture.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "stubs/test_game_info.h"

// Rollback records and the output-ring cursor for these tests until the snapshot library is linked:
// the machine is one word, and every frame pushes 10 samples. Weak, so the real definitions take over.
namespace {
// The whole machine state here: game_frame adds one per frame, a save copies these four bytes and
// a load puts them back, so the value shows how many frames outlived the rollback. SetUp does not
// reset it or the other globals, so tests that count from zero need them at their initial values.
uint32_t g_machine = 0;
uint32_t g_cursor = 0;
uint64_t g_bound = 64;
bool g_fail_save = false, g_fail_load = false;
}  // namespace

__attribute__((weak)) uint64_t RtlRollbackSnapshotBound() { return g_bound; }
// Returns the number of bytes written, with 0 as failure; a failed save leaves the buffer
// untouched.
__attribute__((weak)) size_t RtlRollbackSaveToMemory(uint8_t* buffer, size_t capacity) {
  if (g_fail_save || capacity < 4) return 0;
  std::memcpy(buffer, &g_machine, 4);
  return 4;
}
// Takes only the length a save returns. On failure g_machine keeps its value, so the frames run
// since the save stay in it.
__attribute__((weak)) int RtlRollbackLoadFromMemory(const uint8_t* buffer, size_t length) {
  if (g_fail_load || length != 4) return 0;
  std::memcpy(&g_machine, buffer, 4);
  return 1;
}
__attribute__((weak)) uint32_t RtlAudioProducerCursor() { return g_cursor; }
__attribute__((weak)) void RtlAudioRewindProducer(uint32_t position) { g_cursor = position; }

namespace {

// Recorded from inside the running frame, because renderSkip and the speculative flag are back at
// their old values once the host frame returns.
struct FrameSeen {
  int render_skip, speculative;
  uint32_t pads;
};
std::vector<FrameSeen> g_frames;
// Capture phases in call order: 0 then 1 when a rollback is attempted, 1 alone when only the
// authoritative frame runs without one.
std::vector<int> g_phases;
// Nonzero lets the game be rewound; a test sets it to 0 to get the unrewindable case.
uint64_t g_game_bound = 1;

void game_frame() {
  ++g_machine;
  g_cursor += 10;
  g_frames.push_back({g_snes->renderSkip, RtlSpeculativeFrame(), g_snes->padWord[0]});
}
uint64_t game_bound() { return g_game_bound; }
void capture(void* context, int phase) {
  EXPECT_EQ(context, &g_phases);
  g_phases.push_back(phase);
}

class RunAhead : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    // A value inherited from the caller's environment would otherwise override the depths the
    // tests ask for.
    unsetenv("CORVANE_RUNAHEAD");
    // The hooks are changed in a copy, so the shared g_test_game_info stays as it was.
    info_ = g_test_game_info;
    info_.run_one_frame = game_frame;
    info_.rollback_bound = game_bound;
    RtlRegisterGame(&info_);
    snes_runahead_set_capture(capture, &g_phases);
  }
  void TearDown() override {
    snes_runahead_shutdown();
    kit::MachineTest::TearDown();
  }
  // Returns what was printed to stderr; an empty string means that no change was reported.
  static std::string set(int frames) {
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(frames);
    return testing::internal::GetCapturedStderr();
  }
  static std::string run(int input, int* result) {
    testing::internal::CaptureStderr();
    *result = snes_runahead_run_frame(input);
    return testing::internal::GetCapturedStderr();
  }
  RtlGameInfo info_{};
};

// Depth is held to 0..4 before it is compared with the current one: 7 becomes 4, so asking for 7
// again, or for 4, prints nothing.
TEST_F(RunAhead, DepthRequestsAreClampedAndReportedOnChange) {
  EXPECT_EQ(set(7), "[runahead] 4 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 4);
  EXPECT_EQ(set(7), "");
  EXPECT_EQ(set(4), "");
  EXPECT_EQ(set(-3), "[runahead] 0 frame(s) (off)\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(set(2), "[runahead] 2 frame(s)\n");
}

TEST_F(RunAhead, EnvironmentOverride) {
  struct Case {
    const char* value;
    int depth;
    const char* message;
  } cases[] = {{"2", 2, "[runahead] 2 frame(s)\n"},
               {"", 2, ""},
               {"abc", 0, "[runahead] 0 frame(s) (off)\n"},
               {"abc", 0, ""},
               {"9x", 4, "[runahead] 4 frame(s)\n"}};
  // The order of the cases matters, as each starts from the depth the last one left: empty keeps
  // 2, "abc" reads as 0 and is silent the second time, "9x" reads as 9 and is clamped to 4.
  for (const Case& c : cases) {
    setenv("CORVANE_RUNAHEAD", c.value, 1);
    testing::internal::CaptureStderr();
    snes_runahead_configure();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << '"' << c.value << '"';
    EXPECT_EQ(snes_runahead_frames(), c.depth) << '"' << c.value << '"';
  }
  unsetenv("CORVANE_RUNAHEAD");
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 4);
}

// Depth 3 runs four game frames: the authoritative one, then three speculative ones with
// renderSkip 1, 1, 0, so only the last of them is drawn.
TEST_F(RunAhead, SpeculativeFramesSkipRenderingExceptTheLast) {
  struct Case {
    int depth;
    std::vector<int> skips;
  } cases[] = {{1, {0}}, {3, {1, 1, 0}}, {4, {1, 1, 1, 0}}};
  for (const Case& c : cases) {
    set(c.depth);
    g_frames.clear();
    g_phases.clear();
    g_snes->renderSkip = 0;
    int result = 0;
    run(0x901, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(g_frames.size(), size_t(c.depth) + 1);
    EXPECT_EQ(g_frames[0].speculative, 0);
    EXPECT_EQ(g_frames[0].pads, 0x901u);
    for (int i = 0; i < c.depth; ++i) {
      EXPECT_EQ(g_frames[i + 1].render_skip, c.skips[i]) << "depth " << c.depth << " frame " << i;
      EXPECT_EQ(g_frames[i + 1].speculative, 1);
      EXPECT_EQ(g_frames[i + 1].pads, 0x901u);  // the input is repeated
    }
    EXPECT_EQ(g_phases, (std::vector<int>{0, 1}));
    EXPECT_EQ(g_snes->renderSkip, 0);
    EXPECT_EQ(RtlSpeculativeFrame(), 0);
  }
}

// At depth 3 the first host frame takes g_machine to 1, then to 4, and the load brings it back to
// 1; the cursor likewise goes to 40 and returns to 10.
TEST_F(RunAhead, AHostFrameAdvancesByExactlyTheAuthoritativeFrame) {
  set(3);
  for (int f = 1; f <= 5; ++f) {
    int result = 0;
    run(0, &result);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(snes_frame_counter, f);
    EXPECT_EQ(g_machine, uint32_t(f));
    EXPECT_EQ(g_cursor, uint32_t(10 * f));  // the speculative frames' sound is dropped
  }
}

TEST_F(RunAhead, DeclinesWithoutAMachineOrDepth) {
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int result = 1;
  run(0, &result);
  EXPECT_EQ(result, 0);  // depth 0
  set(2);
  Snes* machine = g_snes;
  g_snes = nullptr;
  EXPECT_FALSE(snes_runahead_active());
  run(0, &result);
  EXPECT_EQ(result, 0);
  g_snes = machine;
  EXPECT_TRUE(snes_runahead_active());
  // A declined call runs no game frame at all, not even the authoritative one.
  EXPECT_TRUE(g_frames.empty());
}

TEST_F(RunAhead, NoCaptureSwitchesItOffOnceWarned) {
  snes_runahead_set_capture(nullptr, nullptr);
  set(2);
  int result = 1;
  EXPECT_EQ(run(0, &result), "[runahead] host provided no frame capture; disabling run-ahead\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(snes_runahead_frames(), 0);
  set(2);
  // Setting the depth again brings back the attempt but not the message.
  EXPECT_EQ(run(0, &result), "");  // warned once per process
  EXPECT_TRUE(g_frames.empty());
}

TEST_F(RunAhead, AnUnrewindableGameGetsOneHundredNineteenFrames) {
  set(2);
  g_game_bound = 0;
  int result = 0;
  // Each of these calls runs the authoritative frame alone, without a save. The 120th also runs
  // it, hence result 1, and then sets the depth to 0.
  for (int f = 1; f <= 119; ++f) {
    g_phases.clear();
    ASSERT_EQ(run(0, &result), "") << f;
    ASSERT_EQ(result, 1);
    ASSERT_EQ(g_phases, std::vector<int>{1});
  }
  EXPECT_EQ(snes_runahead_frames(), 2);
  EXPECT_EQ(run(0, &result), "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(g_frames.size(), 120u);  // authoritative frames only
}

TEST_F(RunAhead, NoBufferOrAFailedSaveShowsTheAuthoritativeFrame) {
  set(2);
  g_bound = 0;
  int result = 0;
  EXPECT_EQ(run(0, &result), "[runahead] no snapshot buffer; running normally\n");
  EXPECT_EQ(g_phases, std::vector<int>{1});
  g_bound = 64;
  // The buffer now exists, so phase 0 is reached before the save fails. Depth stays 2: a failed
  // save costs this host frame its speculation and does not switch run-ahead off.
  g_fail_save = true;
  g_phases.clear();
  EXPECT_EQ(run(0, &result), "[runahead] snapshot buffer is 64 bytes\n");
  EXPECT_EQ(g_phases, (std::vector<int>{0, 1}));
  EXPECT_EQ(snes_runahead_frames(), 2);
  EXPECT_EQ(g_frames.size(), 2u);
}

TEST_F(RunAhead, AFailedRollbackLoadSwitchesItOffAndRestoresTheCounter) {
  set(3);
  g_fail_load = true;
  // A nonzero value, so that the check below tells restoring the old renderSkip from merely
  // clearing it.
  g_snes->renderSkip = 1;
  int result = 0;
  EXPECT_EQ(run(0, &result),
            "[runahead] snapshot buffer is 64 bytes\n"
            "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 3 extra frame(s))\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(snes_frame_counter, 1);
  EXPECT_EQ(g_snes->renderSkip, 1);
  // One authoritative and three speculative frames make 4, while snes_frame_counter is put back to
  // 1 without help from the load.
  EXPECT_EQ(g_machine, 4u);  // the guest kept the speculative frames
}

}  // namespace
