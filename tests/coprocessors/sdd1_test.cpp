// S-DD1: known answers of the decoder, round trips through a test encoder (in memory, the
// main-CPU read path and a real DMA into work RAM), registers, mapping and the save piece.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "console/cart.h"
#include "console/cart_load.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "coprocessors/sdd1.h"
#include "kit/cart_image.h"
#include "host/base/saveload_stream.h"
#include "sdd1_encoder.h"

namespace {

// A length of 0 is passed on unchanged and stands for 65536 bytes, so the buffer is sized
// separately for it. The 0xEE fill makes bytes the decoder leaves unwritten show up in
// comparisons.
std::vector<uint8_t> decode(const std::vector<uint8_t>& stream, size_t length) {
  std::vector<uint8_t> out(length ? length : 65536, 0xEE);
  sdd1_decompress(out.data(), stream.data(), stream.size(), uint32_t(length));
  return out;
}

// Same arguments give the same bytes, so a failing case can be repeated. Kind 2 ignores the seed.
std::vector<uint8_t> sample(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: v[i] = uint8_t(rng()); break;                          // random
      case 1: v[i] = (rng() % 23 == 0) ? uint8_t(1u << (rng() % 8)) : 0; break;  // sparse
      // `*` binds before `^`: the base value changes every 37 bytes and its high nibble flips
      // every 5. Byte 40 is 0x11 (40 / 5 = 8, even), byte 45 is 0x11 ^ 0xF0 = 0xE1.
      default: v[i] = uint8_t((i / 37) * 0x11 ^ ((i / 5) & 1 ? 0xF0 : 0)); break;  // runs
    }
  }
  return v;
}

TEST(Sdd1Decoder, RunCountTableExamples) {
  // The index is the codeword with its leading 1, the value the MPS count before the escape, as in
  // run_for(). Index 0x05 is 1 + 01: 01 reversed is 10, and its complement is 1.
  const struct {
    uint8_t index, value;
  } cases[] = {{0x00, 0}, {0x01, 0}, {0x02, 1}, {0x04, 3}, {0x05, 1}, {0x06, 2}, {0x08, 7}, {0x10, 15}, {0xFF, 0}};
  for (const auto& c : cases) EXPECT_EQ(sdd1_run_count_table[c.index], c.value) << int(c.index);
}

// A 0 codeword is a full MPS run, and each context starts with MPS 0, so nothing but zeros can
// come out whatever the plane order or context layout.
TEST(Sdd1Decoder, ZeroStreamsDecodeToZerosUnderEveryHeader) {
  for (int h = 0; h < 16; ++h) {
    std::vector<uint8_t> stream(64, 0);
    stream[0] = uint8_t(h << 4);
    const std::vector<uint8_t> out = decode(stream, 40);
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0)) << "header " << h;
  }
}

TEST(Sdd1Decoder, HandWorkedType3Stream) {
  // Header $C0 and nothing but 1 bits: every run is an escape codeword. Worked through the
  // decoder stages by hand, the first two bytes are $C3 and $33.
  std::vector<uint8_t> stream(32, 0xFF);
  // The high nibble is the header; the low nibble already belongs to the first codewords.
  stream[0] = 0xCF;
  const std::vector<uint8_t> out = decode(stream, 2);
  // An all-ones codeword means a run of 0, so each bit is the opposite of its context's MPS. Bit 0
  // is 1 and flips context 0 to MPS 1; bit 2 meets context 0 again and is 0.
  EXPECT_EQ(out[0], 0xC3);
  EXPECT_EQ(out[1], 0x33);
}

// Types 0 to 2 build two bytes from 16 interleaved bits, so length 1 checks that the second byte
// of the pair is held back. Type 3 builds single bytes and is checked with length 3.
TEST(Sdd1Decoder, OddAndSingleLengthsStopAfterTheirLastByte) {
  std::vector<uint8_t> stream(16, 0);
  std::vector<uint8_t> out(4, 0xEE);
  sdd1_decompress(out.data(), stream.data(), stream.size(), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0xEE);
  stream[0] = 0xC0;
  sdd1_decompress(out.data(), stream.data(), stream.size(), 3);
  // Still the original fill: the first call must not have reached this byte either.
  EXPECT_EQ(out[3], 0xEE);
}

TEST(Sdd1RoundTrip, EveryHeaderLengthAndDataKind) {
  for (int h = 0; h < 16; ++h) {
    // 777 is odd, so for types 0 to 2 the encoder pads the last pair with a zero byte that the
    // decoder must not deliver.
    for (size_t n : {size_t(1), size_t(777), size_t(4096)}) {
      for (int kind = 0; kind < 3; ++kind) {
        const std::vector<uint8_t> data = sample(kind, n, uint32_t(h * 131 + n + kind));
        const std::vector<uint8_t> stream = sdd1enc::encode(data, uint8_t(h << 4));
        ASSERT_EQ(decode(stream, n), data) << "header " << h << " length " << n << " kind " << kind;
      }
    }
  }
}

TEST(Sdd1RoundTrip, FullLengthTransfersOfEveryKind) {
  for (int h = 0; h < 16; ++h) {
    for (int kind = 0; kind < 3; ++kind) {
      const std::vector<uint8_t> data = sample(kind, 65536, uint32_t(h + kind));
      const std::vector<uint8_t> stream = sdd1enc::encode(data, uint8_t(h << 4));
      // Length 0 here is the request for all 65536 bytes.
      ASSERT_EQ(decode(stream, 0), data) << "header " << h << " kind " << kind;
    }
  }
}

TEST(Sdd1RoundTrip, InMemoryDecodingStopsAtTheEndOfItsBuffer) {
  // Random data does not compress: the stream is longer than the data, and a truncated copy
  // decodes on from zero bytes instead of reading past the buffer.
  const std::vector<uint8_t> data = sample(0, 65535, 9);
  std::vector<uint8_t> stream = sdd1enc::encode(data, 0xC0);
  EXPECT_GT(stream.size(), data.size() + 255);
  EXPECT_EQ(decode(stream, 65535), data);
  std::vector<uint8_t> out(65535);
  // Only 300 stream bytes are offered for 65535 output bytes. Just the first 200 are compared,
  // which leaves a margin before the point where the zero bytes take over.
  sdd1_decompress(out.data(), stream.data(), 300, 65535);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 200, data.begin()));
}

// A chip over a plain ROM image (bank registers 0-3 after reset).
struct Chip {
  // The chip reads this buffer in place, and tests fill it after construction. Change its contents
  // freely but never its size, since a reallocation would leave the chip with a stale pointer.
  std::vector<uint8_t> rom;
  Sdd1* s;
  explicit Chip(size_t size) : rom(size, 0) {
    s = sdd1_create(rom.data(), uint32_t(rom.size()), nullptr, 0);
    sdd1_reset(s);
  }
  ~Chip() { sdd1_destroy(s); }
};

TEST(Sdd1Chip, TestDecompressCopiesEnoughOfPoorlyCompressibleStreams) {
  const std::vector<uint8_t> data = sample(0, 65535, 4);
  const std::vector<uint8_t> stream = sdd1enc::encode(data, 0x00);
  Chip chip(0x40000);
  // After reset page 0 sits at bank $C0, so ROM offset 0x100 is address $C0:0100.
  std::memcpy(chip.rom.data() + 0x100, stream.data(), stream.size());
  std::vector<uint8_t> out(65535);
  EXPECT_EQ(sdd1_test_decompress(chip.s, 0xC00100, 0xFFFFFFFF, out.data(), 65535), 65535u);
  EXPECT_EQ(out, data);
  // A fresh buffer, so the second call cannot pass on bytes left by the first.
  std::vector<uint8_t> out2(65535);
  EXPECT_EQ(sdd1_decompress_to_buf(chip.s, 0xC00100, 100000, out2.data(), 65535), 65535u);
  EXPECT_EQ(out2, data);
  EXPECT_EQ(sdd1_test_decompress(chip.s, 0xF00000, 16, out.data(), 16), 0u);  // page 3: beyond the ROM
}

TEST(Sdd1Chip, DmaOfSizeZeroYields65536BytesAndClearsItsEnableBit) {
  const std::vector<uint8_t> data = sample(2, 65536, 1);
  const std::vector<uint8_t> stream = sdd1enc::encode(data, 0x10);
  Chip chip(0x200000);
  std::memcpy(chip.rom.data() + 0x120000, stream.data(), stream.size());  // page 1 = bank $D2
  // 0x24 selects channels 2 and 5. Both registers must be set before sdd1_dma_init(), because a
  // disabled channel does not arm.
  sdd1_write(chip.s, 0x4800, 0x24);
  sdd1_write(chip.s, 0x4801, 0x24);
  sdd1_dma_init(chip.s, 5, 0xD20000, 0);
  EXPECT_EQ(sdd1_dma_src_addr(chip.s, 5), 0xD20000u);
  for (size_t i = 0; i < 65536; ++i) {
    // The channel has to stay active until its last byte has been fetched, so this is checked
    // before each read.
    ASSERT_TRUE(sdd1_dma_active(chip.s, 5)) << i;
    ASSERT_EQ(sdd1_dma_get_byte(chip.s, 5), data[i]) << i;
  }
  EXPECT_FALSE(sdd1_dma_active(chip.s, 5));
  // Only bit 5 goes: 0x24 without 0x20 is 0x04. Channel 2 was enabled but never started and keeps
  // its bit.
  EXPECT_EQ(sdd1_read(chip.s, 0x4801), 0x04);
  EXPECT_EQ(sdd1_dma_get_byte(chip.s, 5), 0);
}

TEST(Sdd1Chip, ChannelsOutsideZeroToSevenAreRefused) {
  Chip chip(0x10000);
  // With all eight channels enabled, a refusal below can only come from the channel number.
  sdd1_write(chip.s, 0x4800, 0xFF);
  sdd1_write(chip.s, 0x4801, 0xFF);
  for (int ch : {-1, 8, 100}) {
    sdd1_dma_init(chip.s, ch, 0xC00000, 4);
    EXPECT_FALSE(sdd1_dma_active(chip.s, ch));
    EXPECT_EQ(sdd1_dma_get_byte(chip.s, ch), 0);
    EXPECT_EQ(sdd1_dma_src_addr(chip.s, ch), 0u);
  }
  // Disabled channels do not arm.
  sdd1_write(chip.s, 0x4801, 0x00);
  // $4800 still holds 0xFF, so this shows that its bit alone is not enough.
  sdd1_dma_init(chip.s, 0, 0xC00000, 4);
  EXPECT_FALSE(sdd1_dma_active(chip.s, 0));
}

TEST(Sdd1Chip, RegistersMaskAndMapping) {
  Chip chip(0x300000);
  chip.rom[0x200000 + 0x1234] = 0x5A;
  sdd1_write(chip.s, 0x4806, 0xF2);
  EXPECT_EQ(sdd1_read(chip.s, 0x4806), 0x82);  // $8F mask
  // The page is 2 although the register holds 0x82: bit 7 plays no part here. 2 x 0x100000 +
  // 0x1234 = 0x201234.
  EXPECT_EQ(sdd1_mmc_offset(chip.s, 0xE01234), 0x201234);
  EXPECT_EQ(sdd1_mmc_read(chip.s, 0xE01234), 0x5A);
  sdd1_write(chip.s, 0x4806, 0x05);  // page 5 lies beyond a 3 MiB ROM
  EXPECT_EQ(sdd1_mmc_offset(chip.s, 0xE01234), -1);
  EXPECT_EQ(sdd1_mmc_read(chip.s, 0xE01234), 0);
  sdd1_write(chip.s, 0x480C, 0x77);  // bit 3 set: ignored
  // Had $480C been folded onto $4804, this would read 0x07, which is 0x77 under the mask.
  EXPECT_EQ(sdd1_read(chip.s, 0x4804), 0x00);
  EXPECT_EQ(sdd1_read(chip.s, 0x480C), 0x00);
  EXPECT_EQ(sdd1_read(chip.s, 0x4802), 0x00);

  // Lower-bank window: bank & $7F, or bank & $1F in $20-$3F / $A0-$BF when bit 7 is set.
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0x21, 0x8000), 0x21 * 0x8000);
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0x21, 0x7FFF), -1);
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0x40, 0x8000), -1);
  sdd1_write(chip.s, 0x4805, 0x81);
  // Bank 0x21 & 0x1F is 1, so the window now starts at ROM offset 0x8000 instead of 0x108000.
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0x21, 0x8123), 0x1 * 0x8000 + 0x123);
  // $4805 governs only $20-$3F. Bank $A1 still maps by & $7F until bit 7 of $4807 is set.
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0xA1, 0x8000), 0x21 * 0x8000);
  sdd1_write(chip.s, 0x4807, 0x83);
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0xA1, 0x8000), 0x1 * 0x8000);
  EXPECT_EQ(sdd1_lorom_window_offset(chip.s, 0x05, 0xFFFF), 0x05 * 0x8000 + 0x7FFF);
}

TEST(Sdd1Chip, DebugSwitchLogsDecompressionsAndLeavesStateAlone) {
  // Set before the chip is created, so creation and all later calls see it.
  setenv("CORVANE_SDD1_DEBUG", "1", 1);
  Chip chip(0x10000);
  chip.rom[0x100] = 0xC0;
  testing::internal::CaptureStderr();
  sdd1_write(chip.s, 0x4800, 0x01);
  std::vector<uint8_t> out(2, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(chip.s, 0xC00100, 2, out.data(), 2), 2u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[SDD1_WRITE] $4800=$01 (raw=$4800)"), std::string::npos);
  EXPECT_NE(log.find("[SDD1_MMC_READ] addr24=C00100 -> linear_off=000100"), std::string::npos);
  EXPECT_NE(log.find("[SDD1_CM] bitplane_type=C0 contextBitsInfo=00 bit_number=0 currBitplane=0"), std::string::npos);
  // The stream is a type 3 header followed by zeros, so both 0xEE bytes must be overwritten with
  // 0.
  EXPECT_EQ(out, std::vector<uint8_t>(2, 0));
  EXPECT_EQ(sdd1_read(chip.s, 0x4800), 0x01);
}

// For the calls without a result, returning at all is the test. Offsets answer -1 rather than 0,
// because 0 is a valid ROM offset.
TEST(Sdd1Chip, NullBlockDoesNothing) {
  uint8_t b = 7;
  sdd1_destroy(nullptr);
  sdd1_reset(nullptr);
  sdd1_write(nullptr, 0x4800, 1);
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
  EXPECT_FALSE(sdd1_cpu_read(nullptr, 0xC00000, &b));
  EXPECT_EQ(sdd1_mmc_offset(nullptr, 0xC00000), -1);
  EXPECT_EQ(sdd1_lorom_window_offset(nullptr, 0, 0x8000), -1);
  EXPECT_EQ(sdd1_dma_get_byte(nullptr, 0), 0);
  EXPECT_EQ(sdd1_decompress_to_buf(nullptr, 0, 1, &b, 1), 0u);
  EXPECT_EQ(sdd1_test_decompress(nullptr, 0, 1, &b, 1), 0u);
  sdd1_saveload(nullptr, nullptr);
}

TEST(Sdd1Chip, SavePieceIs118BytesAndRestoresTheRegisters) {
  Chip chip(0x10000);
  sdd1_write(chip.s, 0x4800, 0x03);
  sdd1_write(chip.s, 0x4801, 0x02);
  sdd1_write(chip.s, 0x4807, 0x8A);
  // Channel 1 can arm because bit 1 is set in both 0x03 and 0x02; the piece then has to carry an
  // active channel.
  sdd1_dma_init(chip.s, 1, 0xC01234, 77);
  SaveLoadMemStream counter;
  // Without a buffer the stream still advances its position, which measures the piece before a
  // block is allocated.
  saveload_mem_init(&counter, nullptr, 0, true);
  sdd1_saveload(chip.s, &counter.base);
  EXPECT_EQ(counter.pos, kSdd1SaveSize);
  std::vector<uint8_t> block(kSdd1SaveSize);
  SaveLoadMemStream save;
  saveload_mem_init(&save, block.data(), block.size(), true);
  sdd1_saveload(chip.s, &save.base);

  // A freshly reset chip, so the values checked below can only come from the block.
  Chip other(0x10000);
  SaveLoadMemStream load;
  saveload_mem_init(&load, block.data(), block.size(), false);
  sdd1_saveload(other.s, &load.base);
  EXPECT_EQ(sdd1_read(other.s, 0x4800), 0x03);
  EXPECT_EQ(sdd1_read(other.s, 0x4801), 0x02);
  EXPECT_EQ(sdd1_read(other.s, 0x4807), 0x8A);
  EXPECT_TRUE(sdd1_dma_active(other.s, 1));
  EXPECT_EQ(sdd1_dma_src_addr(other.s, 1), 0xC01234u);
}

// A whole machine on an S-DD1 board (bank registers 0-3 after reset).
class Sdd1Machine : public ::testing::Test {
 protected:
  // The stream goes to LoROM bank `lorom` ($8000 on), ROM offset lorom x 32 KiB.
  void load(const std::vector<uint8_t>& stream, uint8_t lorom = 3) {
    kit::CartImage cart(kit::CartMap::LoRom, 0x40000);
    cart.chipset(0x43).developer(0x33).title("SDD1 TEST");
    // A LoROM bank shows ROM only from $8000 up, so the stream is cut into 32 KiB slices in
    // consecutive banks. The image has 8 banks; from the default bank 3 there is room for 5
    // slices.
    for (size_t i = 0; i < stream.size(); i += 0x8000) {
      const size_t n = std::min<size_t>(0x8000, stream.size() - i);
      cart.at(uint8_t(lorom + i / 0x8000), 0x8000, std::span<const uint8_t>(stream.data() + i, n));
    }
    std::vector<uint8_t> image = cart.build();
    ram.assign(0x20000, 0);
    // The machine works directly in this vector, so `ram` must not be resized afterwards and has
    // to outlive `snes`.
    snes = snes_init(ram.data());
    ASSERT_TRUE(snes_loadRom(snes, image.data(), image.size()));
    snes_reset(snes, true);
    ASSERT_EQ(snes->cart->type, uint8_t(CartType::Sdd1));
    ASSERT_NE(snes->cart->sdd1, nullptr);
  }
  void TearDown() override {
    // `snes` is null when a test ends before load() has created it.
    if (snes) snes_free(snes);
  }
  void w(uint32_t a, uint8_t v) { snes_write(snes, a, v); }
  uint8_t r(uint32_t a) { return snes_read(snes, a); }
  // Sets up a DMA from `src` to $2180, one byte per unit with a rising source address. Channel
  // registers lie 0x10 apart, so channel 2 starts at $4320. Nothing starts here; the caller still
  // enables the chip's bits.
  void channel(int ch, uint32_t src, uint16_t size) {
    const uint32_t base = 0x4300 + ch * 0x10;
    w(base + 0, 0x00);
    w(base + 1, 0x80);
    w(base + 2, uint8_t(src));
    w(base + 3, uint8_t(src >> 8));
    w(base + 4, uint8_t(src >> 16));
    w(base + 5, uint8_t(size));
    w(base + 6, uint8_t(size >> 8));
  }
  std::vector<uint8_t> ram;
  Snes* snes = nullptr;
};

TEST_F(Sdd1Machine, DmaFromBankC0IntoWorkRamThrough2180) {
  const std::vector<uint8_t> data = sample(1, 3000, 77);
  load(sdd1enc::encode(data, 0x90), 1);  // ROM offset $8000 = $C0:8000
  // $2181-$2183 hold the work RAM address for $2180, here 0x04000, which is where the result is
  // looked for.
  w(0x2181, 0x00);
  w(0x2182, 0x40);
  w(0x2183, 0x00);
  channel(2, 0xC08000, uint16_t(data.size()));
  w(0x4800, 0x04);
  w(0x4801, 0x04);
  // Starts the transfer, so the chip's two registers must already be set. The whole DMA is done
  // when this write returns.
  w(0x420B, 0x04);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), ram.begin() + 0x4000));
  EXPECT_EQ(r(0x4801), 0x00);
}

TEST_F(Sdd1Machine, MainCpuReadsOfTheSourceAddressStreamTheData) {
  const std::vector<uint8_t> data = sample(2, 500, 3);
  const std::vector<uint8_t> stream = sdd1enc::encode(data, 0x60);
  load(stream);
  // ROM offset 3 x 0x8000 = 0x18000 appears at $C1:8000. No $420B write follows: the chip has to
  // recognise the CPU's reads by this channel's source address.
  channel(0, 0xC18000, uint16_t(data.size()));
  w(0x4800, 0x01);
  w(0x4801, 0x01);
  // Another address falls through to the bank mapping; beyond the ROM it reads 0.
  EXPECT_EQ(r(0xC18001), stream[1]);
  EXPECT_EQ(r(0xC80000), 0);
  // The same address is read each time; every read hands out the next decoded byte.
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(r(0xC18000), data[i]);
  // Dropping the channel's bit abandons the stream; a new one starts over.
  w(0x4801, 0x00);
  // The raw ROM byte cannot be mistaken for decoded data: its high nibble is the header's 6, while
  // data[0] is 0.
  EXPECT_EQ(r(0xC18000), stream[0]);
  w(0x4801, 0x01);
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(r(0xC18000), data[i]) << i;
  EXPECT_EQ(r(0x4801), 0x00);
  // The last byte has cleared the enable bit, so the address shows plain ROM again.
  EXPECT_EQ(r(0xC18000), stream[0]);
}

}  // namespace
