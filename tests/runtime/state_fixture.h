// A running sound cartridge (tests/asm/state_sound.s) registered with the test game whose
// extra-state callbacks carry the execution residue, plus snapshot helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/snes.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/frame_driver.h"
#include "runtime/snapshot.h"
#include "testgame/frame_scheduler.h"
#include "testgame/state_game.h"

namespace statekit {

// Builds the test cartridge, boots it and advances it frame by frame, so that derived tests start
// from a live machine. SetUp registers the game before SnesInit boots the image, run steps the
// frames and stops the test on a scheduler failure, and memory_snapshot saves the state reached.
inline std::vector<uint8_t> sound_cart(uint8_t ram_size_code = 0) {
  kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, kit::load_asm("state_sound"));
  if (ram_size_code) cart.ram_size_code(ram_size_code).chipset(0x02);
  return cart.build();
}

inline std::vector<uint8_t> memory_snapshot() {
  // The null buffer asks for the size alone; the second call must report the same size.
  const size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(RtlSaveSnapshotToMemory(out.data(), out.size()), n);
  return out;
}

class RunningCart : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_state_game_info);
    image_ = sound_cart(ram_size_code_);
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
  }
  void run(int frames) {
    for (int i = 0; i < frames; ++i) RtlRunFrame(0);
    ASSERT_EQ(g_test_sched.failure, nullptr) << g_test_sched.failure;
  }
  // SetUp reads this, so a derived class has to change it earlier, for instance in its
  // constructor.
  uint8_t ram_size_code_ = 0;
  std::vector<uint8_t> image_;
};

}  // namespace statekit
