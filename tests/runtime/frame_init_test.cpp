// Machine start-up with a cartridge image: the pacing reset is part of it, and the test
// cartridge then boots and runs frames.
#include <gtest/gtest.h>

#include <vector>

#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/frame_driver.h"
#include "testgame/frame_scheduler.h"

namespace {

int g_init_calls = 0;

// None of these values is zero, so a field that start-up fails to reset shows up in the first
// test. The second test starts from the same values and expects the ones it reads to survive.
void leave_stale_pacing_state() {
  snes_frame_counter = 42;
  g_apu_frame_time_valid = 1;
  for (uint64_t& v : g_apu_frame_clock) v = 1234;
  g_apu_frame_start_master = 77;
  g_apu_last_sync_cycles = 5;
  snes_refresh_state_set(700, 999);
}

TEST(FrameInit, ImageStartUpResetsPacingAndBootsTheCartridge) {
  // Working on a copy keeps the counting hook out of the shared game record, which the next test
  // registers as it stands.
  RtlGameInfo info = g_test_frame_game_info;
  info.initialize = [] { ++g_init_calls; };
  RtlRegisterGame(&info);
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("frame_sched")).chipset(0x02).ram_size_code(3);
  std::vector<uint8_t> image = cart.build();
  leave_stale_pacing_state();

  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  EXPECT_EQ(g_init_calls, 1);
  EXPECT_EQ(snes_frame_counter, 0);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  for (uint64_t v : g_apu_frame_clock) EXPECT_EQ(v, 0u);
  EXPECT_EQ(g_apu_frame_start_master, 0u);
  EXPECT_EQ(g_apu_last_sync_cycles, 0u);
  // Starting at 1 means the zero phase below must have been written by the call.
  uint64_t phase = 1, charged = 1;
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, 0u);
  // The charged mark must equal the CPU's current cycle count, not zero, so stale 999 would fail
  // here.
  EXPECT_EQ(charged, g_cpu.master_cycles);
  EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
  EXPECT_EQ(g_snes_cpu->e, 0);
  ASSERT_NE(g_rom, nullptr);
  EXPECT_EQ(g_rom[0], image[0]);  // SEI at the reset entry
  // RAM size code 3 means 1024 << 3 = 8192 bytes.
  EXPECT_EQ(g_sram_size, 8192u);

  // Frames run only after the reset checks, because each one advances the counter from 0 towards
  // 20.
  for (int f = 0; f < 20; ++f) RtlRunFrame(0);
  ASSERT_EQ(g_test_sched.failure, nullptr);
  EXPECT_EQ(snes_frame_counter, 20);
  EXPECT_EQ(g_test_sched.nmis, 20);
  EXPECT_EQ(g_ram[0x20], 19);  // frames counted by the program
}

TEST(FrameInit, StartUpWithoutAnImageLeavesPacingAlone) {
  RtlRegisterGame(&g_test_frame_game_info);
  leave_stale_pacing_state();
  ASSERT_NE(SnesInit(nullptr, 0), nullptr);
  EXPECT_EQ(snes_frame_counter, 42);
  EXPECT_EQ(g_apu_frame_time_valid, 1);
}

}  // namespace
