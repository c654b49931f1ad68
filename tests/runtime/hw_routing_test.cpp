// Hardware-register routing behind the guest bus, and host pointers into cartridge memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bus_fixture.h"
#include "console/apu/audio_unit.h"
#include "console/ppu/ppu_raster.h"
#include "console/snes_bus.h"
#include "host/base/host_clock.h"
#include "mods/mod_runtime.h"
#include "runtime/cpu_bus.h"
#include "runtime/interp816/interp816.h"
#include "runtime/recomp_hw.h"

// This binary stands in for the text-translation engine's VRAM hook to count the calls.
static int g_xlate_vram_calls = 0;
extern "C" void snes_text_xlate_on_vram_write_c(uint16_t) { ++g_xlate_vram_calls; }

namespace {

using kit::CartMap;
constexpr size_t k128K = 0x20000;

std::vector<std::pair<uint16_t, uint8_t>> g_port_writes;
// Sees every audio-port write first; swallows the writes to $2141.
int record_port_write(uint16_t address, uint8_t value) {
  g_port_writes.emplace_back(address, value);
  return 0;
}
int swallow_2141(uint16_t address, uint8_t) { return address == 0x2141; }

class HwTest : public BusTest {
 protected:
  void SetUp() override { Boot(PatternImage(CartMap::LoRom, k128K)); }
};

TEST_F(HwTest, BeamLatchReadSyncsTheMachineFirst) {
  g_cpu.master_cycles = 10 * 1364 + 400;
  cpu_read8(&g_cpu, 0x00, 0x2137);
  EXPECT_EQ(snes->masterClock, g_cpu.master_cycles);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x213C), 100);  // 400 master clocks = dot 100
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x213D), 10);
  // Other PPU reads leave the machine's clock alone.
  uint64_t clock = snes->masterClock;
  g_cpu.master_cycles += 5000;
  cpu_read8(&g_cpu, 0x00, 0x2138);
  EXPECT_EQ(snes->masterClock, clock);
}

TEST_F(HwTest, PpuWritesAreRecordedOnTheLineTheMachineHasReached) {
  g_ppu->inidisp = 0x80;
  ppu_rasterBegin(g_ppu);
  g_cpu.master_cycles = 100 * 1364 + 10;
  cpu_write8(&g_cpu, 0x00, 0x2100, 0x0F);
  EXPECT_EQ(g_ppu->inidisp, 0x0F);
  g_cpu.master_cycles = 120 * 1364;
  cpu_write8(&g_cpu, 0x80, 0x420C, 0x05);
  EXPECT_EQ(g_corvane_last_hdmaen, 0x05);
  EXPECT_EQ(g_dma->channel[0].hdmaActive, 1);
  EXPECT_EQ(g_dma->channel[2].hdmaActive, 1);

  ppu_rasterRenderBegin(g_ppu);
  EXPECT_EQ(g_ppu->inidisp, 0x80);
  ppu_rasterApplyLine(g_ppu, 99);
  EXPECT_EQ(g_ppu->inidisp, 0x80);
  ppu_rasterApplyLine(g_ppu, 100);
  EXPECT_EQ(g_ppu->inidisp, 0x0F);
  uint8_t hdmaen = 0;
  ppu_rasterApplyLine(g_ppu, 119);
  EXPECT_EQ(ppu_rasterTakeHdmaen(&hdmaen), 0);
  ppu_rasterApplyLine(g_ppu, 120);
  EXPECT_EQ(ppu_rasterTakeHdmaen(&hdmaen), 1);
  EXPECT_EQ(hdmaen, 0x05);
}

TEST_F(HwTest, ModFilterSwallowsAnAudioPortWrite) {
  g_port_writes.clear();
  ASSERT_EQ(snes_mod_register_apu_write_callback(record_port_write), 1);
  ASSERT_EQ(snes_mod_register_apu_write_callback(swallow_2141), 1);
  cpu_write8(&g_cpu, 0x00, 0x2141, 0x55);
  cpu_write8(&g_cpu, 0x00, 0x2140, 0x66);
  EXPECT_EQ(snes->apu->inPorts[1], 0x00);
  EXPECT_EQ(snes->apu->inPorts[0], 0x66);
  EXPECT_EQ(g_port_writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x2141, 0x55}, {0x2140, 0x66}}));
}

TEST_F(HwTest, AudioPortWordWritesDeliverTheHighByteFirst) {
  g_port_writes.clear();
  ASSERT_EQ(snes_mod_register_apu_write_callback(record_port_write), 1);
  cpu_write16(&g_cpu, 0x00, 0x2140, 0xBBAA);
  cpu_write16(&g_cpu, 0x80, 0x2142, 0xDDCC);
  EXPECT_EQ(g_port_writes, (std::vector<std::pair<uint16_t, uint8_t>>{
                               {0x2141, 0xBB}, {0x2140, 0xAA}, {0x2143, 0xDD}, {0x2142, 0xCC}}));
  EXPECT_EQ(g_cpu.open_bus, 0xDD);
}

TEST_F(HwTest, OtherRegisterWordWritesGoLowByteFirst) {
  // CGADD then CGDATA: the data byte lands as the first half of colour 5.
  cpu_write16(&g_cpu, 0x00, 0x2121, 0x1F05);
  cpu_write8(&g_cpu, 0x00, 0x2122, 0x7C);
  EXPECT_EQ(g_ppu->cgram[5], 0x7C1F);
}

TEST_F(HwTest, AudioPortWordReadTakesBothPortsTogether) {
  // A still wall clock: the port read syncs the sound unit, and on a slow machine elapsed wall time
  // would run the boot ROM, which writes its own values over the ports set here.
  snes_host_set_time_source([] { return uint64_t{0}; });
  for (int i = 0; i < 4; ++i) snes->apu->outPorts[i] = static_cast<uint8_t>(0x11 * (i + 1));
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x2140), 0x2211);
  EXPECT_EQ(g_cpu.open_bus, 0x22);
  EXPECT_EQ(ReadRegWord(0x2143), 0x1144);  // the pair wraps within the four ports
  EXPECT_EQ(g_cpu.open_bus, 0x11);
  snes_host_set_time_source(nullptr);
}

TEST_F(HwTest, VramWordWriteStoresOneWordAndAdvancesOnce) {
  cpu_write8(&g_cpu, 0x00, 0x2115, 0x81);  // increment 32, after the high byte
  cpu_write16(&g_cpu, 0x00, 0x2116, 0x1234);
  g_xlate_vram_calls = 0;
  cpu_write16(&g_cpu, 0x00, 0x2118, 0xABCD);
  EXPECT_EQ(g_ppu->vram[0x1234], 0xABCD);
  EXPECT_EQ(g_ppu->vramPointer, 0x1254);
  // One call per VRAM byte written, as on the byte path.
  EXPECT_EQ(g_xlate_vram_calls, 2);

  // Increment on the low byte with a remapping mode: still one increment and no remapping.
  cpu_write8(&g_cpu, 0x00, 0x2115, 0x0C);
  cpu_write16(&g_cpu, 0x00, 0x2118, 0x1111);
  EXPECT_EQ(g_ppu->vram[0x1254], 0x1111);
  EXPECT_EQ(g_ppu->vramPointer, 0x1255);
  // The word address wraps into the 32 K-word VRAM.
  g_ppu->vramPointer = 0xFFFF;
  cpu_write16(&g_cpu, 0x00, 0x2118, 0x2222);
  EXPECT_EQ(g_ppu->vram[0x7FFF], 0x2222);

  g_xlate_vram_calls = 0;
  cpu_write8(&g_cpu, 0x00, 0x2118, 0x33);
  EXPECT_EQ(g_xlate_vram_calls, 1);
}

TEST_F(HwTest, RomPointerFollowsTheCartridgeMapping) {
  EXPECT_EQ(RomPtr(0x008000), cart()->rom);
  EXPECT_EQ(RomPtr(0x818001), cart()->rom + 0x8001);
  EXPECT_EQ(SnesRomPtr(0xC38000), cart()->rom + 0x18000);
}

TEST_F(HwTest, RomPointerFallsBackToTheImageAndReportsOffRailsOnce) {
  setenv("CORVANE_OFFRAILS_STDERR", "1", 1);
  g_cpu.PB = 0x80;
  g_cpu.DB = 0x7E;
  testing::internal::CaptureStderr();
  EXPECT_EQ(RomPtr(0x7E1234), g_rom);  // work RAM is not served here
  EXPECT_EQ(RomPtr(0x006000), g_rom);  // not mapped on this board
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[off-rails-romptr] addr=$7E1234 PB=$80 DB=$7E S=$01FF func=<none> interp=$" +
                     [] {
                       char pc[8];
                       snprintf(pc, sizeof pc, "%06X", g_interp816_cur_pc & 0xFFFFFF);
                       return std::string(pc);
                     }() +
                     "\n");
}

TEST_F(HwTest, RomPointerStaysQuietWithoutTheSwitch) {
  unsetenv("CORVANE_OFFRAILS_STDERR");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RomPtr(0x7E0000), g_rom);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HwTest, IndirectPointersReachWorkRamAndCartridge) {
  struct Case {
    uint8_t ptr[3];
    uint16_t offset;
    const uint8_t* expected;
  };
  const Case cases[] = {
      {{0x00, 0x10, 0x7E}, 0x0020, &g_ram[0x1020]},
      {{0xFF, 0xFF, 0x7E}, 0x0001, &g_ram[0x10000]},  // the carry enters the bank
      {{0x34, 0x12, 0x80}, 0x0000, &g_ram[0x1234]},   // low mirror
      {{0x00, 0x80, 0x01}, 0x0010, cart()->rom + 0x8010},
  };
  for (const Case& c : cases) EXPECT_EQ(IndirPtr_Slow(c.ptr, c.offset), c.expected);

  g_snes_cpu->db = 0x7F;
  g_ram[0x10] = 0x00;
  g_ram[0x11] = 0x20;
  EXPECT_EQ(IndirPtrDB(0x10, 0x0004), &g_ram[0x12004]);
  g_snes_cpu->db = 0x00;
  g_ram[0x11] = 0x90;
  EXPECT_EQ(IndirPtrDB(0x10, 0x0000), cart()->rom + 0x1000);
}

TEST_F(HwTest, UnreachableMarksTheLastWorkRamByte) {
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(g_ram[0x1FFFF], 1);
}

// Without a ROM image nothing may be read through a ROM pointer.
TEST_F(BusTest, NoImageGivesNoRomPointer) {
  Boot({});
  ASSERT_EQ(g_rom, nullptr);
  EXPECT_EQ(RomPtr(0x008000), nullptr);
  const uint8_t ptr[3] = {0x00, 0x80, 0x00};
  EXPECT_EQ(IndirPtr_Slow(ptr, 0), nullptr);
  g_ram[0x30] = 0x42;
  cpu_read8(&g_cpu, 0x7E, 0x0030);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x8000), 0x42);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0xFFFE), 0x4242);
  cpu_write8(&g_cpu, 0x00, 0x8000, 0x99);  // dropped
  EXPECT_EQ(g_cpu.open_bus, 0x99);
}

}  // namespace
