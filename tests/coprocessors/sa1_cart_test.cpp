// The SA-1 on a test cartridge: the main program runs in the interpreter bridge over the whole
// machine, the SA-1 program on the chip's own interpreter, and they talk through the chip.
#include <gtest/gtest.h>

#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "coprocessors/sa1.h"
#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "host/base/saveload_stream.h"
#include "stubs/test_game_info.h"

namespace {

// Builds a cartridge image, starts the global machine on it and runs its main program until the
// interpreter stops. The main program leaves its findings in work RAM from $0100, where the first
// test reads them. The second test uses the same run to bring the chip into a busy state, then
// saves it, loads it into a new chip and advances both in step. SetUp must finish before run(),
// which relies on the CPU flags and program tables set there.
const RecompDispatchEntry kRows[] = {{0xFFFFFF, {nullptr, nullptr, nullptr, nullptr}, 0}};
const RecompRamRoutineGuard kGuards[] = {{0xFFFFFFFF, 0, 0}};

class Sa1Cart : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(kit::CartMap::LoRom, 128 * 1024);
    cart.map_mode(0x23).chipset(0x35).ram_size_code(5).title("SA1 TEST");
    cart.at(0x00, 0x8000, kit::load_asm("sa1_cart"));
    std::vector<uint8_t> image = cart.build();
    ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
    ASSERT_EQ(g_snes->cart->type, uint8_t(CartType::Sa1));
    ASSERT_NE(g_snes->cart->sa1, nullptr);
    // The row count is 0, so no compiled routine is registered and the code is left to the
    // interpreter.
    cpu_select_program(kRows, 0, kGuards, std::size(kGuards));
    // Native mode with 8-bit accumulator and index registers, and with IRQs masked at the start.
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.flag_i = 1;
    g_cpu.DB = 0;
    g_cpu.D = 0;
  }

  // Places the return word $CFFF just above S, low byte first, so an RTS from the top level would
  // continue at $D000.
  int run(uint32_t pc) {
    g_cpu.S = 0x01FD;
    g_ram[0x01FE] = 0xFF;
    g_ram[0x01FF] = 0xCF;
    return interp_bridge_run_ex2(&g_cpu, pc, g_cpu.S, nullptr, nullptr, kInterpYieldPlain, 0, 0, 0, nullptr, 0, 0);
  }
};

TEST_F(Sa1Cart, BothProcessorsExchangeInterruptsMessagesAndAProduct) {
  Sa1* sa1 = g_snes->cart->sa1;
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 0);
  ASSERT_EQ(run(0x008000), kInterpRunStop);
  EXPECT_GT(sa1_instructions_executed(sa1), 10u);
  EXPECT_EQ(g_ram[0x100], 5);  // the message nibble the SA-1 read in its IRQ handler
  // The product is -699678, or $FFF552E2, stored low byte first as E2 52 F5 FF.
  const uint32_t product = uint32_t(1234 * -567);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g_ram[0x101 + i], uint8_t(product >> (8 * i))) << i;
  EXPECT_EQ(g_ram[0x105], 0xAA);
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 1);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x00, 0x2300, 0xFF), 0x83);  // IRQ flag and message 3
}

TEST_F(Sa1Cart, SavedChipLoadedIntoAFreshOneRunsOnIdentically) {
  Sa1* sa1 = g_snes->cart->sa1;
  ASSERT_EQ(run(0x008000), kInterpRunStop);
  const uint64_t t = sa1_master_clock(sa1);

  std::vector<uint8_t> block(kSa1SaveSize);
  SaveLoadMemStream save;
  saveload_mem_init(&save, block.data(), block.size(), true);
  sa1_saveload(sa1, &save.base);
  ASSERT_EQ(save.pos, kSa1SaveSize);
  ASSERT_FALSE(save.error);

  Cart* cart = g_snes->cart;
  // The new chip gets its own copy of BW-RAM; with shared memory, each chip's writes would show up
  // in the other.
  std::vector<uint8_t> bwram(cart->ram, cart->ram + cart->ramSize);
  Sa1* fresh = sa1_create(cart->rom, cart->romSize, bwram.data(), uint32_t(bwram.size()));
  ASSERT_NE(fresh, nullptr);
  SaveLoadMemStream load;
  saveload_mem_init(&load, block.data(), block.size(), false);
  sa1_saveload(fresh, &load.base);
  EXPECT_EQ(sa1_master_clock(fresh), t);

  // Both chips are synced to the same 40 times, 997 master clocks apart, so any state lost in the
  // save can show as a difference below.
  for (uint64_t step = 1; step <= 40; ++step) {
    sa1_sync(sa1, t + step * 997);
    sa1_sync(fresh, t + step * 997);
  }
  EXPECT_EQ(sa1_master_clock(fresh), sa1_master_clock(sa1));
  EXPECT_EQ(sa1_instructions_executed(fresh), sa1_instructions_executed(sa1));
  for (uint16_t a = 0x3000; a < 0x3800; ++a)
    ASSERT_EQ(sa1_cpu_read(fresh, 0, a, 0), sa1_cpu_read(sa1, 0, a, 0)) << std::hex << a;
  EXPECT_NE(sa1_cpu_read(fresh, 0, 0x3011, 0), 0);  // the idle loop kept counting
  sa1_destroy(fresh);
}

}  // namespace
