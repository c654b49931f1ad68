// The run-frame wrapper on a test cartridge that waits for NMI and counts it: Start on the final
// score screen (an edge, outside the menu's hold), the 60-frame fade with Start withheld, the
// reboot from reset, the menu gate, state loads cancelling the fade, the shade and the flow record.
#include "game/game_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/snes.h"
#include "game/frame_scheduler.h"
#include "game/game_info.h"
#include "game/rumble.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/temp_dir.h"
#include "real_menu.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/snapshot.h"

namespace {

constexpr int kStart = 8;

class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.at(0x00, 0x8000, kit::load_asm("game_sched")).at(0x00, 0xFFB0, {4});  // WAI, NMI counts in $30
    image_ = cart.build();
    RtlRegisterGame(&kGameInfo);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    ASSERT_EQ(DorvakRunFrame(0), 0);
    ASSERT_EQ(DorvakRunFrame(0), 0);
  }
  static void score_screen(bool on) {
    g_ram[0x0400] = 0x00;
    g_ram[0x0401] = on ? 0x2D : 0x00;
    g_ram[0x1126] = 0xB4;
    g_ram[0x1127] = 0x98;
  }
  std::vector<uint8_t> image_;
  gametest::RealMenu menu_;
};

TEST_F(Flow, StartHeldAsTheScoreScreenAppearsNeedsANewPress) {
  DorvakRunFrame(kStart);
  score_screen(true);
  DorvakRunFrame(kStart);
  DorvakRunFrame(kStart);
  EXPECT_EQ(DorvakFlowFade(), 0u);
  DorvakRunFrame(0);
  EXPECT_EQ(DorvakFlowFade(), 0u);
  DorvakRunFrame(kStart);
  EXPECT_EQ(DorvakFlowFade(), 2u) << "fade 1 ran its frame";
}

TEST_F(Flow, StartWhileTheMenuOwnsTheInputIsIgnored) {
  score_screen(true);
  menu_.set_shown(true);  // the shown menu owns the input
  DorvakRunFrame(kStart);
  EXPECT_EQ(DorvakFlowFade(), 0u);
  EXPECT_EQ(g_snes->padWord[0], 0);
}

TEST_F(Flow, TheFadeWithholdsStartThenRebootsFromResetWithAnEmptyPad) {
  score_screen(true);
  DorvakRunFrame(0);
  DorvakRunFrame(kStart);  // fade 1
  ASSERT_EQ(DorvakFlowFade(), 2u);
  for (int call = 2; call <= 60; ++call) {
    DorvakRunFrame(kStart);
    ASSERT_EQ(g_snes->padWord[0], 0) << "call " << call;
  }
  EXPECT_EQ(DorvakFlowFade(), 61u);
  const uint8_t nmis = g_ram[0x30];
  ASSERT_GT(nmis, 60);
  testing::internal::CaptureStderr();
  DorvakRunFrame(kStart | 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dorvak-flow] core reset after final fade"), std::string::npos) << err;
  EXPECT_EQ(DorvakFlowFade(), 0u);
  EXPECT_EQ(g_snes->padWord[0], 0);
  // The program cleared its counters from reset, and its first frame had no NMI.
  EXPECT_EQ(g_ram[0x30], 0);
  EXPECT_EQ(g_dorvak_sched.vblank_due, 1);
  DorvakRunFrame(0);
  EXPECT_EQ(g_ram[0x30], 1);
}

TEST_F(Flow, WhileTheMenuIsVisibleNothingAdvances) {
  score_screen(true);
  DorvakRunFrame(kStart);
  ASSERT_EQ(DorvakFlowFade(), 2u);
  const uint64_t clock = g_cpu.master_cycles;
  menu_.set_shown(true);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(DorvakRunFrame(kStart), 1);
  EXPECT_EQ(DorvakFlowFade(), 2u);
  EXPECT_EQ(g_cpu.master_cycles, clock);
}

TEST_F(Flow, AStateLoadCancelsTheFade) {
  kit::TempDir dir;
  const std::string path = dir.file("s.sav");
  ASSERT_EQ(RtlSaveSnapshot(path.c_str()), 1);
  score_screen(true);
  DorvakRunFrame(kStart);
  DorvakRunFrame(0);
  ASSERT_EQ(DorvakFlowFade(), 3u);
  ASSERT_TRUE(RtlLoadSnapshot(path.c_str()));
  DorvakRunFrame(0);
  EXPECT_EQ(DorvakFlowFade(), 0u);
}

// Before the CPU state has its work RAM the frame still opens a recorded rumble frame (an
// authoritative one, with no scene to read).
TEST_F(Flow, WithoutWorkRamTheFrameIsStillAnAuthoritativeRumbleFrame) {
  g_config.controller_vibration = 1;
  uint8_t* const ram = g_cpu.ram;
  g_cpu.ram = nullptr;
  DorvakRunFrame(0);
  const bool active = DorvakRumbleFrameActive();
  g_cpu.ram = ram;
  EXPECT_TRUE(active);
}

TEST(FlowShade, FadeOneAndFadeSixty) {
  struct Case {
    uint32_t fade;
    uint32_t in, out;
  };
  const Case cases[] = {
      {1, 0xFFFFFFFFu, 0xFFFAFAFAu},
      {60, 0x80FFFFFFu, 0x80000000u},
      {30, 0x00FF8001u, 0x007F4000u},
      {0, 0x00FFFFFFu, 0x00FFFFFFu},
  };
  for (const Case& c : cases) {
    DorvakFlowRecord record{c.fade, 0, 0, 0, 0};
    DorvakFlowLoadRewind(&record);
    // A 3x2 picture in rows of 4 pixels: the padding is left alone.
    std::vector<uint32_t> px(8, c.in);
    DorvakFlowShade(px.data(), 16, 3, 2);
    for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(px[i], c.out) << "fade " << c.fade << " pixel " << i;
    EXPECT_EQ(px[3], c.in);
    EXPECT_EQ(px[7], c.in);
  }
  DorvakFlowShade(nullptr, 16, 3, 2);
}

TEST(FlowRecord, RoundTripsAndLatchesTheVideoPolicy) {
  const DorvakFlowRecord in{17, 8, 3, 1, 0};
  DorvakFlowLoadRewind(&in);
  DorvakFlowRecord out{};
  DorvakFlowSaveRewind(&out);
  EXPECT_EQ(out.fade, 17u);
  EXPECT_EQ(out.previous_start, 8u);
  EXPECT_EQ(out.video_policy, 3u);
  EXPECT_EQ(out.video_initialized, 1u);
  EXPECT_EQ(out.video_black, 0u);
  // Latched: a second policy is ignored until a black frame.
  EXPECT_EQ(DorvakFlowVideoPolicy(5), 3);
  DorvakFlowVideoEndpoint(true);
  EXPECT_EQ(DorvakFlowVideoPolicy(5), 5);
  EXPECT_EQ(DorvakFlowVideoPolicy(7), 5);
}

TEST(FlowRecord, NeutralBeforeAnyFrame) {
  DorvakFlowRecord record;
  std::memset(&record, 0x5A, sizeof record);
  DorvakFlowSaveRewind(&record);
  EXPECT_EQ(record.fade, 0u);
  EXPECT_EQ(record.video_black, 0u);
  DorvakFlowSaveRewind(nullptr);
}

}  // namespace
