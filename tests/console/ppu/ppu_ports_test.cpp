// PPU register ports as the CPU sees them through the machine bus.
#include <cstring>
#include <vector>

#include "console/ppu/ppu_widescreen.h"
#include "../console_fixture.h"
#include "host/base/saveload_stream.h"

namespace {

// Exercises the PPU registers by bus address, $2100 to $213F, and checks the effect on the PPU's
// own fields. Tests often store into VRAM, OAM or CGRAM directly to set up data, then use the
// ports to show how addresses advance, which byte of a word comes first and what the write latches
// keep. Many registers take two writes or reads in a row, so the order of calls within a test
// matters. The last tests cover reset, the save block and calls with a null PPU.
class PpuPorts : public MachineTest {
 protected:
  // Setting the address also fetches a word for the next read, so VRAM meant to be read must be
  // stored before this call.
  void set_vram_address(uint16_t a) {
    w(0x2116, static_cast<uint8_t>(a));
    w(0x2117, static_cast<uint8_t>(a >> 8));
  }
};

TEST_F(PpuPorts, VramReadReturnsThePrefetchTakenWhenTheAddressWasSet) {
  ppu->vram[0x1000] = 0x1122;
  set_vram_address(0x1000);
  ppu->vram[0x1000] = 0x3344;  // changed behind the port: the prefetch still holds the old word
  EXPECT_EQ(r(0x2139), 0x22);
  EXPECT_EQ(ppu->vramPointer, 0x1001);
  // The low-byte read refetched the word at the old address before incrementing.
  EXPECT_EQ(r(0x213A), 0x33);
  // With VMAIN 0 the high-byte read neither moved the pointer nor fetched again, so this still
  // returns the low half of $3344.
  EXPECT_EQ(r(0x2139), 0x44);
  EXPECT_EQ(ppu->vramPointer, 0x1002);
}

TEST_F(PpuPorts, VramReadIncrementsOnHighByteWhenVmainBit7IsSet) {
  ppu->vram[0x0200] = 0xBEEF;
  ppu->vram[0x0201] = 0xCAFE;
  w(0x2115, 0x80);
  set_vram_address(0x0200);
  EXPECT_EQ(r(0x2139), 0xEF);
  EXPECT_EQ(ppu->vramPointer, 0x0200);
  EXPECT_EQ(r(0x213A), 0xBE);
  EXPECT_EQ(ppu->vramPointer, 0x0201);
}

TEST_F(PpuPorts, VramWriteIncrementsOnTheSelectedByte) {
  struct Case {
    uint8_t vmain;
    // Pointer after a low byte alone, and after a low and a high byte, both starting from $0100.
    uint16_t after_low, after_both;
  };
  // Increment on low by 1, 32, 128, 128; increment on high by 1 and 32.
  const Case cases[] = {{0x00, 0x101, 0x101}, {0x01, 0x120, 0x120}, {0x02, 0x180, 0x180},
                        {0x03, 0x180, 0x180}, {0x80, 0x100, 0x101}, {0x81, 0x100, 0x120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.vmain));
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    w(0x2115, c.vmain);
    set_vram_address(0x0100);
    w(0x2118, 0x34);
    EXPECT_EQ(ppu->vramPointer, c.after_low);
    // Back to the start, because the low byte above may already have moved the pointer.
    set_vram_address(0x0100);
    w(0x2118, 0x34);
    w(0x2119, 0x12);
    EXPECT_EQ(ppu->vramPointer, c.after_both);
    // The high byte lands wherever the pointer stood after the low byte.
    EXPECT_EQ(ppu->vram[0x0100] & 0xFF, 0x34);
    // With VMAIN $01 the low byte goes to $0100 and the high byte to $0120; with $80 both end up
    // in $0100.
    EXPECT_EQ(ppu->vram[c.after_low] >> 8, 0x12);
  }
}

TEST_F(PpuPorts, VramAddressRemapModesRotateTheLowBits) {
  struct Case {
    uint8_t mode;
    uint16_t address, stored_at;
  };
  // The low 8, 9 or 10 bits rotate left by 3 and the rest stay. Mode 1: $0123 has low byte
  // 00100011, which becomes 00011001, so the word is $0119.
  const Case cases[] = {{0, 0x0123, 0x0123}, {1, 0x0123, 0x0119}, {2, 0x0246, 0x0231}, {3, 0x048C, 0x0461}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::memset(ppu->vram, 0, sizeof ppu->vram);
    // Bit 7 delays the increment until the high byte, so both halves go to one remapped word.
    w(0x2115, static_cast<uint8_t>(0x80 | c.mode << 2));
    set_vram_address(c.address);
    w(0x2118, 0xCD);
    w(0x2119, 0xAB);
    EXPECT_EQ(ppu->vram[c.stored_at], 0xABCD);
    EXPECT_EQ(ppu->vramPointer, c.address + 1);  // the port address itself is not remapped
    // Reads go through the same remapping.
    set_vram_address(c.address);
    EXPECT_EQ(r(0x2139), 0xCD);
  }
}

TEST_F(PpuPorts, VramAddressWrapsAtThe32KWordLimit) {
  set_vram_address(0xC001);  // above $7FFF: the word at $4001
  w(0x2118, 0x77);
  EXPECT_EQ(ppu->vram[0x4001] & 0xFF, 0x77);
}

TEST_F(PpuPorts, ScrollRegistersUseTheSharedTwoWriteLatch) {
  w(0x210D, 0x12);
  w(0x210D, 0x01);
  // The high byte is 1, bits 3-7 come from latch 1 ($12 gives $10) and bits 0-2 from latch 2 (2):
  // $100 + $10 + 2 = $112.
  EXPECT_EQ(ppu->hofs[0], 0x112);
  EXPECT_EQ(ppu->bgOfsLatch1, 0x01);
  EXPECT_EQ(ppu->bgOfsLatch2, 0x01);
  // BG1HOFS also feeds the 13-bit Mode 7 offset through the Mode 7 latch.
  EXPECT_EQ(ppu->m7hofs, 0x0112);

  w(0x2110, 0x34);  // BG2VOFS takes latch 1 as its low byte
  w(0x2110, 0x03);
  EXPECT_EQ(ppu->vofs[1], 0x334);
  // Horizontal: low 3 bits from latch 2, bits 3-7 from latch 1.
  w(0x2113, 0xFF);
  w(0x2113, 0x02);
  EXPECT_EQ(ppu->hofs[3], 0x2FF);
}

TEST_F(PpuPorts, OamWritesFillTheLowTableThenTheHighTableThenWrapBack) {
  w(0x2102, 0);
  w(0x2103, 0);
  // 256 words fill the low table; the next write goes to the high one.
  for (int i = 0; i < 256; ++i) {
    w(0x2104, static_cast<uint8_t>(i));
    w(0x2104, static_cast<uint8_t>(~i));
  }
  EXPECT_EQ(ppu->oam[5], static_cast<uint16_t>(static_cast<uint8_t>(~5) << 8 | 5));
  EXPECT_EQ(ppu->oamInHigh, 1);
  for (int i = 0; i < 32; ++i) w(0x2104, static_cast<uint8_t>(0x40 + i));
  EXPECT_EQ(ppu->highOam[0], 0x40);
  EXPECT_EQ(ppu->highOam[31], 0x5F);
  EXPECT_EQ(ppu->oamInHigh, 1);
  // The 32 bytes above were 16 words, and 16 + 240 completes the 256 words after which the address
  // returns to the low table.
  for (int i = 0; i < 480; ++i) w(0x2104, 0);  // 240 more words: the address wraps to 0
  EXPECT_EQ(ppu->oamInHigh, 0);
  EXPECT_EQ(ppu->oamAdr, 0);
}

TEST_F(PpuPorts, OamAddressHighBitSelectsTheHighTable) {
  w(0x2103, 0x01);
  w(0x2102, 0x03);
  w(0x2104, 0xAA);
  w(0x2104, 0xBB);
  // Word 3 of the high table is bytes 6 and 7.
  EXPECT_EQ(ppu->highOam[6], 0xAA);
  EXPECT_EQ(ppu->highOam[7], 0xBB);
  EXPECT_EQ(ppu->oam[3], 0);
}

TEST_F(PpuPorts, OamReadsBackThroughTheDataPort) {
  ppu->oam[7] = 0x5A6B;
  w(0x2102, 7);
  w(0x2103, 0);
  EXPECT_EQ(r(0x2138), 0x6B);
  EXPECT_EQ(r(0x2138), 0x5A);
  EXPECT_EQ(ppu->oamAdr, 8);
}

TEST_F(PpuPorts, VblankReloadsTheOamAddressUnlessForcedBlank) {
  w(0x2102, 0x10);
  w(0x2104, 1);
  w(0x2104, 2);
  w(0x2100, 0x0F);
  ppu_handleVblank(ppu);
  // The two data writes had moved the address to $11; with the screen on, vblank restores the $10
  // last written to the port.
  EXPECT_EQ(ppu->oamAdr, 0x10);
  w(0x2104, 1);
  w(0x2104, 2);
  w(0x2100, 0x80);
  ppu_handleVblank(ppu);
  // Bit 7 of $2100 is forced blank, so the address stays where the data writes left it.
  EXPECT_EQ(ppu->oamAdr, 0x11);
}

TEST_F(PpuPorts, CgramWritesWordsAndReadsBackWithBit15Clear) {
  w(0x2121, 5);
  w(0x2122, 0xFF);
  w(0x2122, 0xFF);
  EXPECT_EQ(ppu->cgram[5], 0xFFFF);
  EXPECT_EQ(ppu->cgramPointer, 6);
  w(0x2121, 5);
  EXPECT_EQ(r(0x213B), 0xFF);
  // The stored word keeps bit 15, but the high-byte read masks it: $FF comes back as $7F.
  EXPECT_EQ(r(0x213B), 0x7F);
  EXPECT_EQ(ppu->cgramPointer, 6);
}

TEST_F(PpuPorts, FixedColourComponentsAreSelectedByTheHighBits) {
  w(0x2132, 0x20 | 0x1F);
  EXPECT_EQ(ppu->fixedColor, 0x001F);
  w(0x2132, 0xC0 | 0x05);
  // Bits 6 and 7 select green and blue together: 5 << 5 | 5 << 10 = $14A0, and the red $1F stays
  // from the first write.
  EXPECT_EQ(ppu->fixedColor, 0x14BF);
  w(0x2132, 0x20 | 0x00);
  EXPECT_EQ(ppu->fixedColor, 0x14A0);
}

TEST_F(PpuPorts, Mode7MultiplyResultIsSigned) {
  w(0x211B, 0x34);
  w(0x211B, 0x12);  // M7A = $1234
  w(0x211C, 0x00);
  w(0x211C, 0xFE);  // M7B high byte = -2
  // $1234 * -2 = -$2468, which is $FFDB98 in 24 bits, read low byte first.
  EXPECT_EQ(r(0x2134), 0x98);
  EXPECT_EQ(r(0x2135), 0xDB);
  EXPECT_EQ(r(0x2136), 0xFF);
}

TEST_F(PpuPorts, CounterLatchReadsLowThenBit8AndStat78ClearsTheFlag) {
  // The horizontal position counts four units per dot: 1300 / 4 = 325.
  snes->hPos = 1300;  // dot 325
  snes->vPos = 260;
  EXPECT_EQ(r(0x2137), 0);
  EXPECT_EQ(r(0x213C), 325 & 0xFF);
  EXPECT_EQ(r(0x213C), 1);
  EXPECT_EQ(r(0x213D), 260 & 0xFF);
  // This read sees the latch flag and clears it, so the next one finds 0.
  EXPECT_EQ(r(0x213F) & 0x40, 0x40);
  EXPECT_EQ(r(0x213F) & 0x40, 0);
  // STAT78 also reset the read toggles.
  EXPECT_EQ(r(0x213D), 260 & 0xFF);
  EXPECT_EQ(r(0x213E), 1);
}

TEST_F(PpuPorts, ResetKeepsTheOutputBindingButClearsWidescreenState) {
  std::vector<uint32_t> pixels(800 * 4);
  PpuBeginDrawing(ppu, pixels.data(), 800 * 4, 9);
  PpuSetExtraSpace(ppu, 64);
  // Sets the step to 32 words, so finding 1 after the reset shows it was restored.
  w(0x2115, 0x01);
  ppu_reset(ppu);
  EXPECT_EQ(ppu->pixels, pixels.data());
  EXPECT_EQ(ppu->pitch, 800u * 4);
  EXPECT_EQ(ppu->renderFlags, 9u);
  EXPECT_EQ(ppu->extraSpace, 0);
  EXPECT_EQ(ppu->vramIncrement, 1);
  EXPECT_EQ(ppu->historyLine, -1);
}

std::vector<uint8_t> save_ppu(Ppu* p) {
  std::vector<uint8_t> out(8 + kPpuSaveBodyLen);
  SaveLoadMemStream s;
  saveload_mem_init(&s, out.data(), out.size(), true);
  // One function both saves and loads; the flag given to saveload_mem_init picks the direction.
  // The position check shows the block fills the header's 8 bytes plus the body exactly.
  ppu_saveload(p, &s.base);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.pos, out.size());
  return out;
}

TEST_F(PpuPorts, SaveBlockIsDeterministicAndRoundTrips) {
  w(0x2100, 0x0F);
  w(0x210D, 0x12);
  w(0x210D, 0x01);
  w(0x211B, 0x34);
  // A high byte of $82 makes the matrix entry negative, so the load check covers its sign too.
  w(0x211B, 0x82);
  w(0x2132, 0xFF);
  w(0x212C, 0x13);
  ppu->cgram[3] = 0x7FFF;
  ppu->oam[200] = 0x1234;
  ppu->highOam[31] = 0x55;
  ppu->vram[0x7FFF] = 0xABCD;

  // Bytes outside the saved fields never reach the block.
  Ppu* twin = ppu_init();
  std::memcpy(static_cast<void*>(twin), ppu, sizeof(Ppu));
  // The twin differs just in these two fields, so equal blocks prove that neither is saved.
  twin->regReserved = 0xEE;
  twin->extraSpace = 100;
  std::vector<uint8_t> a = save_ppu(ppu);
  std::vector<uint8_t> b = save_ppu(twin);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(a.data(), "PPU0", 4), 0);
  // The header holds a four-byte tag, then the body length with its low byte first.
  EXPECT_EQ(a[4] | a[5] << 8 | a[6] << 16 | a[7] << 24, 66656);
  EXPECT_EQ(a[8 + 51], 0);  // the reserved register byte

  Ppu* loaded = ppu_init();
  SaveLoadMemStream s;
  saveload_mem_init(&s, a.data(), a.size(), false);
  ppu_saveload(loaded, &s.base);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(loaded->inidisp, 0x0F);
  EXPECT_EQ(loaded->hofs[0], 0x112);
  EXPECT_EQ(loaded->m7matrix[0], static_cast<int16_t>(0x8234));
  EXPECT_EQ(loaded->fixedColor, 0x7FFF);
  EXPECT_EQ(loaded->tm, 0x13);
  EXPECT_EQ(loaded->cgram[3], 0x7FFF);
  EXPECT_EQ(loaded->oam[200], 0x1234);
  EXPECT_EQ(loaded->highOam[31], 0x55);
  EXPECT_EQ(loaded->vram[0x7FFF], 0xABCD);
  // Saving the loaded PPU again compares every saved byte, beyond the fields checked above.
  EXPECT_EQ(save_ppu(loaded), a);
  ppu_free(twin);
  ppu_free(loaded);
}

TEST_F(PpuPorts, UnusedRegistersReadZeroAndNullPpuIsHarmless) {
  EXPECT_EQ(r(0x2100), 0);
  EXPECT_EQ(r(0x2133), 0);
  // Direct calls take the offset from $2100, so $39 is port $2139.
  EXPECT_EQ(ppu_read(nullptr, 0x39), 0);
  ppu_write(nullptr, 0x18, 1);
  ppu_reset(nullptr);
}

}  // namespace
