// The CPU state block, game registration and machine start-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/tier2_capture.h"
#include "stubs/test_game_info.h"

namespace {

// Checks the starting values of the guest CPU block, the interrupt nesting count, the registered
// game record and what a machine start leaves behind. Tests that need a machine call
// RtlRegisterGame first, because SnesInit returns null without a record; they then read the
// globals start-up publishes, such as g_snes, g_cpu, g_rom and g_sram. Those globals and the
// environment are process-wide and the tests do not restore them. The null g_snes and the exact
// initialize counts therefore rely on each test starting from fresh state.
TEST(CpuStateInit, SetsThePowerOnRegisterBlock) {
  CpuState s;
  // A non-zero fill makes a field that cpu_state_init leaves unset fail its check.
  memset(&s, 0xA5, sizeof s);
  // Far smaller than work RAM: init may keep this pointer, but clearing a full work RAM through it
  // would overrun the array.
  uint8_t ram[16];
  cpu_state_init(&s, ram);
  EXPECT_EQ(s.A, 0);
  EXPECT_EQ(s.X, 0);
  EXPECT_EQ(s.Y, 0);
  EXPECT_EQ(s.D, 0);
  EXPECT_EQ(s.S, 0x01FF);
  EXPECT_EQ(s.DB, 0);
  EXPECT_EQ(s.PB, 0);
  EXPECT_EQ(s.entry_return, 0);
  // P packs the flags checked below: M 0x20 + X 0x10 + I 0x04 = 0x34. E has no bit in P.
  EXPECT_EQ(s.P, 0x34);
  EXPECT_EQ(s.flag_m, 1);
  EXPECT_EQ(s.flag_x, 1);
  EXPECT_EQ(s.flag_e, 1);
  EXPECT_EQ(s.flag_i, 1);
  EXPECT_EQ(s.flag_n | s.flag_v | s.flag_z | s.flag_c | s.flag_d, 0);
  EXPECT_EQ(s.open_bus, 0);
  EXPECT_EQ(s.ram, ram);
  EXPECT_EQ(s.cycles, 0u);
  EXPECT_EQ(s.master_cycles, 0u);
  EXPECT_EQ(s.published_master, 0u);
  EXPECT_EQ(cpu_width_index(&s), 3);
}

TEST(InterruptContext, CountsNestingAndNeverGoesNegative) {
  EXPECT_FALSE(cpu_interrupt_context_active());
  // An unmatched leave must stop at 0; at -1, the next enter would only reach 0 and the context
  // would read as inactive.
  EXPECT_EQ(cpu_interrupt_context_leave(), 0);
  EXPECT_EQ(g_interrupt_context_depth, 0);
  cpu_interrupt_context_enter();
  cpu_interrupt_context_enter();
  EXPECT_TRUE(cpu_interrupt_context_active());
  EXPECT_EQ(cpu_interrupt_context_leave(), 1);
  EXPECT_EQ(cpu_interrupt_context_leave(), 0);
  EXPECT_FALSE(cpu_interrupt_context_active());
}

TEST(RegisterGame, NullRecordReadsAsUnknownWithCaptureOff) {
  // These variables can override the record's default, so they are cleared before that default is
  // checked.
  unsetenv("CORVANE_TIER2_CAPTURE");
  unsetenv("CORVANE_TIER2");
  unsetenv("CORVANE_TIER2_JOURNAL");
  RtlRegisterGame(nullptr);
  EXPECT_EQ(g_rtl_game_info, nullptr);
  EXPECT_STREQ(rtl_game_title(), "unknown");
  EXPECT_EQ(tier2_capture_enabled(), 0);
}

TEST(RegisterGame, StoresTheRecordAndItsCaptureDefault) {
  unsetenv("CORVANE_TIER2_CAPTURE");
  unsetenv("CORVANE_TIER2");
  RtlRegisterGame(&g_test_game_info);
  // Registration keeps the pointer, not a copy, so a record has to outlive its use.
  EXPECT_EQ(g_rtl_game_info, &g_test_game_info);
  EXPECT_STREQ(rtl_game_title(), "dorvak-test");
  EXPECT_EQ(tier2_capture_enabled(), 0);

  RtlGameInfo untitled = g_test_game_info;
  untitled.title = nullptr;
  untitled.tier2_default = 1;
  RtlRegisterGame(&untitled);
  EXPECT_STREQ(rtl_game_title(), "unknown");
  EXPECT_EQ(tier2_capture_enabled(), 1);
  setenv("CORVANE_TIER2", "off", 1);  // the environment overrides the game's default
  // The variable was set after registration, so the query must pick it up without a second
  // RtlRegisterGame call.
  EXPECT_EQ(tier2_capture_enabled(), 0);
}

TEST(SnesInit, RefusesWithoutARegisteredGame) {
  std::vector<uint8_t> image = kit::CartImage(kit::CartMap::LoRom, 64 * 1024).build();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(SnesInit(image.data(), image.size()), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[dorvak] SnesInit: no game registered; call RtlRegisterGame first\n");
  EXPECT_EQ(g_snes, nullptr);
  EXPECT_EQ(g_test_game_initialize_calls, 0);
}

TEST(SnesInit, WithAnImageLoadsResetsAndEntersNativeMode) {
  RtlRegisterGame(&g_test_game_info);
  // Leftovers in RAM, registers and pacing state, so the checks below show that start-up really
  // clears them.
  g_ram[0x1234] = 0x77;
  g_cpu.A = 0xBEEF;
  snes_frame_counter = 5;
  snes_refresh_state_set(700, 12345);
  // Size code 3 means 1 KiB << 3 = 8 KiB of RAM. LoROM $00:8000 is image offset 0, so the two
  // bytes must appear at g_rom[0] and g_rom[1].
  std::vector<uint8_t> image = kit::CartImage(kit::CartMap::LoRom, 128 * 1024)
                                   .chipset(0x02)
                                   .ram_size_code(3)
                                   .at(0x00, 0x8000, {0xEA, 0x42})
                                   .build();
  Snes* snes = SnesInit(image.data(), image.size());
  ASSERT_NE(snes, nullptr);
  EXPECT_EQ(g_snes, snes);
  EXPECT_EQ(snes->ram, g_ram);
  EXPECT_EQ(g_snes_cpu, snes->cpu);
  EXPECT_EQ(g_test_game_initialize_calls, 1);
  EXPECT_EQ(g_ram[0x1234], 0);  // hard reset
  EXPECT_EQ(g_cpu.A, 0);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(snes->cart->masterClockSource, &g_cpu.published_master);
  EXPECT_EQ(snes->masterClock, g_cpu.master_cycles);
  // The pacing reset starts frame counting and refresh billing afresh.
  EXPECT_EQ(snes_frame_counter, 0);
  // Both start at 1 so that outputs left unwritten cannot pass as a zero phase.
  uint64_t phase = 1, charged = 1;
  snes_refresh_state_get(&phase, &charged);
  EXPECT_EQ(phase, 0u);
  // Refresh billing resumes from the CPU's current clock, not from zero, so time already spent is
  // not billed again.
  EXPECT_EQ(charged, g_cpu.master_cycles);
  ASSERT_NE(g_rom, nullptr);
  EXPECT_EQ(g_rom, snes->cart->rom);
  EXPECT_EQ(g_rom[0], 0xEA);
  EXPECT_EQ(g_rom[1], 0x42);
  EXPECT_EQ(g_sram, snes->cart->ram);
  EXPECT_EQ(g_sram_size, snes->cart->ramSize);
  // The machine reset leaves emulation mode; start-up enters 16-bit native mode.
  const CpuRegs* c = g_snes_cpu;
  EXPECT_EQ(c->e, 0);
  EXPECT_EQ(c->sp, 0x01FF);
  EXPECT_EQ(c->dp, 0);
  EXPECT_EQ(c->i, 1);
  EXPECT_EQ(c->d, 0);
  // Clear X and M flags select 16-bit index registers and accumulator.
  EXPECT_EQ(c->xf, 0);
  EXPECT_EQ(c->mf, 0);
}

TEST(SnesInit, GeneralDmaChargesTheGuestClock) {
  RtlRegisterGame(&g_test_game_info);
  std::vector<uint8_t> image = kit::CartImage(kit::CartMap::LoRom, 64 * 1024).build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  uint64_t before = g_cpu.master_cycles;
  // Two bytes from work RAM to VRAM ($2118, mode 1) over channel 0.
  snes_write(g_snes, 0x4300, 0x01);
  // The low byte of the $21xx target: $18 selects $2118, and mode 1 alternates it with $2119.
  snes_write(g_snes, 0x4301, 0x18);
  snes_write(g_snes, 0x4302, 0x00);
  snes_write(g_snes, 0x4303, 0x00);
  snes_write(g_snes, 0x4304, 0x7E);
  snes_write(g_snes, 0x4305, 0x02);
  snes_write(g_snes, 0x4306, 0x00);
  // Bit 0 starts channel 0, so source, target and size must be set before this write.
  snes_write(g_snes, 0x420B, 0x01);
  EXPECT_GT(g_cpu.master_cycles, before);
  // The transfer time has to reach the machine's clock as well, or the beam would lag behind the
  // CPU.
  EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
}

TEST(SnesInit, WithoutAnImageGivesABlankBatteryRamAndNoRom) {
  RtlRegisterGame(&g_test_game_info);
  Snes* snes = SnesInit(nullptr, 0);
  ASSERT_NE(snes, nullptr);
  EXPECT_EQ(g_test_game_initialize_calls, 1);
  EXPECT_EQ(g_rom, nullptr);
  ASSERT_NE(g_sram, nullptr);
  EXPECT_EQ(g_sram_size, 2048u);
  EXPECT_EQ(g_sram, snes->cart->ram);
  for (uint32_t i = 0; i < g_sram_size; ++i) ASSERT_EQ(g_sram[i], 0) << i;
  // No native-mode entry without an image.
  EXPECT_EQ(g_snes_cpu, snes->cpu);
  // $01FF is the stack pointer that native-mode entry sets, so another value shows the step was
  // skipped.
  EXPECT_NE(g_snes_cpu->sp, 0x01FF);
}

TEST(SnesInit, NullInitializeIsSkipped) {
  RtlGameInfo game = g_test_game_info;
  game.initialize = nullptr;
  RtlRegisterGame(&game);
  std::vector<uint8_t> image = kit::CartImage(kit::CartMap::LoRom, 64 * 1024).build();
  EXPECT_NE(SnesInit(image.data(), image.size()), nullptr);
  EXPECT_EQ(g_test_game_initialize_calls, 0);
}

TEST(SnesInit, RefusedImageKeepsTheCartridgePointers) {
  RtlRegisterGame(&g_test_game_info);
  uint8_t old_rom[4] = {};
  uint8_t old_sram[4] = {};
  // Recognisable old pointers: a refused image must leave all three cartridge globals as they
  // were.
  g_rom = old_rom;
  g_sram = old_sram;
  g_sram_size = 4;
  std::vector<uint8_t> tiny(1000, 0xFF);
  EXPECT_EQ(SnesInit(tiny.data(), tiny.size()), nullptr);
  EXPECT_NE(g_snes, nullptr);  // the machine was built before the image was refused
  EXPECT_EQ(g_snes_cpu, g_snes->cpu);
  EXPECT_EQ(g_rom, old_rom);
  EXPECT_EQ(g_sram, old_sram);
  EXPECT_EQ(g_sram_size, 4u);
  EXPECT_EQ(g_test_game_initialize_calls, 0);
}

}  // namespace
