// The audio handshake cartridge run through the frame driver: a 65816 program uploads an SPC700
// program through the boot ROM's port protocol, runs it and reads its answer, under standard and
// extended frame timing.
#include <gtest/gtest.h>

#include <vector>

#include "console/apu/apu.h"
#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "testgame/frame_scheduler.h"

namespace {

class ApuHandshake : public ::testing::TestWithParam<bool> {};

TEST_P(ApuHandshake, UploadsRunsAndAnswers) {
  if (GetParam()) RtlEnableExtendedFrameTiming();
  RtlRegisterGame(&g_test_frame_game_info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("apu_handshake"));
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  int frames = 0;
  for (; frames < 120 && g_ram[0x0F] != 0x5A; ++frames) RtlRunFrame(0);
  ASSERT_EQ(g_test_sched.failure, nullptr);
  ASSERT_EQ(g_ram[0x0F], 0x5A) << "the handshake did not finish; SPC700 ports out "
                               << int(g_snes->apu->outPorts[0]) << "," << int(g_snes->apu->outPorts[1]);
  EXPECT_EQ(g_ram[0x10], 0x42);
  EXPECT_EQ(g_ram[0x11], 0x5A);
  EXPECT_EQ(g_ram[0x12], 0xA5);
  const Apu* apu = g_snes->apu;
  EXPECT_EQ(apu->romMapped, 1);  // the program never unmapped the boot ROM
  const std::vector<uint8_t> uploaded(apu->ram + 0x200, apu->ram + 0x20D);
  EXPECT_EQ(uploaded, (std::vector<uint8_t>{0x8F, 0x5A, 0xF6, 0x8F, 0xA5, 0xF7, 0xE4, 0xF5, 0xBC, 0xC4, 0xF5,
                                            0x2F, 0xF9}));
  EXPECT_EQ(g_apu_frame_time_valid, 1);
  if (GetParam()) {
    EXPECT_GE(RtlLastFramePeriods(), 1.0);
    EXPECT_GE(g_apu_frame_clock[2], static_cast<uint64_t>(frames) * 17088u);
  }
}

INSTANTIATE_TEST_SUITE_P(Timing, ApuHandshake, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Extended" : "Standard"; });

}  // namespace
