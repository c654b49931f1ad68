// The test kit itself: cartridge images and assembled test programs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "kit/shared_run.h"
#include "kit/temp_dir.h"

namespace {

// Builds cartridge images in memory and reads header fields, vectors and placed bytes back out of
// the finished buffer, comparing them with offsets and values worked out by hand. Assembled
// programs are loaded as raw bank images and go through the same builder, so both halves meet in
// one layout. The last test takes a shared folder of results through creation, reuse, remaking and
// a private temporary copy, counting how often its callback runs. Words are read low byte first by
// file offset, with no bounds check, so sizes are asserted before indexing.
uint16_t rd16(const std::vector<uint8_t>& v, size_t off) { return uint16_t(v[off] | v[off + 1] << 8); }

struct OffsetCase {
  kit::CartMap map;
  uint8_t bank;
  uint16_t addr;
  size_t offset;
};

// A LoRom bank contributes 32 KiB, so the offset is (bank & 0x7F) * 0x8000 plus the low 15 address
// bits: 03:C000 gives 0x18000 + 0x4000 = 0x1C000. A HiRom bank contributes 64 KiB, so C1:1234
// gives 0x10000 + 0x1234.
TEST(CartImage, BusAddressesMapToFileOffsets) {
  const OffsetCase cases[] = {
      {kit::CartMap::LoRom, 0x00, 0x8000, 0x0000},  {kit::CartMap::LoRom, 0x00, 0xFFC0, 0x7FC0},
      {kit::CartMap::LoRom, 0x01, 0x8000, 0x8000},  {kit::CartMap::LoRom, 0x80, 0x9234, 0x1234},
      {kit::CartMap::LoRom, 0x03, 0xC000, 0x1C000}, {kit::CartMap::LoRom, 0x40, 0x0010, 0x200010},
      {kit::CartMap::HiRom, 0xC0, 0x0000, 0x0000},  {kit::CartMap::HiRom, 0x00, 0xFFC0, 0xFFC0},
      {kit::CartMap::HiRom, 0xC1, 0x1234, 0x11234}, {kit::CartMap::HiRom, 0x81, 0x8000, 0x18000},
  };
  for (const auto& c : cases) {
    auto off = kit::rom_offset(c.map, c.bank, c.addr);
    // The optional is checked fatally here because the next line dereferences it.
    ASSERT_TRUE(off.has_value()) << std::hex << int(c.bank) << ":" << c.addr;
    EXPECT_EQ(*off, c.offset) << std::hex << int(c.bank) << ":" << c.addr;
  }
  // One byte below the ROM half of the bank; an address with no ROM behind it yields an empty
  // optional, not offset 0.
  EXPECT_FALSE(kit::rom_offset(kit::CartMap::LoRom, 0x00, 0x7FFF));
  EXPECT_FALSE(kit::rom_offset(kit::CartMap::LoRom, 0x70, 0x0000));  // SRAM window
  EXPECT_FALSE(kit::rom_offset(kit::CartMap::LoRom, 0x7E, 0x8000));  // work RAM
  EXPECT_FALSE(kit::rom_offset(kit::CartMap::HiRom, 0x20, 0x6000));
}

TEST(CartImage, PlacesBytesAndWritesHeader) {
  kit::CartImage cart(kit::CartMap::LoRom, 256 * 1024);
  // The setters return the cart, so they chain. Bank 2 at 0x8010 lands at 2 * 0x8000 + 0x10 =
  // 0x10010, where the two bytes are looked for.
  cart.title("HELLO").ram_size_code(3).region(2).developer(0x33).version(1).chipset(0x02)
      .set_vector(kit::Vector::Reset, 0x8123).set_vector(kit::Vector::NativeNmi, 0x8456)
      .at(0x02, 0x8010, {0xAA, 0xBB});
  auto img = cart.build();
  ASSERT_EQ(img.size(), 256u * 1024);
  EXPECT_EQ(img[0x10010], 0xAA);
  EXPECT_EQ(img[0x10011], 0xBB);
  const size_t h = 0x7FC0;
  // The title field is 21 bytes padded with spaces and has no terminator, hence the explicit
  // length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[h]), 21), "HELLO                ");
  EXPECT_EQ(img[h + kit::hdr::kMapMode], 0x20);
  EXPECT_EQ(img[h + kit::hdr::kChipset], 0x02);
  EXPECT_EQ(img[h + kit::hdr::kRomSize], 8);  // 1 KiB << 8 = 256 KiB
  EXPECT_EQ(img[h + kit::hdr::kRamSize], 3);
  EXPECT_EQ(img[h + kit::hdr::kRegion], 2);
  EXPECT_EQ(img[h + kit::hdr::kDeveloper], 0x33);
  EXPECT_EQ(img[h + kit::hdr::kVersion], 1);
  // The vectors sit at the top of bank 0: bus address FFFC is file offset 0x7FFC, and FFEA is
  // 0x7FEA.
  EXPECT_EQ(rd16(img, 0x7FFC), 0x8123);
  EXPECT_EQ(rd16(img, 0x7FEA), 0x8456);
}

TEST(CartImage, ChecksumMatchesImageSumAndComplement) {
  for (auto map : {kit::CartMap::LoRom, kit::CartMap::HiRom}) {
    kit::CartImage cart(map, 128 * 1024);
    cart.at(map == kit::CartMap::LoRom ? 0x00 : 0xC0, 0x8000, {0x78, 0x18, 0xFB, 0xFF, 0xFF});
    auto img = cart.build();
    const size_t h = kit::header_offset(map);
    uint32_t sum = 0;
    // The sum includes the checksum fields themselves. A byte and its complement add up to 0xFF,
    // so the four field bytes contribute 0x1FE whatever the checksum is, and storing it does not
    // disturb the total.
    for (uint8_t b : img) sum += b;
    EXPECT_EQ(rd16(img, h + kit::hdr::kChecksum), uint16_t(sum));
    EXPECT_EQ(uint16_t(rd16(img, h + kit::hdr::kChecksum) + rd16(img, h + kit::hdr::kComplement)), 0xFFFF);
  }
}

TEST(CartImage, ChecksumOfOddSizeCountsTheMirroredTail) {
  // 96 KiB: the console pads to 128 KiB by repeating the last 32 KiB.
  kit::CartImage cart(kit::CartMap::LoRom, 96 * 1024);
  // Bank 2 starts at offset 0x10000, which is 64 KiB in and so the first byte of the repeated
  // tail.
  cart.at(0x02, 0x8000, {0x10});  // last 32 KiB: counted twice
  cart.at(0x01, 0x8000, {0x01});  // counted once
  auto img = cart.build();
  uint32_t sum = 0;
  for (uint8_t b : img) sum += b;
  // The loop saw the tail once; its second copy adds 0x10 more. This suffices only while the rest
  // of the tail is zero.
  sum += 0x10;
  EXPECT_EQ(rd16(img, 0x7FC0 + kit::hdr::kChecksum), uint16_t(sum));
}

TEST(CartImage, ForcedChecksumAndCopierHeader) {
  kit::CartImage cart(kit::CartMap::HiRom, 64 * 1024);
  // The forced pair does not add up to 0xFFFF, so a computed checksum and complement could not
  // pass for it.
  cart.checksum(0x1234, 0x1111).copier_header().at(0xC0, 0x0000, {0x42});
  auto img = cart.build();
  ASSERT_EQ(img.size(), 64u * 1024 + 512);
  EXPECT_EQ(img[0], 0);
  EXPECT_EQ(img[512], 0x42);
  // The copier header puts 512 bytes in front, which shifts file offsets but not the bus addresses
  // given to at().
  EXPECT_EQ(img[512 + 0xFFC0 + kit::hdr::kMapMode], 0x21);
  EXPECT_EQ(rd16(img, 512 + 0xFFC0 + kit::hdr::kChecksum), 0x1234);
  EXPECT_EQ(rd16(img, 512 + 0xFFC0 + kit::hdr::kComplement), 0x1111);
}

TEST(AsmProgram, KitSmokeAssemblesAsWritten) {
  auto bin = kit::load_asm("kit_smoke");
  ASSERT_EQ(bin.size(), 0x8000u);
  // SEI; CLC; XCE; SEP #$20; LDA #$5A; STA $7E0010; BRA -2
  const uint8_t expect[] = {0x78, 0x18, 0xFB, 0xE2, 0x20, 0xA9, 0x5A, 0x8F, 0x10, 0x00, 0x7E, 0x80, 0xFE};
  for (size_t i = 0; i < sizeof expect; ++i) EXPECT_EQ(bin[i], expect[i]) << "byte " << i;
  EXPECT_EQ(rd16(bin, 0x7FFC), 0x8000);  // its own reset vector
}

TEST(AsmProgram, BankImagePlacedInCartKeepsItsVectors) {
  auto bin = kit::load_asm("kit_smoke");
  ASSERT_EQ(bin.size(), 0x8000u);
  kit::CartImage cart(kit::CartMap::LoRom, 64 * 1024);
  // The program fills the whole first bank, header area included. The title is then found at
  // 0x7FC0, while the reset vector, which was not set on the cart, is still the program's.
  auto img = cart.at(0x00, 0x8000, bin).title("SMOKE").build();
  EXPECT_EQ(img[0], 0x78);
  EXPECT_EQ(rd16(img, 0x7FFC), 0x8000);
  EXPECT_EQ(img[0x7FC0], 'S');
}

// A shared run is made once per folder of runs; a run cut short (no mark) is made again from an
// empty folder; without the folder of runs each process makes its own in a temporary folder.
TEST(SharedRun, MadeOnceAndAgainOnlyWhenCutShort) {
  kit::TempDir root("dorvak-runs");
  int makes = 0;
  const auto make = [&](const std::string& dir) {
    // Counted before writing, so the number in out.txt tells which call produced the folder.
    ++makes;
    EXPECT_FALSE(kit::Exists(dir + "/left")) << "the folder was not emptied";
    kit::WriteFile(dir + "/out.txt", "run " + std::to_string(makes));
    kit::WriteFile(dir + "/left", "");
  };
  ASSERT_EQ(setenv("DORVAK_SHARED_RUNS", root.path().c_str(), 1), 0);
  {
    kit::SharedRun first("demo", make);
    EXPECT_TRUE(first.made_here());
    EXPECT_EQ(first.path(), root.file("demo"));
    kit::SharedRun second("demo", make);
    EXPECT_FALSE(second.made_here());
    EXPECT_EQ(kit::ReadFile(second.file("out.txt")), "run 1");
    // Another name is a separate run with its own mark, which brings the count to two.
    kit::SharedRun other("other", make);
    EXPECT_TRUE(other.made_here());
  }
  EXPECT_EQ(makes, 2);
  // A process that stopped within its run left no mark.
  ASSERT_TRUE(std::remove(root.file("demo.made").c_str()) == 0);
  {
    kit::SharedRun again("demo", make);
    EXPECT_TRUE(again.made_here());
    EXPECT_EQ(kit::ReadFile(again.file("out.txt")), "run 3");
  }
  ASSERT_EQ(unsetenv("DORVAK_SHARED_RUNS"), 0);
  std::string made_in;
  {
    // The temporary folder's name is not known beforehand, so the wrapper notes it before passing
    // the call on.
    kit::SharedRun own("demo", [&](const std::string& dir) { made_in = dir; make(dir); });
    EXPECT_TRUE(own.made_here());
    EXPECT_EQ(own.path(), made_in);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_NE(made_in.rfind(root.path(), 0), 0u) << "not in the folder of runs";
    EXPECT_EQ(kit::ReadFile(own.file("out.txt")), "run 4");
  }
  EXPECT_FALSE(kit::Exists(made_in)) << "the temporary folder goes with the run";
}

}  // namespace
