// ROM loading: header choice, cartridge type, tail mirroring, battery-RAM size and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/cart_load.h"
#include "console/snes.h"
#include "kit/machine_fixture.h"
#include "kit/cart_image.h"

namespace {

class CartLoad : public kit::MachineTest {
 protected:
  Cart* cart() { return snes_->cart; }

  // Loads and returns the console text the loader printed.
  std::string load(const std::vector<uint8_t>& image, bool* ok) {
    testing::internal::CaptureStdout();
    *ok = snes_loadRom(snes_, image.data(), image.size());
    return testing::internal::GetCapturedStdout();
  }
};

// Fills one 64-byte header candidate by hand. Score parts: map, chip, region, checksum pair,
// reset vector, and the opcode the vector points at (which the caller places).
struct HandHeader {
  uint8_t map = 0x20;
  uint8_t chip = 0x00;
  uint8_t ram = 0x00;
  uint8_t region = 0x01;
  uint8_t developer = 0x00;
  bool checksumOk = true;
  uint16_t reset = 0x8000;
  std::string title = "HAND MADE HEADER     ";
};

void put_header(std::vector<uint8_t>& img, size_t h, const HandHeader& hh) {
  std::memset(img.data() + h, ' ', 21);
  std::memcpy(img.data() + h, hh.title.data(), std::min<size_t>(21, hh.title.size()));
  img[h + 21] = hh.map;
  img[h + 22] = hh.chip;
  img[h + 23] = 0x08;
  img[h + 24] = hh.ram;
  img[h + 25] = hh.region;
  img[h + 26] = hh.developer;
  img[h + 28] = hh.checksumOk ? 0xFF : 0x00;
  img[h + 29] = hh.checksumOk ? 0xFF : 0x00;
  img[h + 30] = 0;
  img[h + 31] = 0;
  img[h + 60] = uint8_t(hh.reset);
  img[h + 61] = uint8_t(hh.reset >> 8);
}

TEST_F(CartLoad, OnePointTwoFiveMebibyteLoRomMirrorsItsLastQuarterMebibyte) {
  kit::CartImage img(kit::CartMap::LoRom, 0x140000);
  img.set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78, 0x18});
  // A marker at the start of every 256 KiB block: block k starts at bank k*8.
  for (uint8_t k = 1; k < 5; k++) img.at(uint8_t(k * 8), 0x8000, {uint8_t(0xA0 + k)});
  bool ok = false;
  const std::string log = load(img.build(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cart()->type, uint8_t(CartType::LoRom));
  ASSERT_EQ(cart()->romSize, 0x200000u);
  EXPECT_NE(log.find("[snes_load] name=DORVAK TEST"), std::string::npos) << log;
  EXPECT_NE(log.find("-> cartType=1"), std::string::npos) << log;
  // The last 768 KiB repeat the final 256 KiB block three times.
  for (uint32_t base : {0x140000u, 0x180000u, 0x1C0000u})
    EXPECT_EQ(0, std::memcmp(cart()->rom + base, cart()->rom + 0x100000, 0x40000)) << std::hex << base;
  // On the bus: bank $28 (offset $140000) answers like bank $20 (offset $100000).
  EXPECT_EQ(cart_read(cart(), 0x20, 0x8000), 0xA4);
  EXPECT_EQ(cart_read(cart(), 0x28, 0x8000), 0xA4);
  EXPECT_EQ(cart_read(cart(), 0x38, 0x8000), 0xA4);
  EXPECT_EQ(cart_read(cart(), 0x18, 0x8000), 0xA3);
  EXPECT_EQ(cart_read(cart(), 0xC0, 0x8000), cart_read(cart(), 0x40, 0x8000));
}

TEST_F(CartLoad, SmallestImageLoadsWithoutMirroring) {
  kit::CartImage img(kit::CartMap::LoRom, 0x8000);
  img.set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78});
  bool ok = false;
  load(img.build(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cart()->type, uint8_t(CartType::LoRom));
  EXPECT_EQ(cart()->romSize, 0x8000u);
  EXPECT_EQ(cart_read(cart(), 0x00, 0x8000), 0x78);
  EXPECT_EQ(cart_read(cart(), 0x01, 0x8000), 0x78);  // one bank mirrors everywhere
}

TEST_F(CartLoad, HiRomImageLoadsAsHiRom) {
  kit::CartImage img(kit::CartMap::HiRom, 0x40000);
  img.set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78}).at(0xC1, 0x0000, {0x5A});
  bool ok = false;
  load(img.build(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cart()->type, uint8_t(CartType::HiRom));
  EXPECT_EQ(cart_read(cart(), 0x41, 0x0000), 0x5A);
  EXPECT_EQ(cart_read(cart(), 0x01, 0x0000), 0x00);  // low half of a bit-6-clear bank is not ROM
}

TEST_F(CartLoad, CopierHeaderIsSkipped) {
  kit::CartImage img(kit::CartMap::LoRom, 0x140000);
  img.set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78, 0x18, 0xC2});
  img.copier_header();
  std::vector<uint8_t> image = img.build();
  ASSERT_EQ(image.size(), 0x140000u + 512);
  std::memset(image.data(), 0xEE, 512);  // copier junk must not reach the ROM
  bool ok = false;
  load(image, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(cart()->type, uint8_t(CartType::LoRom));
  EXPECT_EQ(cart()->romSize, 0x200000u);
  EXPECT_EQ(cart()->rom[0], 0x78);
  EXPECT_EQ(cart()->rom[2], 0xC2);
  EXPECT_EQ(cart()->rom[0x7FC0], 'D');
}

TEST_F(CartLoad, HeaderChoiceOnTiesAndNegativeScores) {
  struct Case {
    const char* what;
    HandHeader lo;
    uint8_t loOpcode;
    HandHeader hi;
    uint8_t hiOpcode;
    CartType expected;
  };
  HandHeader strong;  // map $20 +10, region +7, checksum +8, vector +28, -12 = 33 before the opcode
  HandHeader negative;  // map $10 +1, region $FF 0, bad checksum -6, no vector, -12 = -17
  negative.map = 0x10;
  negative.region = 0xFF;
  negative.checksumOk = false;
  negative.reset = 0x0000;
  HandHeader zero;  // map $24 +3, region 0 +7, checksum +8, no vector, -12 = 6; opcode $00 -6 -> 0
  zero.map = 0x24;
  zero.region = 0x00;
  zero.reset = 0x0000;
  HandHeader two;  // map $21 +10, region 0 +7, bad checksum -6, no vector, -12 = -1; opcode $4C +3 -> 2
  two.map = 0x21;
  two.region = 0x00;
  two.checksumOk = false;
  two.reset = 0x0000;
  const Case cases[] = {
      {"equal scores keep the LoROM candidate", strong, 0x78, strong, 0x78, CartType::LoRom},
      {"a strictly higher HiROM score wins", strong, 0x4C, strong, 0x78, CartType::HiRom},
      {"negative LoROM counts as 0: a HiROM 0 does not win", negative, 0x00, zero, 0x00, CartType::LoRom},
      {"negative LoROM counts as 0: a HiROM 2 wins", negative, 0x00, two, 0x4C, CartType::HiRom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image(0x20000, 0x00);  // the copier candidates then score -16
    put_header(image, 0x7FC0, c.lo);
    put_header(image, 0xFFC0, c.hi);
    image[c.lo.reset & 0x7FFF] = c.loOpcode;
    image[0x8000 + (c.hi.reset & 0x7FFF)] = c.hiOpcode;
    bool ok = false;
    load(image, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart()->type, uint8_t(c.expected));
  }
}

// Each score term decides a case: the HiROM candidate scores 33 (map, region, checksum, vector,
// the constant, a neutral first opcode); the LoROM candidate is the same but for one byte. Ties
// keep LoROM, so HiROM wins exactly when that byte costs the LoROM candidate points.
TEST_F(CartLoad, EachHeaderScoreTermDecidesACase) {
  struct Case {
    const char* what;
    uint8_t chip;
    uint8_t region;
    uint8_t opcode;
    CartType expected;
  };
  const Case cases[] = {
      {"neutral: a tie", 0x00, 0x01, 0xEA, CartType::LoRom},
      {"chip low nibble 7: -7", 0x07, 0x01, 0xEA, CartType::HiRom},
      {"chip low nibble 8: -7", 0x08, 0x01, 0xEA, CartType::HiRom},
      {"chip low nibble 11: -7", 0x0B, 0x01, 0xEA, CartType::HiRom},
      {"chip low nibble 15: -7", 0x0F, 0x01, 0xEA, CartType::HiRom},
      {"chip low nibble 6: no penalty", 0x06, 0x01, 0xEA, CartType::LoRom},
      {"chip low nibble 9: no penalty", 0x09, 0x01, 0xEA, CartType::LoRom},
      {"chip high nibble 6: -7", 0x60, 0x01, 0xEA, CartType::HiRom},
      {"chip high nibble 13: -7", 0xD0, 0x01, 0xEA, CartType::HiRom},
      {"chip high nibble 5: no penalty", 0x50, 0x01, 0xEA, CartType::LoRom},
      {"chip high nibble 14: no penalty", 0xE0, 0x01, 0xEA, CartType::LoRom},
      {"region 20: +7", 0x00, 20, 0xEA, CartType::LoRom},
      {"region 21: no +7", 0x00, 21, 0xEA, CartType::HiRom},
      {"first opcode $DB: -6", 0x00, 0x01, 0xDB, CartType::HiRom},
      {"first opcode $FF: -6", 0x00, 0x01, 0xFF, CartType::HiRom},
      {"first opcode $00: -6", 0x00, 0x01, 0x00, CartType::HiRom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image(0x20000, 0xEA);  // the copier candidates then score 4
    HandHeader hi;
    HandHeader lo;
    lo.chip = c.chip;
    lo.region = c.region;
    put_header(image, 0x7FC0, lo);
    put_header(image, 0xFFC0, hi);
    image[lo.reset & 0x7FFF] = c.opcode;
    image[0x8000 + (hi.reset & 0x7FFF)] = 0xEA;
    bool ok = false;
    load(image, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart()->type, uint8_t(c.expected));
  }
}

TEST_F(CartLoad, CartridgeTypeFromChipAndTitle) {
  struct Case {
    const char* title;
    uint8_t map;
    uint8_t chip;
    uint8_t developer;
    bool loads;
    CartType type;
    const char* message;
  };
  const Case cases[] = {
      {"NEC DSP LOROM        ", 0x20, 0x03, 0x00, true, CartType::Dsp1LoRom, nullptr},
      {"NEC DSP WRONG CHIPS  ", 0x20, 0x05, 0x00, false, CartType::None,
       "Failed to load rom: unsupported NEC DSP board (map=20, cartridge type=05)\n"},
      {"SUPER MARIO KART     ", 0x31, 0x05, 0x00, true, CartType::Dsp1HiRom, nullptr},
      {"NOT MARIO KART       ", 0x31, 0x05, 0x00, false, CartType::None,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=05)\n"},
      {"FX GAME              ", 0x20, 0x13, 0x00, true, CartType::SuperFx, nullptr},
      {"SA1 GAME             ", 0x23, 0x35, 0x00, true, CartType::Sa1, nullptr},
      {"SDD1 BY DEVELOPER    ", 0x22, 0x43, 0x33, true, CartType::Sdd1, nullptr},
      {"SDD1 WRONG DEVELOPER ", 0x22, 0x43, 0x00, true, CartType::LoRom, nullptr},
      {"STAR OCEAN           ", 0x20, 0x02, 0x00, true, CartType::Sdd1, nullptr},
      {"STREET FIGHTER ZERO2 ", 0x20, 0x00, 0x00, true, CartType::Sdd1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Start from a loaded plain cartridge so a refusal can be seen to leave it alone.
    kit::CartImage plain(kit::CartMap::LoRom, 0x8000);
    bool ok = false;
    load(plain.title("PLAIN").build(), &ok);
    ASSERT_TRUE(ok);
    const uint8_t* plainRom = cart()->rom;

    kit::CartImage img(kit::CartMap::LoRom, 0x20000);
    img.title(c.title).map_mode(c.map).chipset(c.chip).developer(c.developer);
    img.set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78});
    const std::string log = load(img.build(), &ok);
    EXPECT_EQ(ok, c.loads);
    if (c.loads) {
      EXPECT_EQ(cart()->type, uint8_t(c.type));
    } else {
      EXPECT_EQ(log, c.message);
      EXPECT_EQ(cart()->type, uint8_t(CartType::LoRom));
      EXPECT_EQ(cart()->rom, plainRom);
      EXPECT_EQ(cart()->romSize, 0x8000u);
    }
  }
}

TEST_F(CartLoad, BatteryRamSizeFromHeader) {
  struct Case {
    const char* what;
    kit::CartMap map;
    uint8_t chip;
    uint8_t ramCode;
    uint32_t expected;
    bool clamped;
  };
  const Case cases[] = {
      {"LoROM without RAM chips has none", kit::CartMap::LoRom, 0x00, 0x03, 0, false},
      {"an unused huge size is ignored quietly", kit::CartMap::LoRom, 0x00, 0x1F, 0, false},
      {"LoROM with battery RAM: 8 KiB", kit::CartMap::LoRom, 0x02, 0x03, 0x2000, false},
      {"HiROM with battery RAM: 2 KiB", kit::CartMap::HiRom, 0x02, 0x01, 0x800, false},
      {"SuperFX with a tiny size gets 64 KiB", kit::CartMap::LoRom, 0x13, 0x00, 0x10000, false},
      // 1 KiB << 31 wraps to 0 in 32 bits; << 22 is 4 GiB: both are bounded instead.
      {"code $1F is clamped", kit::CartMap::LoRom, 0x02, 0x1F, kRomMaxSramSize, true},
      {"code $16 is clamped", kit::CartMap::HiRom, 0x02, 0x16, kRomMaxSramSize, true},
      {"code $FF keeps only its low five bits", kit::CartMap::LoRom, 0x02, 0xE7, 0x20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit::CartImage img(c.map, 0x20000);
    img.chipset(c.chip).ram_size_code(c.ramCode).set_vector(kit::Vector::Reset, 0x8000).at(0x00, 0x8000, {0x78});
    bool ok = false;
    const std::string log = load(img.build(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cart()->ramSize, c.expected);
    EXPECT_EQ(log.find("clamped") != std::string::npos, c.clamped) << log;
    if (c.clamped) {
      EXPECT_NE(log.find("[snes_load] header asks for"), std::string::npos) << log;
    }
    if (c.expected) {
      ASSERT_NE(cart()->ram, nullptr);
      EXPECT_EQ(cart()->ram[c.expected - 1], 0);  // zero-filled and really that large
    } else {
      EXPECT_EQ(cart()->ram, nullptr);
    }
  }
}

TEST_F(CartLoad, ShortOrNonRomInputIsRefused) {
  const std::string text = "This is a text file, not a cartridge dump.\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool nullData;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"null data", {}, true},
      {"text file", std::vector<uint8_t>(text.begin(), text.end()), false},
      {"one byte short of a bank", std::vector<uint8_t>(0x7FFF, 0xFF), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    const bool ok = snes_loadRom(snes_, c.nullData ? nullptr : c.bytes.data(), c.bytes.size());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    const std::string expected =
        "Failed to load rom: rom to small (" + std::to_string(c.nullData ? 0 : c.bytes.size()) + " bytes)\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(cart()->type, uint8_t(CartType::None));
    EXPECT_EQ(cart()->rom, nullptr);
  }
}

// Sizes right at the candidate thresholds, filled so that every vector points as far as it
// can: the sanitizer catches any read past the image.
TEST_F(CartLoad, ThresholdSizesNeverReadPastTheImage) {
  for (size_t n : {size_t(0x8000), size_t(0x8001), size_t(0x81FF), size_t(0x8200), size_t(0xFFFF),
                   size_t(0x10000), size_t(0x101FF), size_t(0x10200)}) {
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
      SCOPED_TRACE(testing::Message() << "size " << n << " fill " << int(fill));
      std::vector<uint8_t> exact(n, fill);
      bool ok = false;
      load(exact, &ok);
      // An all-$FF image has chip byte $FF: coprocessor $F with an unknown sub-type still loads.
      EXPECT_TRUE(ok);
      EXPECT_GE(cart()->romSize, 0x8000u);
      EXPECT_GE(uint64_t(cart()->romSize), uint64_t(n) - 512);
    }
  }
}

}  // namespace
