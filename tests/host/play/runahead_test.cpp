// Run-ahead: depth requests and the environment override, the speculative frames' renderSkip, the
// give-ups (no machine, no capture, unrewindable game, failed rollback load) and what a host frame
// leaves behind (frame counter, output ring position, machine state), over a running sound
// cartridge with the real rollback records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/snes.h"
#include "host/diag/host_diagnostics.h"
#include "host/play/play_services.h"
#include "host/play/snes_runahead.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "tests/runtime/state_fixture.h"

namespace {

// Registers a copy of the test game whose frame function records how it was called, then runs host
// frames through run-ahead and checks those records, the captured phases and the machine left
// behind. One host frame is the authoritative frame followed by as many speculative frames as the
// depth asks for, after which the machine is rolled back. A depth must be set first; a result of 0
// tells the caller that no frame was run and that it has to run one itself. The records, the
// phases and the game's rollback bound are globals, because the hooks are plain functions without
// access to the fixture.
struct FrameSeen {
  int render_skip, speculative;
  uint32_t pads;
};
std::vector<FrameSeen> g_frames;
std::vector<int> g_phases;
// Returned as the game's rollback bound. Nonzero lets run-ahead rewind the game; one test sets 0
// to take that away.
uint64_t g_game_bound = 1;

void game_frame() {
  // Recorded before the frame runs, so the entry shows the render flag and pads that run-ahead
  // prepared for it.
  g_frames.push_back({g_snes->renderSkip, RtlSpeculativeFrame(), g_snes->padWord[0]});
  // Calls the unmodified game's function; going through the registered copy would come straight
  // back here.
  g_test_state_game_info.run_one_frame();
}
uint64_t game_bound() { return g_game_bound; }
void capture(void* context, int phase) {
  // The context given at registration has to come back unchanged with the phase.
  EXPECT_EQ(context, &g_phases);
  g_phases.push_back(phase);
}

class RunAhead : public statekit::RunningCart {
 protected:
  void SetUp() override {
    statekit::RunningCart::SetUp();
    // Qualified because the two-argument run() below hides the base class's function of that name.
    statekit::RunningCart::run(2);
    snes_frame_counter = 0;
    unsetenv("CORVANE_RUNAHEAD");
    info_ = g_test_state_game_info;
    info_.run_one_frame = game_frame;
    info_.rollback_bound = game_bound;
    RtlRegisterGame(&info_);
    // The vector's address doubles as the context that capture() checks.
    snes_runahead_set_capture(capture, &g_phases);
  }
  void TearDown() override { snes_runahead_shutdown(); }
  static std::string set(int frames) {
    testing::internal::CaptureStderr();
    snes_runahead_set_frames(frames);
    return testing::internal::GetCapturedStderr();
  }
  // Runs one host frame and returns what it printed; whether run-ahead handled the frame comes
  // back through the pointer.
  static std::string run(int input, int* result) {
    testing::internal::CaptureStderr();
    *result = snes_runahead_run_frame(input);
    return testing::internal::GetCapturedStderr();
  }
  // A member, because the runtime holds its address for the whole test and a later change to it
  // takes effect at once.
  RtlGameInfo info_{};
};

TEST_F(RunAhead, DepthRequestsAreClampedAndReportedOnChange) {
  // Requests are held to 0..4 and a message appears only when the resulting depth differs from the
  // current one, so asking for 7 and then 4 prints once.
  EXPECT_EQ(set(7), "[runahead] 4 frame(s)\n");
  EXPECT_EQ(snes_runahead_frames(), 4);
  EXPECT_EQ(set(7), "");
  EXPECT_EQ(set(4), "");
  EXPECT_EQ(set(-3), "[runahead] 0 frame(s) (off)\n");
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(set(2), "[runahead] 2 frame(s)\n");
}

TEST_F(RunAhead, EnvironmentOverride) {
  // The rows depend on their order, since both message and depth follow from what the row before
  // left. An empty value changes nothing, text without a number counts as 0, and 9x is read as 9
  // and held to 4.
  struct Case {
    const char* value;
    int depth;
    const char* message;
  } cases[] = {{"2", 2, "[runahead] 2 frame(s)\n"},
               {"", 2, ""},
               {"abc", 0, "[runahead] 0 frame(s) (off)\n"},
               {"abc", 0, ""},
               {"9x", 4, "[runahead] 4 frame(s)\n"}};
  for (const Case& c : cases) {
    setenv("CORVANE_RUNAHEAD", c.value, 1);
    testing::internal::CaptureStderr();
    snes_runahead_configure();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << '"' << c.value << '"';
    EXPECT_EQ(snes_runahead_frames(), c.depth) << '"' << c.value << '"';
  }
  unsetenv("CORVANE_RUNAHEAD");
  snes_runahead_configure();
  // With the variable gone, configuring keeps the depth already in force.
  EXPECT_EQ(snes_runahead_frames(), 4);
}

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
    // At depth 3 this is four frames: one authoritative and three speculative, of which the first
    // two skip rendering.
    ASSERT_EQ(g_frames.size(), size_t(c.depth) + 1);
    EXPECT_EQ(g_frames[0].speculative, 0);
    EXPECT_EQ(g_frames[0].pads, 0x901u);
    for (int i = 0; i < c.depth; ++i) {
      EXPECT_EQ(g_frames[i + 1].render_skip, c.skips[i]) << "depth " << c.depth << " frame " << i;
      EXPECT_EQ(g_frames[i + 1].speculative, 1);
      EXPECT_EQ(g_frames[i + 1].pads, 0x901u);  // the input is repeated
    }
    EXPECT_EQ(g_phases, (std::vector<int>{0, 1}));
    // Both the render flag and the speculative mark must be back to normal, or the next
    // authoritative frame would run as if it were still ahead.
    EXPECT_EQ(g_snes->renderSkip, 0);
    EXPECT_EQ(RtlSpeculativeFrame(), 0);
  }
}

TEST_F(RunAhead, AHostFrameAdvancesByExactlyTheAuthoritativeFrame) {
  set(3);
  for (int f = 1; f <= 5; ++f) {
    // The same frame without run-ahead, from the same state, is what the host frame must leave.
    const std::vector<uint8_t> before = statekit::memory_snapshot();
    // Kept separately and put back by hand after the load, so both versions of the frame start
    // from the same number.
    const int32_t counter = snes_frame_counter;
    uint32_t cursor = RtlAudioProducerCursor();
    RtlRunFrame(0x901);
    const std::vector<uint8_t> want_ram(g_ram, g_ram + kWorkRamSize);
    // Unsigned subtraction gives the right sample count even if the cursor wraps.
    const uint32_t want_samples = RtlAudioProducerCursor() - cursor;
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(before.data(), before.size()));
    snes_frame_counter = counter;
    // Read again after the load: only the distance moved within the frame is compared, so the
    // cursor's position need not match the first pass.
    cursor = RtlAudioProducerCursor();
    int result = 0;
    run(0x901, &result);
    ASSERT_EQ(result, 1);
    // The three speculative frames must not show in the counter.
    EXPECT_EQ(snes_frame_counter, counter + 1);
    EXPECT_EQ(std::vector<uint8_t>(g_ram, g_ram + kWorkRamSize), want_ram) << "frame " << f;
    EXPECT_EQ(RtlAudioProducerCursor() - cursor, want_samples) << "frame " << f;
  }
}

// Three hundred frames with changing pads give the same state trace (work-RAM CRC and registers,
// the cartridge's sound answers included) with run-ahead off and at depth 3.
TEST_F(RunAhead, StateTraceMatchesWithAndWithoutRunAhead) {
  const std::vector<uint8_t> start = statekit::memory_snapshot();
  auto trace = [&](int depth) {
    // Both traces begin from the same machine state and from counter 0, so their lines can be
    // compared one to one.
    EXPECT_TRUE(RtlLoadSnapshotFromMemory(start.data(), start.size()));
    snes_frame_counter = 0;
    set(depth);
    std::vector<std::string> lines;
    for (int f = 0; f < 300; ++f) {
      // The pads alternate in blocks of seven frames: frames 0 to 6 use (f % 5) << 4, so frame 3
      // gives 0x30, and frames 7 to 13 hold 0x901.
      const int pads = (f / 7) % 2 ? 0x901 : (f % 5) << 4;
      int result = 0;
      run(pads, &result);
      // At depth 0 run-ahead declines, so the frame is run the ordinary way; without this the
      // plain trace would stand still.
      if (result == 0) DorvakRunFrame(pads);
      char line[128];
      DiagStateTraceLine(uint32_t(snes_frame_counter), line, sizeof line);
      lines.push_back(line);
    }
    return lines;
  };
  const std::vector<std::string> plain = trace(0);
  const std::vector<std::string> ahead = trace(3);
  ASSERT_EQ(plain.size(), ahead.size());
  for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(plain[i], ahead[i]) << "frame " << i + 1;
  // The plain pass runs one game frame per host frame and the pass at depth 3 runs four, 1500 in
  // total.
  EXPECT_EQ(g_frames.size(), 300u + 300u * 4);
}

TEST_F(RunAhead, DeclinesWithoutAMachineOrDepth) {
  // Starts at 1, so the 0 below must have come from the call.
  int result = 1;
  run(0, &result);
  EXPECT_EQ(result, 0);  // depth 0
  set(2);
  Snes* machine = g_snes;
  g_snes = nullptr;
  EXPECT_FALSE(snes_runahead_active());
  run(0, &result);
  EXPECT_EQ(result, 0);
  // The machine is put back before the fixture is torn down; run-ahead becomes active again
  // without a new depth request.
  g_snes = machine;
  EXPECT_TRUE(snes_runahead_active());
  // The recorder saw nothing: a declined call leaves the frame entirely to the caller.
  EXPECT_TRUE(g_frames.empty());
}

TEST_F(RunAhead, NoCaptureSwitchesItOffOnceWarned) {
  snes_runahead_set_capture(nullptr, nullptr);
  set(2);
  int result = 1;
  EXPECT_EQ(run(0, &result), "[runahead] host provided no frame capture; disabling run-ahead\n");
  EXPECT_EQ(result, 0);
  // The depth itself drops to 0, so later host frames decline without looking for a capture again.
  EXPECT_EQ(snes_runahead_frames(), 0);
  set(2);
  EXPECT_EQ(run(0, &result), "");  // warned once per process
  EXPECT_TRUE(g_frames.empty());
}

TEST_F(RunAhead, AnUnrewindableGameGetsOneHundredNineteenFrames) {
  set(2);
  g_game_bound = 0;
  int result = 0;
  for (int f = 1; f <= 119; ++f) {
    g_phases.clear();
    ASSERT_EQ(run(0, &result), "") << f;
    ASSERT_EQ(result, 1);
    // Without a rollback the picture comes from the authoritative frame, so phase 1 is captured
    // and phase 0 does not occur.
    ASSERT_EQ(g_phases, std::vector<int>{1});
  }
  EXPECT_EQ(snes_runahead_frames(), 2);
  // The 120th frame reaches the limit. It still runs and returns 1, so the caller must not run it
  // a second time.
  EXPECT_EQ(run(0, &result), "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(snes_runahead_frames(), 0);
  // With speculation at depth 2 the same host frames would have recorded 360 entries.
  EXPECT_EQ(g_frames.size(), 120u);  // authoritative frames only
}

TEST_F(RunAhead, ASavedRollbackBufferIsReportedOnceAndReused) {
  set(2);
  int result = 0;
  const std::string want = "[runahead] snapshot buffer is " + std::to_string(RtlRollbackSnapshotBound()) + " bytes\n";
  EXPECT_EQ(run(0, &result), want);
  // The buffer from the first host frame is used again, so its size is not reported twice.
  EXPECT_EQ(run(0, &result), "");
  EXPECT_EQ(g_phases, (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(RunAhead, AFailedRollbackLoadSwitchesItOffAndRestoresTheCounter) {
  set(3);
  int result = 0;
  // This uses up the one-time buffer message, which would otherwise mix with the failure text
  // expected below.
  run(0, &result);  // the buffer exists
  // The record is refused once the game no longer accepts the snapshot version it holds.
  struct Refuse {
    static void frame() {
      game_frame();
      // The version is raised during a speculative frame, after the rollback record was saved.
      // Saving therefore succeeds and only the load that follows is refused.
      if (RtlSpeculativeFrame()) const_cast<RtlGameInfo*>(g_rtl_game_info)->min_snapshot_version = 99;
    }
  };
  info_.run_one_frame = Refuse::frame;
  // Set to 1 so that the check at the end can tell restoring the caller's value from merely
  // clearing it.
  g_snes->renderSkip = 1;
  const int32_t counter = snes_frame_counter;
  EXPECT_EQ(run(0, &result),
            "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 3 extra frame(s))\n");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(snes_runahead_frames(), 0);
  // The machine stays three frames ahead because it could not be rolled back, yet the counter
  // shows just the authoritative frame.
  EXPECT_EQ(snes_frame_counter, counter + 1);
  EXPECT_EQ(g_snes->renderSkip, 1);
}

}  // namespace
