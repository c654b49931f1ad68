// Hold-to-rewind's ring: clamps, snapshot cadence, opening, stepping back, commits, wrapping and
// reconfiguration, over a running test cartridge whose frames count in work RAM ($20).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "host/diag/host_diagnostics.h"
#include "host/config/kyr_config.h"
#include "kit/temp_dir.h"
#include "host/play/snes_rewind.h"
#include "host/play/play_services.h"
#include "runtime/cpu_state.h"
#include "tests/runtime/state_fixture.h"

namespace {

// Plays a test cartridge frame by frame, tells the rewind ring about each frame, then opens the
// ring, ticks back through its snapshots and commits, judging the restored point by the frame
// count the cartridge keeps in work RAM. Settings go into g_config first and take effect through
// configure(), so a test changes them before calling it. The ring, its settings and the machine
// are process-wide, which is why the fixture shuts the ring down both before and after a test. The
// frame count at the start is kept as a base, so expected values can be plain numbers of frames
// played.
class Rewind : public statekit::RunningCart {
 protected:
  void SetUp() override {
    statekit::RunningCart::SetUp();
    unsetenv("CORVANE_REWIND");
    // Configuring again with unchanged settings keeps the history, so a ring left from elsewhere
    // has to be dropped before the settings are made.
    snes_rewind_shutdown();
    g_config.rewind_depth = 240;
    g_config.rewind_interval = 4;
    // These two frames go through run() and not play(), so the ring does not count them towards
    // its first interval.
    run(2);
    base_ = frame_count();
  }
  void TearDown() override { snes_rewind_shutdown(); }
  // The cartridge's own frame count, 16 bits at $20.
  static uint32_t frame_count() { return g_ram[0x20] | g_ram[0x21] << 8; }
  // Frames played since the test started.
  uint32_t played() const { return (frame_count() - base_) & 0xFFFF; }
  // The ring is told after the frame has run, so a snapshot taken in that call holds the finished
  // frame.
  void play(int frames) {
    for (int i = 0; i < frames; ++i) {
      run(1);
      snes_rewind_note_frame();
    }
  }
  uint32_t base_ = 0;
  // Returns what configuring printed; an empty string means that it reported nothing.
  static std::string configure() {
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(Rewind, DepthAndIntervalAreClamped) {
  // 240 snapshots times 4 frames is 960 frames, or 16.0 seconds at 60 frames a second.
  EXPECT_EQ(configure(), "[snes_rewind] hold mode: 240 snapshots every 4 frames (16.0s)\n");
  // Depth is held to 4..240. Intervals of 2, 4 and 6 are kept as given, while 0, 3 and 5 fall back
  // to 4.
  struct Case {
    int depth, interval, want_depth, want_interval;
  } cases[] = {{2, 3, 4, 4}, {1000, 2, 240, 2}, {100, 6, 100, 6}, {-5, 0, 4, 4}, {4, 5, 4, 4}};
  for (const Case& c : cases) {
    snes_rewind_shutdown();
    g_config.rewind_depth = c.depth;
    g_config.rewind_interval = c.interval;
    configure();
    EXPECT_EQ(snes_rewind_depth(), c.want_depth) << c.depth;
    EXPECT_EQ(snes_rewind_interval(), c.want_interval) << c.interval;
    EXPECT_TRUE(snes_rewind_enabled());
  }
}

TEST_F(Rewind, SnapshotsAreTakenEveryIntervalthCall) {
  configure();
  play(3);
  EXPECT_EQ(snes_rewind_count(), 0);
  testing::internal::CaptureStderr();
  play(1);
  const std::string line = testing::internal::GetCapturedStderr();
  // Saving to a null buffer of size 0 writes nothing and returns the size needed, which is the
  // number the first snapshot reports.
  EXPECT_EQ(line, "[snes_rewind] snapshot is " + std::to_string(RtlSaveSnapshotToMemory(nullptr, 0)) +
                      " bytes; no thumbnails\n");
  EXPECT_EQ(snes_rewind_count(), 1);
  play(3);
  EXPECT_EQ(snes_rewind_count(), 1);
  play(1);
  EXPECT_EQ(snes_rewind_count(), 2);
}

TEST_F(Rewind, OpeningNeedsTwoSnapshots) {
  configure();
  play(4);
  EXPECT_EQ(snes_rewind_open(), 0);
  EXPECT_FALSE(snes_rewind_is_open());
  play(4);
  EXPECT_EQ(snes_rewind_open(), 1);
  // Opening restores nothing yet: the selection stays at -1 until the first tick picks the newest
  // snapshot as number 0.
  EXPECT_EQ(snes_rewind_selection(), -1);
  play(40);  // nothing is taken while open
  EXPECT_EQ(snes_rewind_count(), 2);
  snes_rewind_commit();  // no step: the ring is unchanged
  EXPECT_EQ(snes_rewind_count(), 2);
}

TEST_F(Rewind, TicksStepBackToTheOldestAndACommitKeepsTheRestoredPoint) {
  configure();
  play(20);  // snapshots at machine words 4, 8, 12, 16, 20
  ASSERT_EQ(snes_rewind_count(), 5);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(snes_rewind_tick(), 1);
    EXPECT_EQ(snes_rewind_selection(), s);
    // Selection s is s intervals behind the newest snapshot, so s = 3 restores frame 20 - 12 = 8.
    EXPECT_EQ(played(), uint32_t(20 - 4 * s));
  }
  EXPECT_EQ(snes_rewind_tick(), 0);  // the oldest stays shown
  EXPECT_EQ(snes_rewind_selection(), 4);
  snes_rewind_commit();

  snes_rewind_shutdown();
  configure();
  // The commit above left the cartridge at an earlier frame, so the base is taken again before
  // counting another 20.
  base_ = frame_count();
  play(20);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int s = 0; s <= 3; ++s) snes_rewind_tick();
  EXPECT_EQ(played(), 8u);
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  // Committing at frame 8 drops the newer snapshots 12, 16 and 20, leaving 4 and 8.
  EXPECT_EQ(snes_rewind_count(), 2);
  EXPECT_EQ(snes_rewind_selection(), -1);
  // The restored snapshot is the newest; the next one comes a full interval later.
  play(3);
  ASSERT_EQ(snes_rewind_open(), 1);
  // Three frames are too few for a new snapshot, so the first tick goes from frame 11 back to 8.
  EXPECT_EQ(snes_rewind_tick(), 1);
  EXPECT_EQ(played(), 8u);
  snes_rewind_commit();
  play(4);
  EXPECT_EQ(snes_rewind_count(), 3);
}

TEST_F(Rewind, AFullRingOverwritesTheOldest) {
  g_config.rewind_interval = 2;
  configure();
  // One snapshot more than the ring holds: they fall on frames 2 to 482 and the last one
  // overwrites frame 2.
  play(241 * 2);
  EXPECT_EQ(snes_rewind_count(), 240);
  ASSERT_EQ(snes_rewind_open(), 1);
  while (snes_rewind_tick()) {
  }
  EXPECT_EQ(snes_rewind_selection(), 239);
  // Selection 239 is 239 intervals of 2 behind frame 482, and 482 - 478 = 4.
  EXPECT_EQ(played(), 4u);  // the first snapshot (2) is gone
}

TEST_F(Rewind, SameSettingsKeepHistoryAndAChangedIntervalDropsIt) {
  configure();
  play(12);
  EXPECT_EQ(configure(), "");
  EXPECT_EQ(snes_rewind_count(), 3);
  g_config.rewind_interval = 6;
  // The reported span follows the new interval: 240 * 6 / 60 = 24.0 seconds.
  EXPECT_EQ(configure(), "[snes_rewind] hold mode: 240 snapshots every 6 frames (24.0s)\n");
  EXPECT_EQ(snes_rewind_count(), 0);
}

TEST_F(Rewind, EnvironmentSwitchesItOff) {
  setenv("CORVANE_REWIND", "0", 1);
  EXPECT_EQ(configure(), "");
  EXPECT_FALSE(snes_rewind_enabled());
  play(40);
  // Forty frames would have given ten snapshots at this interval, so zero shows that frame notes
  // are ignored while rewind is off.
  EXPECT_EQ(snes_rewind_count(), 0);
  EXPECT_EQ(snes_rewind_open(), 0);
  unsetenv("CORVANE_REWIND");
  snes_rewind_shutdown();
  setenv("CORVANE_REWIND", "1", 1);
  configure();
  EXPECT_TRUE(snes_rewind_enabled());
}

TEST_F(Rewind, ARefusedSnapshotStopsAndCommitsWhereItFailed) {
  configure();
  play(16);
  ASSERT_EQ(snes_rewind_open(), 1);
  ASSERT_EQ(snes_rewind_tick(), 1);
  // A game that no longer accepts the snapshots' version: the second step back is refused.
  RtlGameInfo refusing = g_test_state_game_info;
  RtlRegisterGame(&refusing);
  // Raised after registration, through the structure the runtime was given, so the snapshots
  // already in the ring become too old to load.
  refusing.min_snapshot_version = 99;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_rewind_tick(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes_rewind] internal snapshot refused; stopped\n");
  EXPECT_FALSE(snes_rewind_is_open());
  // Of the snapshots 4, 8, 12 and 16, the refusal came at selection 1, which is frame 12.
  // Committing there drops 16 and keeps three.
  EXPECT_EQ(snes_rewind_count(), 3);
}

// Each rewind trace line names a frame whose state trace carried the same work-RAM CRC.
TEST_F(Rewind, RewindTraceLinesMatchTheStateTraceOfTheirFrame) {
  configure();
  std::map<uint32_t, std::string> crc_of_frame;
  for (int f = 0; f < 40; ++f) {
    play(1);
    char line[128];
    DiagStateTraceLine(uint32_t(snes_frame_counter), line, sizeof line);
    const std::string text = line;
    // The CRC is the eight characters after the first comma of the state trace line; it is stored
    // under the frame counter of that moment.
    crc_of_frame[uint32_t(snes_frame_counter)] = text.substr(text.find(',') + 1, 8);
  }
  kit::TempDir dir("rewind_trace");
  const std::string path = dir.file("rewind.txt");
  ASSERT_EQ(snes_rewind_open(), 1);
  int steps = 0;
  while (snes_rewind_tick()) {
    // The counter is read after the tick, so the line carries the number of the restored frame and
    // not of the frame where rewinding began.
    DiagRewindTraceAppend(path.c_str(), uint32_t(snes_frame_counter));
    ++steps;
  }
  snes_rewind_commit();
  EXPECT_EQ(steps, 10);
  std::istringstream lines(kit::ReadFile(path));
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    const uint32_t frame = uint32_t(std::stoul(line.substr(0, line.find(','))));
    ASSERT_TRUE(crc_of_frame.count(frame)) << line;
    // In a rewind trace line the frame number stands before the first comma and the CRC after the
    // last.
    EXPECT_EQ(line.substr(line.rfind(',') + 1), crc_of_frame[frame]) << line;
    ++checked;
  }
  // Forty frames at an interval of 4 make ten snapshots. The count also keeps an empty trace file
  // from passing unnoticed.
  EXPECT_EQ(checked, 10);
}

TEST_F(Rewind, SecondsAndOverlay) {
  configure();
  play(12);
  snes_rewind_open();
  EXPECT_EQ(snes_rewind_selected_seconds(), 0.0f);
  snes_rewind_tick();
  snes_rewind_tick();
  // The snapshots are at frames 4, 8 and 12; the second tick selects 8, which is 4 frames before
  // the newest.
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 4.0f / 60.0f);
  // The outputs start with values that are neither null nor zero, so the checks below show that
  // the call cleared them. The height pointer may be null.
  const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
  int w = 5;
  EXPECT_EQ(snes_rewind_overlay_image(&px, &w, nullptr), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
}

}  // namespace
