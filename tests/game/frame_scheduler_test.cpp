// The game's frame scheduler on a test cartridge whose mode byte picks what the guest does: the
// first frame and the NMI edge, the $4210 flag without NMI, IRQ delivery and its mask, idle frames
// (WAI and a spin) and their timing trace, full frames from line 225, an unopenable trace and a
// handler that never returns (both in child processes).
#include "game/frame_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "game/game_info.h"
#include "host/game_loop_services.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

enum Mode : uint8_t {
  kNmiBusy,
  kPoll4210,
  kIrqNoAck,
  kIrqBeam,
  kNmiWai,
  kIrqStuck,
  kHdmaAtStart,
  kHdmaAtLine100,
  kIrqMasked,
  kIdleSpin,
};

constexpr uint64_t kFrameClocks = 357368;

void boot(Mode mode) {
  static std::vector<uint8_t> image;
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("game_sched")).at(0x00, 0xFFB0, {mode});
  image = cart.build();
  RtlRegisterGame(&kGameInfo);
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
}

void run_frames(int n) {
  for (int f = 0; f < n; ++f) ASSERT_EQ(DorvakRunFrame(0), 0) << "frame " << f;
}

TEST(GameScheduler, FirstFrameStartsAtTheResetVectorAndEveryLaterFrameBringsOneNmi) {
  boot(kNmiBusy);
  run_frames(1);
  EXPECT_EQ(g_ram[0x30], 0);
  EXPECT_EQ(g_dorvak_sched.vblank_due, 1);
  EXPECT_NE(g_ram[0x40], 0) << "the main program ran from the reset vector";
  run_frames(9);
  EXPECT_EQ(g_ram[0x30], 9);
}

TEST(GameScheduler, WithNmiDisabledTheVblankFlagStillRises) {
  boot(kPoll4210);
  run_frames(12);
  EXPECT_EQ(g_ram[0x34], 11);
}

TEST(GameScheduler, AnUnacknowledgedIrqComesAgainAtTheNextSlice) {
  boot(kIrqNoAck);
  run_frames(1);
  // Line 100 to 225 is over a hundred slices; each one starts with the IRQ again.
  EXPECT_GT(g_ram[0x32], 100);
}

TEST(GameScheduler, APendingIrqWaitsWhileTheGameHoldsIrqsOff) {
  boot(kIrqMasked);
  run_frames(2);
  EXPECT_NE(g_ram[0x42], 0) << "the main program ran";
  EXPECT_EQ(int{g_ram[0x32]}, 0) << "the handler ran with I set";
}

TEST(GameScheduler, AnIrqIsTakenAtTheFirstSliceStartAfterItsPoint) {
  boot(kIrqBeam);
  run_frames(2);
  EXPECT_EQ(g_ram[0x36], 100);
  // Within the few instructions the handler runs before it latches, not a slice later.
  EXPECT_LT(g_ram[0x38], 100);
}

TEST(GameScheduler, AFrameBegunAtLine225LastsAWholeFrame) {
  boot(kNmiWai);
  run_frames(2);
  // Waiting frames end exactly on their boundary.
  ASSERT_EQ(g_snes->vPos, 225);
  ASSERT_EQ(g_snes->hPos, 0);
  const uint64_t before = g_cpu.master_cycles;
  run_frames(1);
  EXPECT_EQ(g_cpu.master_cycles - before, kFrameClocks);
  EXPECT_EQ(g_ram[0x30], 2);
}

// Draws the frame just run; line[n] is the middle pixel drawn for line n (1 to 224: line 0 is
// not output).
std::vector<uint32_t> draw_lines() {
  std::vector<uint32_t> pixels(256 * 240, 0xDEADBEEF);
  PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 1);
  GameDrawPpuFrame();
  std::vector<uint32_t> line(225, 0);
  for (int n = 1; n <= 224; ++n) line[n] = pixels[static_cast<size_t>(n - 1) * 256 + 128];
  return line;
}

constexpr uint32_t kWhite = 0xFFFFFF;

TEST(GameDrawing, HdmaEnabledAtFrameStartChangesLinesFromLineOne) {
  boot(kHdmaAtStart);
  run_frames(3);
  const std::vector<uint32_t> line = draw_lines();
  EXPECT_NE(line[1] & kWhite, kWhite);
  for (int n = 1; n <= 224; ++n) ASSERT_EQ(line[n], line[1]) << "line " << n;
}

TEST(GameDrawing, HdmaEnabledOnLine100ChangesLinesFrom100On) {
  boot(kHdmaAtLine100);
  run_frames(3);
  const std::vector<uint32_t> line = draw_lines();
  for (int n = 1; n < 100; ++n) ASSERT_EQ(line[n] & kWhite, kWhite) << "line " << n;
  EXPECT_NE(line[100] & kWhite, kWhite);
  for (int n = 100; n <= 224; ++n) ASSERT_EQ(line[n], line[100]) << "line " << n;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Frames of a guest that only waits, with the timing trace on: each reaches its boundary by the
// clock jump, exactly, and no instruction straddles it.
void expect_idle_frames_end_by_the_jump(Mode mode) {
  kit::TempDir dir;
  const std::string trace = dir.file("timing.csv");
  setenv("DORVAK_TIMING_TRACE", trace.c_str(), 1);
  boot(mode);
  run_frames(3);
  const uint64_t boundary_line = 225;
  EXPECT_EQ(g_snes->vPos, boundary_line);
  DorvakRunFrame(0);
  // The trace is flushed every 60 rows; run past the first flush.
  run_frames(60);
  const std::vector<std::string> rows = lines_of(trace);
  ASSERT_GE(rows.size(), 61u);
  EXPECT_EQ(rows[0],
            "frame,vblank_edge,cpu_boundary,late_master_clocks,resume_pc,crossing_pc,instruction_start,"
            "instruction_clocks,refresh_clocks");
  // Row 3: the frame reaches its boundary by the jump, exactly.
  const std::string& row = rows[3];
  EXPECT_EQ(row.rfind("3,", 0), 0u) << row;
  EXPECT_NE(row.find(",0,"), std::string::npos) << "no lateness: " << row;
  EXPECT_NE(row.find(",000000,0,0,0"), std::string::npos) << row;
}

TEST(GameScheduler, AWaitingFrameMovesTheClockOnAndItsTraceRowCrossesNothing) {
  expect_idle_frames_end_by_the_jump(kNmiWai);
}

TEST(GameScheduler, AFrameInAnIdleLoopAlsoEndsByTheJump) {
  expect_idle_frames_end_by_the_jump(kIdleSpin);
}

TEST(GameScheduler, AnUnopenableTimingTraceEndsTheProcess) {
  EXPECT_EXIT(
      {
        setenv("DORVAK_TIMING_TRACE", "/nonexistent-dir/timing.csv", 1);
        boot(kNmiWai);
      },
      testing::ExitedWithCode(1), "/nonexistent-dir/timing.csv");
}

TEST(GameSchedulerDeath, AHandlerThatNeverReturnsStopsTheProcess) {
  EXPECT_EXIT(
      {
        boot(kIrqStuck);
        for (int f = 0; f < 4; ++f) DorvakRunFrame(0);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "Dorvak: interrupt failed to reach RTI");
}

}  // namespace
