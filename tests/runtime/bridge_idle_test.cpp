// Idle skips of runs until quiescent: the game's $00D9 wait loop at $C0:84B2.
#include <gtest/gtest.h>

#include <vector>

#include "console/snes.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_state.h"
#include "stubs/test_game_info.h"

namespace {

class BridgeIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    // HiROM puts $C0:84B2 at image offset $84B2.
    kit::CartImage cart(kit::CartMap::HiRom, 64 * 1024);
    cart.at(0xC0, 0x84B2, {0xA5, 0xD9, 0xF0, 0xFC});  // LDA $D9 / BEQ back
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.flag_i = 0;
    g_cpu.D = 0;
    g_snes->vIrqEnabled = 1;
    g_snes->vTimer = 216;
  }

  int run_until_quiescent() {
    return interp_bridge_run_ex2(&g_cpu, 0xC084B2, g_cpu.S, nullptr, nullptr,
                                 kInterpYieldUntilQuiescent, 0, 0, 0, nullptr, 0, 0);
  }
};

TEST_F(BridgeIdle, WaitAlreadySatisfiedChargesOneLoadAndAnUntakenBranch) {
  g_ram[0xD9] = 0x85;
  s_lle_master_deadline = 30;  // stops the run right after the skipped loop
  EXPECT_EQ(run_until_quiescent(), kInterpRunStop);
  EXPECT_EQ(g_cpu.cycles, 3u + 2);
  EXPECT_EQ(g_cpu.master_cycles, 18u + 12);
  EXPECT_EQ(s_lle_resume_pc24, 0xC084B6u);  // the instruction after the BEQ
  EXPECT_EQ(g_cpu.A & 0xFF, 0x85);
  EXPECT_EQ(g_cpu.flag_n, 1);
  EXPECT_EQ(g_cpu.flag_z, 0);
  EXPECT_EQ(g_snes->masterClock, 30u);
}

TEST_F(BridgeIdle, WaitingLoopStopsAtTheDeadlineAfterALoad) {
  g_ram[0xD9] = 0;
  s_lle_master_deadline = 50;
  EXPECT_EQ(run_until_quiescent(), kInterpRunStop);
  // Load, taken branch, load: the deadline is seen right after the second load.
  EXPECT_EQ(g_cpu.cycles, 9u);
  EXPECT_EQ(g_cpu.master_cycles, 54u);
  EXPECT_EQ(s_lle_resume_pc24, 0xC084B4u);
  EXPECT_EQ(g_cpu.flag_z, 1);
}

TEST_F(BridgeIdle, SkipNeedsTheGamesVerticalIrqLine) {
  g_snes->vTimer = 100;  // not the game's line: the loop is interpreted
  g_ram[0xD9] = 1;
  s_lle_master_deadline = 1;
  EXPECT_EQ(run_until_quiescent(), kInterpRunStop);
  // One interpreted LDA $D9 (opcode, operand, direct-page read) before the deadline stop.
  EXPECT_EQ(g_cpu.cycles, 3u);
  EXPECT_EQ(s_lle_resume_pc24, 0xC084B4u);
}

TEST_F(BridgeIdle, IrqRaisedDuringTheSkippedLoopStopsTheNextStep) {
  // The skipped loop is the run's first step; from the second step on a pending IRQ stops the
  // run before the instruction after the loop executes.
  g_ram[0xD9] = 1;
  uint32_t until_irq = snes_master_clocks_until_irq(g_snes);
  ASSERT_GT(until_irq, 30u);
  g_cpu.master_cycles = until_irq - 18 - 5;  // the load ends before the IRQ, the branch after it
  EXPECT_EQ(run_until_quiescent(), kInterpRunStop);
  EXPECT_EQ(g_snes->inIrq, 1);
  EXPECT_EQ(s_lle_resume_pc24, 0xC084B6u);
  EXPECT_EQ(g_cpu.cycles, 3u + 2);
}

}  // namespace
