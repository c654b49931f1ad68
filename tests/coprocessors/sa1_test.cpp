// SA-1 chip on its own: arithmetic, DMA and protection, character conversion, the bitmap view,
// the variable-length reader, both memory maps, vector substitution, the timer, reset release,
// save-state masking and null safety.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coprocessors/sa1.h"
#include "host/base/saveload_stream.h"

namespace {

class Sa1Chip : public ::testing::Test {
 protected:
  void SetUp() override { make(0x400000, 0x20000); }
  void TearDown() override { sa1_destroy(s); }

  void make(size_t romSize, size_t bwSize) {
    sa1_destroy(s);
    rom.assign(romSize, 0);
    std::mt19937 rng(5);
    for (auto& b : rom) b = uint8_t(rng());
    bw.assign(bwSize, 0);
    s = sa1_create(rom.empty() ? nullptr : rom.data(), uint32_t(rom.size()), bw.empty() ? nullptr : bw.data(),
                   uint32_t(bw.size()));
    ASSERT_NE(s, nullptr);
  }
  void mw(uint16_t a, uint8_t v, uint8_t bank = 0) { sa1_cpu_write(s, bank, a, v); }
  uint8_t mr(uint16_t a, uint8_t bank = 0, uint8_t def = 0xFF) { return sa1_cpu_read(s, bank, a, def); }
  void sw(uint32_t a, uint8_t v) { sa1_bus_write(s, a, v); }
  uint8_t sr(uint32_t a) { return sa1_bus_read(s, a); }
  void sw16(uint32_t a, uint16_t v) {
    sw(a, uint8_t(v));
    sw(a + 1, uint8_t(v >> 8));
  }
  uint64_t result() {
    uint64_t v = 0;
    for (int i = 4; i >= 0; --i) v = v << 8 | sr(0x2306 + i);
    return v;
  }

  std::vector<uint8_t> rom, bw;
  Sa1* s = nullptr;
};

// ---- arithmetic ----

TEST_F(Sa1Chip, DivideSignedByUnsigned) {
  sw(0x2250, 0x01);
  sw16(0x2251, 0x8000);
  sw16(0x2253, 3);
  const uint8_t expect[5] = {0x55, 0xD5, 0x01, 0x00, 0x00};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sr(0x2306 + i), expect[i]) << i;
  // Divide by 0 gives 0 and clears both operands: a following multiply by B = 7 alone gives 0.
  sw16(0x2251, 1000);
  sw16(0x2253, 0);
  EXPECT_EQ(result(), 0u);
  sw(0x2250, 0x00);
  sw(0x2253, 7);
  sw(0x2254, 0);
  EXPECT_EQ(result(), 0u);
}

TEST_F(Sa1Chip, MultiplyAndAccumulateMatchReferenceProducts) {
  const int16_t pairs[][2] = {{1234, -567}, {-32768, -32768}, {32767, 32767}, {-1, 1}, {0, -5}, {-32768, 32767}};
  sw(0x2250, 0x00);
  for (const auto& p : pairs) {
    sw16(0x2251, uint16_t(p[0]));
    sw16(0x2253, uint16_t(p[1]));
    EXPECT_EQ(result(), uint64_t(uint32_t(int32_t(p[0]) * p[1]))) << p[0] << " * " << p[1];
  }
  sw(0x2250, 0x02);  // accumulate, clearing the result
  int64_t sum = 0;
  for (const auto& p : pairs) {
    sw16(0x2251, uint16_t(p[0]));
    sw16(0x2253, uint16_t(p[1]));
    sum += int64_t(p[0]) * p[1];
    EXPECT_EQ(result(), uint64_t(sum) & 0xFFFFFFFFFFull);
  }
}

TEST_F(Sa1Chip, NegativeAccumulateFromZeroSetsOverflow) {
  sw(0x2250, 0x02);
  EXPECT_EQ(sr(0x230B), 0x00);
  sw16(0x2251, uint16_t(-3));
  sw16(0x2253, 5);
  EXPECT_EQ(sr(0x230B), 0x80);
  EXPECT_EQ(result(), uint64_t(-15) & 0xFFFFFFFFFFull);
}

// ---- DMA and memory ----

TEST_F(Sa1Chip, DmaWithCountZeroCopies65536Bytes) {
  sw(0x2227, 0x80);            // SA-1 BW-RAM writes
  sw(0x2230, 0x84);            // DMA on, ROM -> BW-RAM
  sw(0x2232, 0x00);
  sw(0x2233, 0x80);
  sw(0x2234, 0xC1);            // source $C1:8000
  sw(0x2238, 0);
  sw(0x2239, 0);
  sw(0x2235, 0x10);
  sw(0x2236, 0x00);
  sw(0x2237, 0x00);            // destination BW-RAM $000010: starts
  EXPECT_TRUE(std::equal(bw.begin() + 0x10, bw.begin() + 0x10 + 0x10000, rom.begin() + 0x18000));
  EXPECT_EQ(bw[0x10010], 0);
  EXPECT_EQ(sr(0x2301) & 0x20, 0x20);  // DMA flag
}

TEST_F(Sa1Chip, ProtectionDropsBwRamWritesUntilAWriteEnable) {
  mw(0x6000, 0x11);
  sw(0x400001, 0x22);
  EXPECT_EQ(bw[0], 0);
  EXPECT_EQ(bw[1], 0);
  mw(0x2226, 0x80);
  mw(0x6000, 0x11);
  EXPECT_EQ(bw[0], 0x11);
  mw(0x2226, 0x00);
  sw(0x2227, 0x80);
  sw(0x400001, 0x22);
  EXPECT_EQ(bw[1], 0x22);
  // A smaller protected area: code 0 protects 256 bytes.
  sw(0x2227, 0x00);
  mw(0x2228, 0x00);
  sw(0x4000FF, 0x33);
  sw(0x400100, 0x44);
  EXPECT_EQ(bw[0xFF], 0);
  EXPECT_EQ(bw[0x100], 0x44);
}

TEST_F(Sa1Chip, CharacterConversionType1From2bppBitmap) {
  bw[0x20] = 0xE4;
  bw[0x21] = 0xE4;
  sw(0x2231, 0x02);             // 2 bpp, width 1 character
  sw(0x2230, 0xB0);             // DMA on, character conversion, type 1
  sw(0x2232, 0x20);
  sw(0x2233, 0x00);
  sw(0x2234, 0x00);
  sw(0x2235, 0x00);
  sw(0x2236, 0x04);             // destination I-RAM $400: starts conversion
  EXPECT_EQ(mr(0x2300) & 0x20, 0x20);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0, 0x6020), nullptr);  // reads go through the conversion
  EXPECT_EQ(mr(0x6020), 0x55);
  EXPECT_EQ(mr(0x6021), 0x33);
  EXPECT_EQ(mr(0x3400), 0x55);
  EXPECT_EQ(mr(0x3401), 0x33);
  sw(0x2231, 0x82);             // ends the conversion
  EXPECT_EQ(mr(0x6020), 0xE4);
}

TEST_F(Sa1Chip, CharacterConversionType1WithoutBwRamUsesTheDefaultValue) {
  make(0x10000, 0);
  sw(0x2231, 0x02);
  sw(0x2230, 0xB0);
  sw(0x2236, 0x00);
  EXPECT_EQ(mr(0x6000, 0, 0xE4), 0x55);
  EXPECT_EQ(mr(0x6001, 0, 0xE4), 0x33);
  sw(0x2231, 0x82);
  EXPECT_EQ(mr(0x6000, 0, 0x5A), 0x5A);  // plain window reads give the default value
  sw(0x400000, 1);
  sw(0x2225, 0x80);
  sw(0x6000, 1);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x40, 0), nullptr);
}

TEST_F(Sa1Chip, CharacterConversionType2FromTheBitmapRegisters) {
  sw(0x2231, 0x02);
  sw(0x2230, 0xA0);             // DMA on, character conversion, type 2
  sw(0x2235, 0x08);
  sw(0x2236, 0x01);             // destination $108: rows start at $100
  const uint8_t px[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  for (int i = 0; i < 8; ++i) sw(0x2240 + i, px[i]);
  EXPECT_EQ(mr(0x3100), 0x55);
  EXPECT_EQ(mr(0x3101), 0x33);
  for (int i = 0; i < 8; ++i) sw(0x2248 + i, uint8_t(3 - px[i]));  // row 1
  EXPECT_EQ(mr(0x3102), 0xAA);
  EXPECT_EQ(mr(0x3103), 0xCC);
}

TEST_F(Sa1Chip, BitmapViewAt2And4BitsPerPixel) {
  sw(0x2227, 0x80);
  sw(0x2225, 0x80);             // window shows the bitmap, bank 0
  sw(0x223F, 0x80);             // 2 bpp
  for (int i = 0; i < 4; ++i) sw(0x6000 + i, uint8_t(i | 0xFC));
  EXPECT_EQ(bw[0], 0xE4);
  EXPECT_EQ(sr(0x6002), 2);
  sw(0x600005, 3);              // bank $60: pixel 5
  EXPECT_EQ(bw[1], 0x0C);
  sw(0x223F, 0x00);             // 4 bpp
  sw(0x600010, 0x7);
  sw(0x600011, 0xA);
  EXPECT_EQ(bw[8], 0xA7);
  EXPECT_EQ(sr(0x600011), 0xA);
  sw(0x2225, 0x81);             // bank 1 of the bitmap: pixels from $2000
  sw(0x6001, 0x5);
  EXPECT_EQ(bw[0x1000], 0x50);
}

TEST_F(Sa1Chip, VariableLengthReaderAcrossByteBoundaries) {
  // Bits come from ROM at $00:8000 (offset 0). Reference: a little-endian bit stream.
  auto bits_at = [&](unsigned pos, unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t((rom[(pos + i) / 8] >> ((pos + i) % 8)) & 1) << i;
    return v;
  };
  // Auto-increment, 5 bits per read of $230D.
  sw(0x2258, 0x85);
  sw(0x2259, 0x00);
  sw(0x225A, 0x80);
  sw(0x225B, 0x00);
  unsigned pos = 0;
  for (int i = 0; i < 12; ++i) {
    const uint32_t low = sr(0x230C);
    const uint32_t v = low | uint32_t(sr(0x230D)) << 8;
    EXPECT_EQ(v, bits_at(pos, 16)) << i;
    pos += 5;
  }
  // Fixed mode: each $2258 write advances by its length at once.
  sw(0x2259, 0x00);
  sw(0x225A, 0x80);
  sw(0x225B, 0x00);
  pos = 0;
  for (int len : {3, 7, 16, 1, 9}) {
    sw(0x2258, uint8_t(len & 15));
    pos += unsigned(len);
    EXPECT_EQ(sr(0x230C) | sr(0x230D) << 8, bits_at(pos, 16)) << len;
    EXPECT_EQ(sr(0x230D), bits_at(pos, 16) >> 8);  // no advance in fixed mode
  }
}

// ---- maps ----

TEST_F(Sa1Chip, RomBankMappingOfBothProcessors) {
  struct Case {
    uint8_t bank;
    uint16_t addr;
    uint32_t offset;
  };
  // Defaults: regions use linear offsets in the low banks, bank numbers 0-3 in $C0-$FF.
  const Case defaults[] = {{0x00, 0x8000, 0x000000}, {0x1F, 0xFFFF, 0x0FFFFF}, {0x20, 0x8000, 0x100000},
                           {0x80, 0x8000, 0x200000}, {0xBF, 0x8123, 0x3F8123}, {0xC0, 0x0000, 0x000000},
                           {0xD2, 0x3456, 0x123456}, {0xFF, 0xFFFF, 0x3FFFFF}};
  for (const Case& c : defaults) {
    EXPECT_EQ(mr(c.addr, c.bank), rom[c.offset]) << std::hex << int(c.bank) << ":" << c.addr;
    EXPECT_EQ(sr(uint32_t(c.bank) << 16 | c.addr), rom[c.offset]);
    EXPECT_EQ(sa1_cpu_memory_ptr(s, c.bank, c.addr), &rom[c.offset]);
  }
  mw(0x2220, 0x83);  // region 0 uses bank 3
  mw(0x2221, 0x02);  // region 1 bank 2, but bit 7 clear: low banks stay linear
  mw(0x2223, 0x81);
  const Case mapped[] = {{0x00, 0x8000, 0x300000}, {0x10, 0x8000, 0x380000}, {0x20, 0x8000, 0x100000},
                         {0xA0, 0x8000, 0x100000}, {0xC0, 0x0010, 0x300010}, {0xD0, 0x0000, 0x200000},
                         {0xF1, 0x0001, 0x110001}};
  for (const Case& c : mapped) {
    EXPECT_EQ(mr(c.addr, c.bank), rom[c.offset]) << std::hex << int(c.bank) << ":" << c.addr;
    EXPECT_EQ(sr(uint32_t(c.bank) << 16 | c.addr), rom[c.offset]);
  }
  // Not ROM: the default value for the main CPU; ROM writes are ignored.
  EXPECT_EQ(mr(0x1000, 0x00, 0x77), 0x77);
  EXPECT_EQ(mr(0x0000, 0x50, 0x77), 0x77);
  mw(0x8000, 0x12);
  EXPECT_EQ(mr(0x0010, 0xC0), rom[0x300010]);
}

TEST_F(Sa1Chip, RamAndRegisterWindowsOfBothProcessors) {
  sw(0x222A, 0xFF);
  sw(0x0005, 0x11);
  EXPECT_EQ(mr(0x3005), 0x11);      // SA-1 $0000 and main $3000 are the same I-RAM
  EXPECT_EQ(sr(0x803005), 0x11);
  mw(0x3700, 0x22);                  // main writes need $2229
  EXPECT_EQ(mr(0x3700), 0x00);
  mw(0x2229, 0x80);
  mw(0x3700, 0x22);
  EXPECT_EQ(sr(0x0700), 0x22);
  EXPECT_EQ(sr(0x2300), 0xFF);       // main status is not readable from the SA-1
  EXPECT_EQ(mr(0x2301, 0, 0xFF), 0xFF);
  EXPECT_EQ(mr(0x2201, 0x80, 0x3C), 0x3C);

  mw(0x2226, 0x80);
  sw(0x2227, 0x80);
  mw(0x2224, 0x03);                  // main window: BW-RAM bank 3 ($6000 = offset $6000)
  mw(0x6001, 0x33);
  EXPECT_EQ(bw[0x6001], 0x33);
  EXPECT_EQ(mr(0x0001, 0x40), bw[0x0001]);
  mw(0x0002, 0x44, 0x41);
  EXPECT_EQ(bw[0x10002], 0x44);
  EXPECT_EQ(sr(0x410002), 0x44);
  sw(0x2225, 0x08);                  // SA-1 window: bank 8 = offset $10000
  EXPECT_EQ(sr(0x6002), 0x44);
  sw(0x5F0003, 0x55);                // banks $40-$5F wrap modulo the BW-RAM size
  EXPECT_EQ(bw[(0x1F0003) % bw.size()], 0x55);
}

TEST_F(Sa1Chip, MemoryPointerAgreesWithReadsAndHidesSubstitutedVectors) {
  mw(0x2229, 0xFF);
  mw(0x3123, 0x9A);
  mw(0x2226, 0x80);
  mw(0x2224, 0x01);
  mw(0x6010, 0x7B);
  const struct {
    uint8_t bank;
    uint16_t addr;
  } where[] = {{0x00, 0x3123}, {0x80, 0x37FF}, {0x00, 0x6010}, {0x3F, 0x7FFF}, {0x40, 0x2010},
               {0x4F, 0xFFFF}, {0x00, 0x8000}, {0x9F, 0xFFEE}, {0xC3, 0x1234}, {0xFF, 0xFFFF}};
  for (const auto& w : where) {
    const uint8_t* p = sa1_cpu_memory_ptr(s, w.bank, w.addr);
    ASSERT_NE(p, nullptr) << std::hex << int(w.bank) << ":" << w.addr;
    EXPECT_EQ(*p, mr(w.addr, w.bank));
  }
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x00, 0x2300), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x50, 0x0000), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(s, 0x00, 0x1000), nullptr);

  // Vector substitution: $2209 bits 4 and 6 with the substitutes in $220C-$220F.
  sw16(0x220C, 0x1234);
  sw16(0x220E, 0x5678);
  EXPECT_NE(sa1_cpu_memory_ptr(s, 0x00, 0xFFEA), nullptr);
  sw(0x2209, 0x50);
  for (uint8_t bank : {0x00, 0x80}) {
    EXPECT_EQ(mr(0xFFEA, bank), 0x34);
    EXPECT_EQ(mr(0xFFEB, bank), 0x12);
    EXPECT_EQ(mr(0xFFEE, bank), 0x78);
    EXPECT_EQ(mr(0xFFEF, bank), 0x56);
    EXPECT_EQ(sa1_cpu_memory_ptr(s, bank, 0xFFEA), nullptr);
    EXPECT_EQ(sa1_cpu_memory_ptr(s, bank, 0xFFEF), nullptr);
  }
  EXPECT_EQ(sr(0xFFEE), 0x78);       // the SA-1 reads through the same ROM reader
  EXPECT_EQ(mr(0xFFEA, 0x01), rom[0xFFEA]);
  EXPECT_EQ(mr(0xFFEC), rom[0x7FEC]);
  sw(0x2209, 0x40);
  EXPECT_EQ(mr(0xFFEA), rom[0x7FEA]);
  EXPECT_EQ(mr(0x2300), 0x40);
}

// ---- timer, reset, interrupts ----

TEST_F(Sa1Chip, HvTimerMatchesOnlyReachableHTargets) {
  sa1_sync(s, 1000);  // anchors the clock; the chip stays held in reset and ticks its timer
  EXPECT_EQ(sa1_master_clock(s), 1000u);
  sw(0x2210, 0x01);   // H/V mode, H match
  for (uint16_t target : {uint16_t(341), uint16_t(1000)}) {
    sw(0x2211, 0);
    sw(0x220B, 0x40);
    sw16(0x2212, target);
    sa1_sync(s, sa1_master_clock(s) + 1364 * 4);
    EXPECT_EQ(sr(0x2301) & 0x40, 0) << target;
  }
  sw16(0x2212, 340);
  sa1_sync(s, sa1_master_clock(s) + 1364 * 2);
  EXPECT_EQ(sr(0x2301) & 0x40, 0x40);
  EXPECT_LE(sr(0x2302) | sr(0x2303) << 8, 340);

  // H and V: line 3 at H target 10.
  sw(0x2210, 0x03);
  sw16(0x2212, 10);
  sw16(0x2214, 3);
  sw(0x2211, 0);
  sw(0x220B, 0x40);
  sa1_sync(s, sa1_master_clock(s) + 1364 * 3 + 38);
  EXPECT_EQ(sr(0x2301) & 0x40, 0);
  sa1_sync(s, sa1_master_clock(s) + 4);
  EXPECT_EQ(sr(0x2301) & 0x40, 0x40);
  EXPECT_EQ(sr(0x2302), 10);
  EXPECT_EQ(sr(0x2304), 3);
}

TEST_F(Sa1Chip, LinearTimerWrapsAt2048) {
  sa1_sync(s, 2);
  sw(0x2210, 0x81);
  sw16(0x2212, 511);  // H = 2044
  sw(0x2211, 0);
  sa1_sync(s, sa1_master_clock(s) + 2042);
  EXPECT_EQ(sr(0x2301) & 0x40, 0);
  sa1_sync(s, sa1_master_clock(s) + 2);
  EXPECT_EQ(sr(0x2301) & 0x40, 0x40);
  sa1_sync(s, sa1_master_clock(s) + 2048 * 3);
  EXPECT_EQ(sr(0x2302), 511 & 0xFF);  // latched H / 4
  EXPECT_EQ(sr(0x2304), 3);
}

TEST_F(Sa1Chip, ReleasingResetClearsTheSa1IramWriteEnables) {
  rom[0] = 0x80;  // the SA-1 program at $00:8000: BRA to itself
  rom[1] = 0xFE;
  sw(0x222A, 0xFF);
  mw(0x2203, 0x00);
  mw(0x2204, 0x80);
  mw(0x2200, 0x00);
  EXPECT_EQ(sr(0x0000), 0x00);
  sw(0x0000, 0x12);
  EXPECT_EQ(mr(0x3000), 0x00);
  sw(0x222A, 0x01);
  sw(0x0000, 0x12);
  EXPECT_EQ(mr(0x3000), 0x12);
  sa1_sync(s, 10);
  sa1_sync(s, 200);
  EXPECT_GT(sa1_instructions_executed(s), 10u);
  EXPECT_GE(sa1_master_clock(s), 200u);
}

TEST_F(Sa1Chip, ResetAtALateMasterTimeCostsNoCatchUp) {
  sa1_sync(s, 100);
  sa1_reset(s);
  sa1_sync(s, 5'000'000'000ull);  // a reset late in the machine's life: the clock is anchored
  EXPECT_EQ(sa1_master_clock(s), 5'000'000'000ull);
  sa1_sync(s, 5'000'000'010ull);
  EXPECT_EQ(sa1_master_clock(s), 5'000'000'010ull);
}

TEST_F(Sa1Chip, NmiFromTheMainCpuRunsAtTheSa1NmiVectorAndObserverSeesThePc) {
  // $8000: native mode, I-RAM writes on, NMI enabled, then a spin at $800D.
  const uint8_t program[] = {0x18, 0xFB, 0xE2, 0x30, 0xA9, 0xFF, 0x8D, 0x2A, 0x22,
                             0xA9, 0x10, 0x8D, 0x0A, 0x22, 0x80, 0xFE};
  // $8100: mark I-RAM $0000 with the message nibble + $70, acknowledge, return.
  const uint8_t handler[] = {0xAD, 0x01, 0x23, 0x29, 0x0F, 0x09, 0x70, 0x8D, 0x00, 0x00,
                             0xA9, 0x10, 0x8D, 0x0B, 0x22, 0x40};
  std::memcpy(&rom[0], program, sizeof program);
  std::memcpy(&rom[0x100], handler, sizeof handler);
  struct Seen {
    int calls = 0;
    uint32_t pc = 0;
  } seen;
  const uint32_t pcs[1] = {0x008100};
  ASSERT_EQ(sa1_set_observer(
                s, pcs, 1,
                [](void* user, const Sa1ObserverInfo* info) {
                  auto* v = static_cast<Seen*>(user);
                  ++v->calls;
                  v->pc = info->pc;
                },
                &seen),
            1);
  sa1_sync(s, 0);
  mw(0x2203, 0x00);
  mw(0x2204, 0x80);
  mw(0x2205, 0x00);
  mw(0x2206, 0x81);
  mw(0x2200, 0x00);
  sa1_sync(s, 400);
  EXPECT_EQ(mr(0x3000), 0x00);
  EXPECT_EQ(seen.calls, 0);
  mw(0x2200, 0x16);  // NMI, message 6
  sa1_sync(s, 800);
  EXPECT_EQ(mr(0x3000), 0x76);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.pc, 0x008100u);
}

TEST_F(Sa1Chip, IrqToTheMainCpuFollowsEnablesAndAcknowledge) {
  EXPECT_EQ(sa1_cpu_irq_pending(s), 0);
  sw(0x2209, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(s), 0);  // not enabled
  mw(0x2201, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(s), 1);
  mw(0x2202, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(s), 0);
  EXPECT_EQ(mr(0x2300) & 0x80, 0);
}

TEST_F(Sa1Chip, ObserverArgumentsAreChecked) {
  auto cb = [](void*, const Sa1ObserverInfo*) {};
  const uint32_t pcs[5] = {0x8000, 0x8001, 0x8002, 0x8003, 0x1000000};
  EXPECT_EQ(sa1_set_observer(s, pcs, 5, cb, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(s, nullptr, 1, cb, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(s, pcs, 0, cb, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(s, pcs + 3, 2, cb, nullptr), 0);
  EXPECT_EQ(sa1_set_observer(s, pcs, 4, cb, nullptr), 1);
  EXPECT_EQ(sa1_set_observer(s, nullptr, 0, nullptr, nullptr), 1);
}

// ---- save state ----

TEST_F(Sa1Chip, LoadedFieldsAreMaskedToTheirWidths) {
  std::vector<uint8_t> block(kSa1SaveSize);
  SaveLoadMemStream save;
  saveload_mem_init(&save, block.data(), block.size(), true);
  sa1_saveload(s, &save.base);
  ASSERT_EQ(save.pos, kSa1SaveSize);
  // Register file offsets after the 28-byte interpreter block.
  block[28 + 57] = 0xFF;  // width code
  block[28 + 58] = 0xFF;  // depth code
  block[28 + 47] = 0xFF;  // protected-area code
  block[28 + 107] = 0xFF; // bit offset
  SaveLoadMemStream load;
  saveload_mem_init(&load, block.data(), block.size(), false);
  sa1_saveload(s, &load.base);
  // With the codes out of range nothing may shift past its width: exercise every user.
  bw[0] = 0xE4;
  sw(0x2230, 0xB0);
  sw(0x2236, 0x00);
  (void)mr(0x6000);
  sw(0x2230, 0xA0);
  sw(0x2247, 1);
  const uint32_t v = mr(0x3000) | mr(0x3001) << 8 | mr(0x3002) << 16;
  EXPECT_EQ(sr(0x230C), uint8_t(v >> 7));
  mw(0x6000, 0x12);
  EXPECT_EQ(bw[0], 0xE4);  // code 15: still protected
}

TEST(Sa1Null, EveryEntryPointAcceptsANullBlock) {
  sa1_destroy(nullptr);
  sa1_reset(nullptr);
  sa1_saveload(nullptr, nullptr);
  sa1_set_cpu_bus_address(nullptr, 1);
  sa1_sync(nullptr, 100);
  EXPECT_EQ(sa1_cpu_read(nullptr, 0, 0x2300, 0x42), 0x42);
  sa1_cpu_write(nullptr, 0, 0x2200, 0);
  EXPECT_EQ(sa1_cpu_memory_ptr(nullptr, 0, 0x8000), nullptr);
  EXPECT_EQ(sa1_cpu_irq_pending(nullptr), 0);
  EXPECT_EQ(sa1_bus_read(nullptr, 0), 0);
  sa1_bus_write(nullptr, 0, 0);
  EXPECT_EQ(sa1_set_observer(nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(sa1_instructions_executed(nullptr), 0u);
  EXPECT_EQ(sa1_master_clock(nullptr), 0u);
}

TEST(Sa1NoMemory, ChipWithoutRomOrBwRamFallsBack) {
  Sa1* s = sa1_create(nullptr, 0, nullptr, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sa1_cpu_read(s, 0, 0x8000, 0x5A), 0x5A);
  EXPECT_EQ(sa1_cpu_read(s, 0x40, 0x0000, 0x5B), 0x5B);
  EXPECT_EQ(sa1_cpu_read(s, 0, 0x6000, 0x5C), 0x5C);
  sa1_cpu_write(s, 0, 0x2226, 0x80);
  sa1_cpu_write(s, 0, 0x6000, 1);
  sa1_bus_write(s, 0x2230, 0x84);  // ROM -> BW-RAM DMA of 4 bytes: nothing to read or write
  sa1_bus_write(s, 0x2238, 4);
  sa1_bus_write(s, 0x2237, 0);
  EXPECT_EQ(sa1_bus_read(s, 0x400000), 0);  // the open-bus byte: the last value on the bus
  sa1_destroy(s);
}

}  // namespace
