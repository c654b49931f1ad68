// Cartridge address mapping: ROM mirrors, battery-RAM banks and the bank-$40/$70 windows,
// seen through the machine's bus and the cartridge's own entry points.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "console/cart.h"
#include "console/snes.h"
#include "kit/machine_fixture.h"
#include "console/snes_bus.h"

namespace {

constexpr uint32_t kRomSize = 0x100000;  // 1 MiB: LoROM banks $00-$1F, HiROM banks $00-$0F

uint8_t pattern(uint32_t offset) { return uint8_t(offset * 7 + (offset >> 8) * 13 + (offset >> 16) * 31 + 1); }

class CartMap : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    if (HasFatalFailure()) return;
    rom_.resize(kRomSize);
    for (uint32_t i = 0; i < kRomSize; i++) rom_[i] = pattern(i);
  }
  void load(CartType type, uint32_t sramSize) {
    cart_load(snes_->cart, int(type), rom_.data(), kRomSize, sramSize);
  }
  Cart* cart() { return snes_->cart; }

 public:
  uint8_t bus(uint8_t bank, uint16_t offset) { return snes_read(snes_, (uint32_t(bank) << 16) | offset); }

 protected:
  std::vector<uint8_t> rom_;
};

struct RomCase {
  uint8_t bank;
  uint16_t offset;
  std::optional<uint32_t> romOffset;  // nullopt: not ROM
};

void expect_rom_map(CartMap* t, Cart* cart, const std::vector<RomCase>& cases) {
  for (const RomCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "$" << int(c.bank) << ":" << c.offset);
    const uint8_t* p = cart_getRomPtr(cart, c.bank, c.offset);
    if (c.romOffset) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(uint32_t(p - cart->rom), *c.romOffset);
      EXPECT_EQ(t->bus(c.bank, c.offset), pattern(*c.romOffset));
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

TEST_F(CartMap, LoRomWithoutSram) {
  load(CartType::LoRom, 0);
  expect_rom_map(this, cart(),
                 {
                     {0x00, 0x8000, 0x000000},
                     {0x00, 0xFFFF, 0x007FFF},
                     {0x01, 0x8000, 0x008000},
                     {0x80, 0x8000, 0x000000},  // FastROM mirror
                     {0x1F, 0xFFFF, 0x0FFFFF},
                     {0x20, 0x8000, 0x000000},  // beyond 1 MiB wraps
                     {0x00, 0x7FFF, std::nullopt},
                     {0x40, 0x0000, 0x000000},  // bank $40 low half: ROM of the LoROM address
                     {0x41, 0x1234, 0x009234},
                     {0xC0, 0x0000, 0x000000},
                     {0x70, 0x0000, 0x380000 % kRomSize},  // no SRAM: ROM at $70:0000
                     {0x71, 0x0001, 0x388001 % kRomSize},
                     {0xF0, 0x8000, 0x380000 % kRomSize},
                     {0x7E, 0x8000, std::nullopt},  // work RAM banks never reach ROM
                     {0x7F, 0xFFFF, std::nullopt},
                 });
  EXPECT_EQ(cart_read(cart(), 0x00, 0x6000), 0);
}

TEST_F(CartMap, LoRomWithSram) {
  load(CartType::LoRom, 0x2000);  // 8 KiB
  expect_rom_map(this, cart(),
                 {
                     {0x70, 0x8000, 0x380000 % kRomSize},
                     {0xF0, 0x8000, 0x380000 % kRomSize},
                     {0x70, 0x0000, std::nullopt},
                     {0x7D, 0x7FFF, std::nullopt},
                     {0xFF, 0x0000, std::nullopt},
                     {0x40, 0x0000, 0x000000},
                     {0x6F, 0x0000, (0x6Fu << 15) % kRomSize},
                 });
  // $70:0000 and $F0:2000 are the same byte once masked to 8 KiB; $F0:0000 too.
  snes_write(snes_, 0x700000, 0x5A);
  EXPECT_EQ(cart()->ram[0], 0x5A);
  EXPECT_EQ(bus(0xF0, 0x2000), 0x5A);
  EXPECT_EQ(bus(0xF0, 0x0000), 0x5A);
  snes_write(snes_, 0xF00001, 0xA5);
  EXPECT_EQ(bus(0x70, 0x0001), 0xA5);
  // Bank $71 starts 32 KiB further in, which masks back onto the same 8 KiB.
  snes_write(snes_, 0x717FFF, 0x11);
  EXPECT_EQ(cart()->ram[0x1FFF], 0x11);
  // Outside the window nothing is SRAM.
  snes_write(snes_, 0x6F0000, 0x22);
  EXPECT_EQ(cart()->ram[0], 0x5A);
}

TEST_F(CartMap, HiRomWithoutSram) {
  load(CartType::HiRom, 0);
  expect_rom_map(this, cart(),
                 {
                     {0x00, 0x8000, 0x008000},
                     {0x00, 0xFFFF, 0x00FFFF},
                     {0x0F, 0x8000, 0x0F8000},
                     {0x10, 0x8000, 0x008000},  // wraps at 1 MiB
                     {0x40, 0x0000, 0x000000},
                     {0x4F, 0xFFFF, 0x0FFFFF},
                     {0xC0, 0x0000, 0x000000},
                     {0xC5, 0x4321, 0x054321},
                     {0x80, 0x8000, 0x008000},
                     {0x00, 0x6000, std::nullopt},
                     {0x20, 0x7FFF, std::nullopt},
                     {0x7E, 0x0000, std::nullopt},
                 });
  EXPECT_EQ(bus(0x20, 0x6000), 0);
  snes_write(snes_, 0x206000, 0x33);  // nothing to write into
  EXPECT_EQ(bus(0x20, 0x6000), 0);
}

TEST_F(CartMap, HiRomWithSram) {
  load(CartType::HiRom, 0x2000);
  // $20:6000 and $A0:6000 hit the same SRAM byte; so does bank $00 (the index masks to 8 KiB).
  snes_write(snes_, 0x206000, 0x77);
  EXPECT_EQ(cart()->ram[0], 0x77);
  EXPECT_EQ(bus(0xA0, 0x6000), 0x77);
  EXPECT_EQ(bus(0x00, 0x6000), 0x77);
  snes_write(snes_, 0x307FFF, 0x88);
  EXPECT_EQ(cart()->ram[0x1FFF], 0x88);
  // Banks with bit 6 set stay ROM at $6000.
  EXPECT_EQ(bus(0x40, 0x6000), pattern(0x6000));
  EXPECT_EQ(bus(0x40, 0x0000), pattern(0));
  // A 2 KiB SRAM mirrors inside $6000-$7FFF.
  load(CartType::HiRom, 0x800);
  snes_write(snes_, 0x306000, 0x99);
  EXPECT_EQ(bus(0x30, 0x6800), 0x99);
}

TEST_F(CartMap, RomIsNeverWritten) {
  for (CartType type : {CartType::LoRom, CartType::HiRom}) {
    load(type, 0x2000);
    snes_write(snes_, 0x008000, 0x00);
    snes_write(snes_, 0xC00000, 0x00);
    snes_write(snes_, 0x408000, 0x00);
    EXPECT_EQ(cart()->rom[type == CartType::LoRom ? 0 : 0x8000], pattern(type == CartType::LoRom ? 0 : 0x8000));
    EXPECT_EQ(cart()->rom[0], pattern(0));
  }
}

TEST_F(CartMap, NullAndEmptyCartridgeAnswerNothing) {
  EXPECT_EQ(cart_read(nullptr, 0x00, 0x8000), 0);
  cart_write(nullptr, 0x70, 0x0000, 1);
  EXPECT_EQ(cart_getRomPtr(nullptr, 0x00, 0x8000), nullptr);
  cart_note_cpu_bus(nullptr, 1, 2);
  cart_set_master_clock_source(nullptr, nullptr);
  cart_sync_coprocessors(nullptr, 5);
  // A fresh cartridge is type 0 with no ROM.
  EXPECT_EQ(cart()->type, uint8_t(CartType::None));
  EXPECT_EQ(cart_read(cart(), 0x00, 0x8000), 0);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x00, 0x8000), nullptr);
  EXPECT_EQ(cart()->masterClockSource, &snes_->masterClock);
}

TEST_F(CartMap, ReloadReplacesRomSramAndChips) {
  load(CartType::Sdd1, 0x2000);
  EXPECT_NE(cart()->sdd1, nullptr);
  load(CartType::Dsp1LoRom, 0);
  EXPECT_EQ(cart()->sdd1, nullptr);
  EXPECT_NE(cart()->dsp1, nullptr);
  EXPECT_EQ(cart()->ram, nullptr);
  EXPECT_EQ(cart()->ramSize, 0u);
  load(CartType::LoRom, 0x800);
  EXPECT_EQ(cart()->dsp1, nullptr);
  EXPECT_EQ(cart()->ramSize, 0x800u);
  cart_note_cpu_bus(cart(), 0x12, 0x3456);
  EXPECT_EQ(cart()->lastCpuBus, 0x123456u);
}

TEST_F(CartMap, Dsp1BoardsKeepTheChipWindowOffRom) {
  load(CartType::Dsp1LoRom, 0x800);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x00, 0x6000), nullptr);
  EXPECT_EQ(cart_getRomPtr(cart(), 0x20, 0x7000), nullptr);
  EXPECT_EQ(bus(0x00, 0x8000), pattern(0));
  // Banks $20-$3F with SRAM: $6000-$7FFF is SRAM at the low 13 bits.
  snes_write(snes_, 0x306123, 0x44);
  EXPECT_EQ(cart()->ram[0x123 & 0x7FF], 0x44);
  EXPECT_EQ(bus(0xA0, 0x6123), 0x44);
  // The LoROM SRAM window works as on a plain LoROM board.
  snes_write(snes_, 0x700010, 0x55);
  EXPECT_EQ(cart()->ram[0x10], 0x55);
  load(CartType::Dsp1HiRom, 0);
  EXPECT_EQ(bus(0xC0, 0x6000), pattern(0x6000));
  EXPECT_EQ(bus(0x00, 0x8000), pattern(0x8000));
}

TEST_F(CartMap, Cx4AndSdd1BoardsUseTheLoRomWindowsAroundTheirChips) {
  load(CartType::Cx4, 0x2000);
  expect_rom_map(this, cart(),
                 {
                     {0x00, 0x8000, 0x000000},
                     {0x00, 0x6000, std::nullopt},
                     {0x40, 0x6000, 0x006000},  // bank bit 6 set: ROM, not the chip
                     {0x81, 0xFFFF, 0x00FFFF},
                     {0xC1, 0x0123, 0x008123},
                 });
  // $6000-$7FFF of the low banks belongs to the chip (its data RAM), never to ROM or SRAM.
  snes_write(snes_, 0x006000, 0x21);
  EXPECT_EQ(bus(0x00, 0x6000), 0x21);
  EXPECT_EQ(cart()->ram[0], 0);
  snes_write(snes_, 0x700000, 0x5A);
  EXPECT_EQ(cart()->ram[0], 0x5A);
  EXPECT_EQ(bus(0xF0, 0x0000), 0x5A);

  load(CartType::Sdd1, 0x2000);
  expect_rom_map(this, cart(),
                 {
                     {0x00, 0x8000, 0x000000},
                     {0x00, 0x4800, std::nullopt},  // the chip's registers
                     {0x00, 0x4807, std::nullopt},
                     {0x40, 0x4800, 0x004800},      // bank bit 6 set: ROM
                     {0xC0, 0x8000, 0x008000},      // the memory controller's page 0
                 });
  cart_reset(cart());  // pages 0-3 for banks $C0, $D0, $E0, $F0: only page 0 lies in a 1 MiB ROM
  expect_rom_map(this, cart(), {{0xC1, 0x0123, 0x010123}, {0xD0, 0x8000, std::nullopt}});
  snes_write(snes_, 0x700010, 0x66);
  EXPECT_EQ(cart()->ram[0x10], 0x66);
  EXPECT_EQ(bus(0xF0, 0x0010), 0);  // banks $C0-$FF belong to the memory controller
  EXPECT_EQ(bus(0x70, 0x0010), 0x66);
}

}  // namespace
