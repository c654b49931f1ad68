// Guest bus access of translated code: byte and word reads and writes decoded the way the
// console's CPU bus does, over a machine with a cartridge image from the test kit.
#include <gtest/gtest.h>

#include <cstdint>

#include "bus_fixture.h"
#include "runtime/cpu_bus.h"
#include "runtime/recomp_hw.h"
#include "stubs/console_game_hooks.h"
#include "stubs/runtime_wrappers.h"

extern uint64_t g_apu_pace_cycles_estimate;

namespace {

using kit::CartMap;

constexpr size_t k128K = 0x20000;
constexpr uint8_t kSram8K = 3;  // header RAM size code: 1 KiB << 3

TEST_F(BusTest, WorkRamAndItsLowMirrorsAreOneMemory) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  struct Case {
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
  };
  const Case cases[] = {
      {0x7E, 0x1234, 0x01234}, {0x7F, 0x1234, 0x11234}, {0x7E, 0xFFFF, 0x0FFFF},
      {0x00, 0x1234, 0x01234}, {0x3F, 0x0010, 0x00010}, {0x80, 0x1FFE, 0x01FFE},
      {0xBF, 0x0000, 0x00000},
  };
  uint8_t v = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
    ++v;
    cpu_write8(&g_cpu, c.bank, c.address, v);
    EXPECT_EQ(g_ram[c.offset], v);
    EXPECT_EQ(g_cpu.open_bus, v);
    g_cpu.open_bus = 0;
    uint8_t bank = c.offset >= 0x10000 ? 0x7F : 0x7E;
    EXPECT_EQ(cpu_read8(&g_cpu, bank, static_cast<uint16_t>(c.offset)), v);
    EXPECT_EQ(g_cpu.open_bus, v);
  }
  // The halves of a mirror word are work RAM too.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0x1233), g_ram[0x1233] | g_ram[0x1234] << 8);
}

TEST_F(BusTest, LoRomReadsRomAndFloatsTheBusWhereNothingAnswers) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x8000), Pattern(0x0000));
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x8001), Pattern(0x0001));
  EXPECT_EQ(cpu_read8(&g_cpu, 0x01, 0x8123), Pattern(0x8123));
  EXPECT_EQ(cpu_read8(&g_cpu, 0xC1, 0x8005), Pattern(0x8005));  // (0x41 << 15 | 5) mod 128 KiB
  EXPECT_EQ(g_cpu.open_bus, Pattern(0x8005));

  // $6000-$7FFF of a LoROM board without battery RAM: the previous bus value stays.
  g_ram[0x10] = 0x5A;
  cpu_read8(&g_cpu, 0x7E, 0x0010);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x6000), 0x5A);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x80, 0x7FFF), 0x5A);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);
  // Writes to ROM change nothing.
  cpu_write8(&g_cpu, 0x00, 0x8000, 0xEE);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x8000), Pattern(0x0000));
}

TEST_F(BusTest, BatteryRamOffsetsOfLoRom) {
  Boot(PatternImage(CartMap::LoRom, k128K, kSram8K));
  ASSERT_EQ(g_sram_size, 0x2000u);
  struct Case {
    uint8_t bank;
    uint16_t address;
    int32_t offset;
  };
  const Case cases[] = {
      {0x70, 0x0000, 0x0000}, {0x71, 0x0001, 0x0001}, {0x7D, 0x7FFF, 0x1FFF},
      {0xF0, 0x2000, 0x0000}, {0xFD, 0x1234, 0x1234}, {0x70, 0x8000, -1},
      {0x6F, 0x0000, -1},     {0xFE, 0x0000, -1},     {0x00, 0x6000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cpu_sram_offset(c.bank, c.address), c.offset)
        << std::hex << int(c.bank) << ":" << c.address;

  cpu_write8(&g_cpu, 0x70, 0x0000, 0x11);
  EXPECT_EQ(g_sram[0], 0x11);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xF0, 0x2000), 0x11);
  EXPECT_EQ(g_cpu.open_bus, 0x11);
}

TEST_F(BusTest, BatteryRamOffsetsOfHiRom) {
  Boot(PatternImage(CartMap::HiRom, k128K, kSram8K));
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6000), 0);
  EXPECT_EQ(cpu_sram_offset(0xA0, 0x6000), 0);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x6001), 1);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x7FFF), 0x1FFF);
  EXPECT_EQ(cpu_sram_offset(0x40, 0x6000), -1);
  EXPECT_EQ(cpu_sram_offset(0x00, 0x8000), -1);
  cpu_write8(&g_cpu, 0x20, 0x6000, 0x22);
  EXPECT_EQ(cpu_read8(&g_cpu, 0xA0, 0x6000), 0x22);
  // HiROM ROM through the bus.
  EXPECT_EQ(cpu_read8(&g_cpu, 0xC1, 0x0002), Pattern(0x10002));
  EXPECT_EQ(cpu_read8(&g_cpu, 0x01, 0x8002), Pattern(0x18002));
}

TEST_F(BusTest, NoBatteryRamWithoutACartridgeThatHasIt) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);
}

TEST_F(BusTest, WordReadsWrapInsideTheBankAndCrossIntoRegisters) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  g_ram[0xFFFF] = 0x12;
  g_ram[0x0000] = 0x34;
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7E, 0xFFFF), 0x3412);
  g_ram[0x1FFFF] = 0x56;
  g_ram[0x10000] = 0x78;
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7F, 0xFFFF), 0x7856);
  EXPECT_EQ(g_cpu.open_bus, 0x78);
  // $00:1FFF pairs with register $2000, which nothing answers: it reads the bus, which holds
  // the low byte just read.
  g_ram[0x1FFF] = 0x9A;
  g_ram[0x2000] = 0xBC;
  for (uint8_t bank : {0x00, 0x3F, 0x80, 0xBF}) EXPECT_EQ(cpu_read16(&g_cpu, bank, 0x1FFF), 0x9A9A);
}

// A ROM word is the two consecutive image bytes at the low byte's host pointer, also where the
// next guest address maps elsewhere (work RAM, the start of a mapping chunk).
TEST_F(BusTest, RomWordIsTwoConsecutiveImageBytes) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  g_ram[0] = 0xCD;
  const uint16_t image_word = static_cast<uint16_t>(Pattern(0x8000) << 8 | Pattern(0x7FFF));
  // $00:FFFF is image offset $7FFF; its next guest address $00:0000 is work RAM.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0xFFFF), image_word);
  EXPECT_EQ(g_cpu.open_bus, Pattern(0x8000));
  // $C0:FFFF is offset $7FFF too (bank $40 = offset 0 here); $C0:0000 would be offset 0.
  EXPECT_EQ(cpu_read16(&g_cpu, 0xC0, 0xFFFF), image_word);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x01, 0x8123), Pattern(0x8124) << 8 | Pattern(0x8123));
  // Another state block gets the bus byte, g_cpu keeps its own.
  CpuState other = g_cpu;
  g_cpu.open_bus = 0x11;
  EXPECT_EQ(cpu_read16(&other, 0x80, 0xFFFF), image_word);
  EXPECT_EQ(other.open_bus, Pattern(0x8000));
  EXPECT_EQ(g_cpu.open_bus, 0x11);
}

// The audio-port pair read leaves its high byte on the bus of the state it was given.
TEST_F(BusTest, AudioPortWordSetsTheGivenStatesBus) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  CpuState other = g_cpu;
  other.open_bus = 0x5A;
  const uint16_t w = cpu_read16(&other, 0x00, 0x2140);
  ASSERT_NE(w >> 8, 0x5A);
  EXPECT_EQ(other.open_bus, w >> 8);
}

// Only at the image's last byte is there no next image byte: the high byte then comes from the
// next guest address.
TEST_F(BusTest, RomWordAtTheImageLastByteTakesItsHighByteFromTheNextGuestAddress) {
  struct Case {
    CartMap map;
    uint8_t bank;
    uint16_t address;  // the image's last byte
    uint16_t high;     // expected high byte
  };
  // 128 KiB: LoROM $03:FFFF / $C3:FFFF and HiROM $C1:FFFF are image offset $1FFFF.
  const Case cases[] = {
      {CartMap::LoRom, 0x03, 0xFFFF, 0x5D},               // next: $03:0000, work RAM
      {CartMap::LoRom, 0xC3, 0xFFFF, Pattern(0x18000)},   // next: $C3:0000
      {CartMap::HiRom, 0xC1, 0xFFFF, Pattern(0x10000)},   // next: $C1:0000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.bank) << ":" << c.address);
    Boot(PatternImage(c.map, k128K));
    g_ram[0] = 0x5D;
    ASSERT_EQ(cart()->romSize, k128K);
    EXPECT_EQ(cpu_read16(&g_cpu, c.bank, c.address), c.high << 8 | Pattern(0x1FFFF));
  }
}

TEST_F(BusTest, WorkRamWordWritesStoreBothBytesAndTellTheObserverOnce) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  g_test_wram_word_calls = 0;
  g_ram[0x11000] = 0x01;
  g_ram[0x11001] = 0x02;
  cpu_write16(&g_cpu, 0x7F, 0x1000, 0xBEEF);
  EXPECT_EQ(g_ram[0x11000], 0xEF);
  EXPECT_EQ(g_ram[0x11001], 0xBE);
  EXPECT_EQ(g_cpu.open_bus, 0xBE);
  EXPECT_EQ(g_test_wram_word_calls, 1);
  EXPECT_EQ(g_test_wram_word_offset, 0x11000u);
  EXPECT_EQ(g_test_wram_word_old, 0x0201);
  EXPECT_EQ(g_test_wram_word_new, 0xBEEF);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x7F, 0x1000), 0xBEEF);
}

// The game's byte observer sees every work-RAM byte store with its offset, old and new byte:
// byte writes in both banks, and the two halves of a word that wraps at the end of a bank.
TEST_F(BusTest, WorkRamByteObserverGetsOffsetOldAndNewByte) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  struct Call {
    uint32_t offset;
    uint8_t old_value, new_value;
  };
  auto check = [&](auto write, std::vector<Call> expected) {
    g_test_wram_byte_calls = 0;
    write();
    ASSERT_EQ(g_test_wram_byte_calls, static_cast<int>(expected.size()));
    if (expected.empty()) return;
    const Call& last = expected.back();  // the stub keeps the last call
    EXPECT_EQ(g_test_wram_byte_offset, last.offset);
    EXPECT_EQ(g_test_wram_byte_old, last.old_value);
    EXPECT_EQ(g_test_wram_byte_new, last.new_value);
  };
  g_ram[0x01234] = 0x11;
  check([] { cpu_write8(&g_cpu, 0x7E, 0x1234, 0x22); }, {{0x01234, 0x11, 0x22}});
  g_ram[0x1ABCD] = 0x33;
  check([] { cpu_write8(&g_cpu, 0x7F, 0xABCD, 0x44); }, {{0x1ABCD, 0x33, 0x44}});
  check([] { cpu_write8(&g_cpu, 0x80, 0x1234, 0x55); }, {{0x01234, 0x22, 0x55}});
  g_ram[0x0FFFF] = 0x01;
  g_ram[0x00000] = 0x02;
  check([] { cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0xA1B2); }, {{0x0FFFF, 0x01, 0xB2}, {0x00000, 0x02, 0xA1}});
  g_ram[0x1FFFF] = 0x03;
  g_ram[0x10000] = 0x04;
  check([] { cpu_write16(&g_cpu, 0x7F, 0xFFFF, 0xC3D4); }, {{0x1FFFF, 0x03, 0xD4}, {0x10000, 0x04, 0xC3}});
  // A word inside the bank goes to the word observer instead.
  check([] { cpu_write16(&g_cpu, 0x7F, 0x2000, 0x1234); }, {});
}

TEST_F(BusTest, WordWritesSplitWhereTheSecondByteLeavesTheRegion) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  const int observed_writes = g_test_cpu_write8_calls;
  // End of a work-RAM bank: the high byte wraps to address 0 of the same bank.
  cpu_write16(&g_cpu, 0x7E, 0xFFFF, 0x1234);
  EXPECT_EQ(g_ram[0xFFFF], 0x34);
  EXPECT_EQ(g_ram[0x0000], 0x12);
  EXPECT_EQ(g_ram[0x10000], 0x00);
  // End of the low mirror: the high byte goes to register $2000, not to work RAM.
  for (uint8_t bank : {0x00, 0xBF}) {
    g_test_write_reg_calls = 0;
    cpu_write16(&g_cpu, bank, 0x1FFF, 0x5678);
    EXPECT_EQ(g_ram[0x1FFF], 0x78);
    EXPECT_EQ(g_ram[0x2000], 0x00);
    EXPECT_EQ(g_test_write_reg_calls, 1);
    EXPECT_EQ(g_cpu.open_bus, 0x56);
  }
  // The halves are the runtime's own writes: they never pass the game's byte-write observer.
  EXPECT_EQ(g_test_cpu_write8_calls, observed_writes);
}

TEST_F(BusTest, BatteryRamWordWhoseSecondByteHasNoOffset) {
  Boot(PatternImage(CartMap::LoRom, k128K, kSram8K));
  cpu_write16(&g_cpu, 0x70, 0x0010, 0xA1B2);
  EXPECT_EQ(g_sram[0x10], 0xB2);
  EXPECT_EQ(g_sram[0x11], 0xA1);
  EXPECT_EQ(cpu_read16(&g_cpu, 0xF0, 0x2010), 0xA1B2);
  // $70:7FFF is the last battery byte of the bank; $70:8000 is ROM, so the high byte is dropped
  // (it must not land on the battery byte after the masked offset).
  cpu_write16(&g_cpu, 0x70, 0x7FFF, 0xC3D4);
  EXPECT_EQ(g_sram[0x1FFF], 0xD4);
  EXPECT_EQ(g_sram[0x0000], 0x00);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x70, 0x8000), Pattern((0x70 & 0x7F) << 15 & (k128K - 1)));
  EXPECT_EQ(cpu_read16(&g_cpu, 0x70, 0x7FFF), Pattern(0x70 << 15 & (k128K - 1)) << 8 | 0xD4);
}

TEST_F(BusTest, RegistersAnswerThroughTheBus) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  // Multiplier through both register banks, read as a word.
  cpu_write8(&g_cpu, 0x00, 0x4202, 12);
  cpu_write8(&g_cpu, 0x80, 0x4203, 11);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x4216), 132);
  // DMA registers.
  cpu_write8(&g_cpu, 0x00, 0x4302, 0x34);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4302), 0x34);
  // A word write to the work-RAM port address, then the port itself.
  const int word_writes = g_test_write_reg_word_calls;
  cpu_write16(&g_cpu, 0x00, 0x2181, 0x1234);
  EXPECT_EQ(g_test_write_reg_word_calls, word_writes + 1);
  cpu_write8(&g_cpu, 0x00, 0x2183, 0x01);
  cpu_write8(&g_cpu, 0x00, 0x2180, 0x77);
  EXPECT_EQ(g_ram[0x11234], 0x77);
  // Unanswered registers read the bus.
  g_ram[0x20] = 0x3C;
  cpu_read8(&g_cpu, 0x7E, 0x0020);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4000), 0x3C);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x2181), 0x3C);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x5FFF), 0x3C);
}

TEST_F(BusTest, RegisterAccessesFeedTheAudioEstimates) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  uint64_t main0 = g_main_cpu_cycles_estimate;
  uint64_t apu0 = g_apu_pace_cycles_estimate;
  cpu_read8(&g_cpu, 0x00, 0x4216);
  EXPECT_EQ(g_main_cpu_cycles_estimate, main0 + 256);
  EXPECT_EQ(g_apu_pace_cycles_estimate, apu0);
  cpu_write8(&g_cpu, 0x00, 0x2140, 1);
  cpu_read8(&g_cpu, 0x00, 0x2141);
  EXPECT_EQ(g_main_cpu_cycles_estimate, main0 + 3 * 256);
  EXPECT_EQ(g_apu_pace_cycles_estimate, apu0 + 2 * 256);
  // Work RAM and ROM are not register accesses.
  cpu_read8(&g_cpu, 0x7E, 0x0000);
  cpu_read8(&g_cpu, 0x00, 0x8000);
  EXPECT_EQ(g_main_cpu_cycles_estimate, main0 + 3 * 256);
}

TEST_F(BusTest, RegionSpeedFollowsTheMemoryTimingAndFastRomSelect) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  struct Case {
    uint32_t address;
    uint32_t slow, fast;  // $420D bit 0 clear / set
  };
  const Case cases[] = {
      {0x7E0000, 8, 8}, {0x400000, 8, 8},  {0xC00000, 8, 6},  {0xFFFFFF, 8, 6},
      {0x808000, 8, 6}, {0x008000, 8, 8},  {0x3FFFFF, 8, 8},  {0x001FFF, 8, 8},
      {0x802000, 6, 6}, {0x003FFF, 6, 6},  {0x004000, 12, 12}, {0x8041FF, 12, 12},
      {0x004200, 6, 6}, {0x005FFF, 6, 6},  {0x006000, 8, 8},  {0xBF7FFF, 8, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(cpu_region_speed(c.address), c.slow) << std::hex << c.address;
  cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
  EXPECT_EQ(g_memsel, 1);
  for (const Case& c : cases) EXPECT_EQ(cpu_region_speed(c.address), c.fast) << std::hex << c.address;
  cpu_write8(&g_cpu, 0x00, 0x420D, 0xFE);
  EXPECT_EQ(g_memsel, 0);
}

TEST_F(BusTest, PacedAccessesChargeTheirBusTime) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  g_cpu.master_cycles = 1000;
  cpu_read8_paced(&g_cpu, 0x00, 0x4100);
  EXPECT_EQ(g_cpu.master_cycles, 1012u);
  // A word pays for both addresses; the second wraps inside the bank.
  cpu_read16_paced(&g_cpu, 0x00, 0x41FF);
  EXPECT_EQ(g_cpu.master_cycles, 1012u + 12 + 6);
  cpu_write16_paced(&g_cpu, 0x7E, 0xFFFF, 0x0102);
  EXPECT_EQ(g_cpu.master_cycles, 1030u + 16);
  EXPECT_EQ(g_ram[0x0000], 0x01);
  cpu_write8_paced(&g_cpu, 0x00, 0x2000, 0);
  EXPECT_EQ(g_cpu.master_cycles, 1046u + 6);
}

// CORVANE_PACELOG names every paced access with its cost; a value starting with "0" is off.
class PaceLogTest : public BusTest, public testing::WithParamInterface<const char*> {};

TEST_P(PaceLogTest, LogsEachFormOnlyWhenSwitchedOn) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  setenv("CORVANE_PACELOG", GetParam(), 1);
  const bool on = GetParam()[0] != '0';
  testing::internal::CaptureStderr();
  cpu_read8_paced(&g_cpu, 0x00, 0x4100);
  cpu_read16_paced(&g_cpu, 0x80, 0x8000);
  cpu_write8_paced(&g_cpu, 0x7E, 0x0010, 1);
  cpu_write16_paced(&g_cpu, 0x00, 0x2000, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            on ? "[pace] f=0 r8 b=$00 a=$4100 sp=12\n"
                 "[pace] f=0 r16 b=$80 a=$8000 sp=16\n"
                 "[pace] f=0 w8 b=$7E a=$0010 sp=8\n"
                 "[pace] f=0 w16 b=$00 a=$2000 sp=12\n"
               : "");
}

INSTANTIATE_TEST_SUITE_P(Switch, PaceLogTest, testing::Values("1", "0"));

TEST_F(BusTest, StageWindowHookSeesStoresInItsWindow) {
  Boot(PatternImage(CartMap::LoRom, k128K));
  static std::vector<uint32_t> seen;
  seen.clear();
  cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { seen.push_back(offset); });
  cpu_write8(&g_cpu, 0x7E, 0x1E72, 1);   // in
  cpu_write8(&g_cpu, 0x00, 0x1E79, 1);   // in, low mirror
  cpu_write8(&g_cpu, 0x7E, 0x1E71, 1);   // below the byte window
  cpu_write8(&g_cpu, 0x7F, 0x1E72, 1);   // bank $7F is not watched
  cpu_write16(&g_cpu, 0x7E, 0x1E71, 1);  // word window starts at $1E71
  cpu_write16(&g_cpu, 0x7E, 0x1E74, 1);  // reported by its high byte
  cpu_write16(&g_cpu, 0x7E, 0x1E7A, 1);  // outside
  cpu_set_stage_window_store_hook(nullptr);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x1E72, 0x1E79, 0x1E71, 0x1E75}));
}

}  // namespace
