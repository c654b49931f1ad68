// The guest bus's page decode (work RAM and plain ROM read straight from host memory) must follow
// every change of what an address maps to, and the interpreter bridge's beam, which may trail the
// CPU clock inside a quiet stretch, must be current wherever guest code can see it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus_fixture.h"
#include "console/cart.h"
#include "console/snes.h"
#include "host/base/saveload_stream.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"
#include "runtime/dram_refresh.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_bus.h"
#include "runtime/lle_scheduler.h"
#include "stubs/console_game_hooks.h"
#include "stubs/runtime_wrappers.h"
#include "stubs/test_game_info.h"

namespace {

using kit::CartMap;

constexpr size_t k128K = 0x20000;

// Both readers of the bus: translated code's byte read and the bridge's read callback.
uint8_t both_reads(uint8_t bank, uint16_t address) {
  const uint8_t a = cpu_read8(&g_cpu, bank, address);
  const uint8_t b = bridge_bus_read(&g_cpu, static_cast<uint32_t>(bank) << 16 | address);
  EXPECT_EQ(a, b);
  return a;
}

TEST_F(BusTest, ReloadedCartridgeIsReadFromItsNewImage) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  ASSERT_EQ(both_reads(0x00, 0x8005), Pattern(0x0005));  // the page is decoded and kept

  // The same board with other bytes, then a HiROM board: both remap every page.
  std::vector<uint8_t> other(k128K);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(~Pattern(i));
  cart_load(cart(), static_cast<int>(CartType::LoRom), other.data(), k128K, 0);
  EXPECT_EQ(both_reads(0x00, 0x8005), static_cast<uint8_t>(~Pattern(0x0005)));
  cart_load(cart(), static_cast<int>(CartType::HiRom), other.data(), k128K, 0);
  EXPECT_EQ(both_reads(0x00, 0x8005), static_cast<uint8_t>(~Pattern(0x8005)));
  EXPECT_EQ(both_reads(0xC1, 0x0007), static_cast<uint8_t>(~Pattern(0x10007)));
}

TEST_F(BusTest, AnotherMachineIsReadFromItsOwnCartridge) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  ASSERT_EQ(both_reads(0x01, 0x8010), Pattern(0x8010));
  Boot(PatternImage(CartMap::HiRom, k128K));
  EXPECT_EQ(both_reads(0x01, 0x8010), Pattern(0x18010));
  // Without a machine there is no cartridge: ROM reads fall back to the image's first byte.
  uint8_t* rom = g_rom;
  Snes* machine = g_snes;
  g_snes = nullptr;
  EXPECT_EQ(cpu_read8(&g_cpu, 0x01, 0x8010), rom[0]);
  g_snes = machine;
  EXPECT_EQ(both_reads(0x01, 0x8010), Pattern(0x18010));
}

TEST_F(BusTest, MappingGenerationRisesOnEveryCartridgeChange) {
  Boot(PatternImage(CartMap::LoRom, k128K, 3));
  const uint32_t before = g_cart_map_generation;
  cart_reset(cart());
  EXPECT_GT(g_cart_map_generation, before);

  std::vector<uint8_t> block(64 * 1024);
  SaveLoadMemStream out;
  saveload_mem_init(&out, block.data(), block.size(), true);
  cart_saveload(cart(), &out.base);
  const uint32_t saved = g_cart_map_generation;
  SaveLoadMemStream in;
  saveload_mem_init(&in, block.data(), block.size(), false);
  cart_saveload(cart(), &in.base);
  EXPECT_GT(g_cart_map_generation, saved);
}

TEST_F(BusTest, WorkRamPagesFollowTheStatesOwnRam) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  std::vector<uint8_t> own(kWorkRamSize, 0);
  own[0x1234] = 0xA5;
  own[0x11234] = 0x5A;
  g_ram[0x1234] = 0x11;
  CpuState other = g_cpu;
  other.ram = own.data();
  EXPECT_EQ(cpu_read8(&other, 0x7E, 0x1234), 0xA5);
  EXPECT_EQ(bridge_bus_read(&other, 0x001234), 0xA5);
  EXPECT_EQ(bridge_bus_read(&other, 0x7F1234), 0x5A);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x1234), 0x11);
}

// ---- The trailing beam ----

class TrailingBeam : public ::testing::Test {
 protected:
  void SetUp() override {
    RtlRegisterGame(&g_test_game_info);
    kit::CartImage cart(CartMap::HiRom, 64 * 1024);
    // 85 NOPs (about 1,200 master clocks), LDA $4212, STA $0100, then a pure spin.
    std::vector<uint8_t> code(85, 0xEA);
    code.insert(code.end(), {0xAD, 0x12, 0x42, 0x8D, 0x00, 0x01, 0x80, 0xFE});
    cart.at(0xC0, 0x9000, code);
    image_ = cart.build();
    ASSERT_NE(SnesInit(image_.data(), image_.size()), nullptr);
    g_cpu.flag_e = 0;
    g_cpu.flag_m = 1;
    g_cpu.flag_x = 1;
    g_cpu.flag_i = 1;
    g_cpu.DB = 0;
    g_cpu.S = 0x01FF;
  }
  std::vector<uint8_t> image_;
};

TEST_F(TrailingBeam, StatusReadInsideAQuietStretchSeesTheBeamWhereTheCpuIs) {
  // Line 230 (vertical blank): no HDMA point, so the whole line is one quiet stretch and the
  // bridge skips the beam's syncs until something looks at it.
  const uint64_t start = 230ull * kSnesClocksPerLine;
  g_cpu.master_cycles = start;
  snes_sync_master_clock(g_snes, start);
  snes_refresh_state_set(0, start);
  ASSERT_EQ(g_snes->vPos, 230);
  ASSERT_EQ(g_snes->hPos, 0);
  interp_bridge_set_master_deadline(start + 5000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC09000), kInterpRunStop);
  interp_bridge_set_master_deadline(0);
  // HVBJOY at the read: vertical blank and, past clock 1023 of the line, horizontal blank.
  EXPECT_EQ(g_ram[0x100] & 0xC0, 0xC0);
  // The run leaves the beam at the CPU's clock.
  EXPECT_EQ(g_snes->masterClock, g_cpu.master_cycles);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
}

}  // namespace
