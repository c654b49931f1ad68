// The machine save-state block: the current layout round-trips byte for byte, and the older
// layouts (version 5, 6 and the version-7 block with the 216-byte DMA piece) load as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu/audio_unit.h"
#include "console/dma.h"
#include "console/joypad.h"
#include "console/snes.h"
#include "host/base/saveload_stream.h"
#include "kit/machine_fixture.h"

namespace {

// Piece offsets of a machine without battery RAM or coprocessors.
constexpr size_t kDmaAt = 24 + 65576 + 33664 + 15;
// The DMA piece sits at 24 + 65576 + 33664 + 15 = 99279, which makes this 99501. Each offset
// builds on the one before, so resizing a piece shifts those behind it.
constexpr size_t kPpuAt = kDmaAt + 222;
constexpr size_t kTimingAt = kPpuAt + 8 + 66656;
constexpr size_t kWramAt = kTimingAt + 96;
// Comes to 297402 bytes. The size checks for older layouts subtract from this total: version 6
// lacks the 7 and 58 bytes at the end, and version 5 also lacks the 96-byte timing piece.
constexpr size_t kV9Size = kWramAt + 131072 + 4 + 7 + 58;

class MachineBlock : public kit::MachineTest {
 protected:
  // Runs the serializer twice: the pass with a null buffer only advances pos, which sizes the
  // vector for the pass that writes. The version must be set first, since snes_saveload() takes
  // just the machine and the stream.
  std::vector<uint8_t> save(uint32_t version) {
    snes_saveload_set_version(version);
    SaveLoadMemStream count;
    saveload_mem_init(&count, nullptr, 0, true);
    snes_saveload(snes_, &count.base);
    std::vector<uint8_t> out(count.pos);
    SaveLoadMemStream s;
    saveload_mem_init(&s, out.data(), out.size(), true);
    snes_saveload(snes_, &s.base);
    EXPECT_FALSE(s.error);
    return out;
  }
  bool load(uint32_t version, std::vector<uint8_t>& block) {
    snes_saveload_set_version(version);
    SaveLoadMemStream s;
    saveload_mem_init(&s, block.data(), block.size(), false);
    snes_saveload(snes_, &s.base);
    // pos has to land exactly on the end, so a layout that leaves bytes unread fails as surely as
    // one that runs out.
    return !s.error && s.pos == block.size();
  }
  // Uses nonzero values so that a field the load zeroes or skips can be told apart. Later checks
  // depend on these exact numbers.
  void scribble() {
    snes_->cpu->a = 0x1234;
    snes_->cpu->pc = 0x8123;
    snes_->hPos = 400;
    snes_->vPos = 100;
    snes_->multiplyA = 9;
    snes_->irqFireCount = 77;
    snes_->ppuLatch = 1;
    snes_->hdmaBeamDisabled = 1;
    snes_->dma->dmaDebt = 12;
    snes_->joyStrobe = 1;
    snes_->joyReadCount[0] = 3;
    snes_->joyLatched[1] = 0x0ABC;
    snes_->apu->ram[0x1234] = 0x56;
    for (size_t i = 0; i < ram_.size(); i += 97) ram_[i] = static_cast<uint8_t>(i * 7);
    snes_->wramPortAddress = 0x1ABCD;
  }
};

TEST_F(MachineBlock, CurrentLayoutRoundTripsByteForByte) {
  scribble();
  std::vector<uint8_t> a = save(9);
  ASSERT_EQ(a.size(), kV9Size);
  EXPECT_EQ(std::memcmp(a.data() + kPpuAt, "PPU0", 4), 0);
  // Wipes the scribbled state, so the values checked below can only come from the block.
  snes_reset(snes_, true);
  snes_->hPos = 0;
  ASSERT_TRUE(load(9, a));
  EXPECT_EQ(snes_->cpu->a, 0x1234);
  EXPECT_EQ(snes_->vPos, 100);
  EXPECT_EQ(snes_->irqFireCount, 77u);
  EXPECT_EQ(snes_->wramPortAddress, 0x1ABCDu);
  // Comparing a second save with the first covers the fields that have no check of their own.
  EXPECT_EQ(save(9), a);
}

TEST_F(MachineBlock, EFlagIsZeroAfterSavingAndLoading) {
  snes_->cpu->e = 1;
  std::vector<uint8_t> a = save(9);
  EXPECT_EQ(snes_->cpu->e, 0);
  // Puts a nonzero byte into the 24-byte first piece, so the zero after loading is not just a
  // saved zero coming back.
  a[22] = 1;
  ASSERT_TRUE(load(9, a));
  EXPECT_EQ(snes_->cpu->e, 0);
}

TEST_F(MachineBlock, Version6HasNoLatchesAndKeepsThePortRecord) {
  scribble();
  std::vector<uint8_t> a = save(6);
  EXPECT_EQ(a.size(), kV9Size - 7 - 58);
  // Set after the save; a load that touched the port record would replace it.
  g_jp.pads[3] = 0x0155;
  ASSERT_TRUE(load(6, a));
  EXPECT_EQ(snes_->joyStrobe, 0);
  EXPECT_EQ(snes_->joyReadCount[0], 0);
  EXPECT_EQ(snes_->joyLatched[1], 0);
  EXPECT_EQ(g_jp.pads[3], 0x0155);
}

TEST_F(MachineBlock, Version5CarriesNoTimingBlock) {
  scribble();
  std::vector<uint8_t> a = save(5);
  EXPECT_EQ(a.size(), kV9Size - 96 - 7 - 58);
  // Differs from the 400 and 100 that were live during the save, so 8 and 9 survive only if the
  // load leaves both counters alone.
  snes_->hPos = 8;
  snes_->vPos = 9;
  ASSERT_TRUE(load(5, a));
  EXPECT_EQ(snes_->hPos, 8);
  EXPECT_EQ(snes_->vPos, 9);
}

TEST_F(MachineBlock, OlderVersion7LoadsThe216ByteDmaAndShortTimingBlocks) {
  scribble();
  snes_->dma->channel[2].aAdr = 0x4567;
  std::vector<uint8_t> cur = save(7);
  // Rebuild the block with the older DMA and timing pieces.
  std::vector<uint8_t> old(cur.begin(), cur.begin() + kDmaAt);
  std::vector<uint8_t> dma(216, 0);
  // The first 208 bytes are shared by both DMA layouts and carry channel[2].aAdr; only the tail is
  // rebuilt by hand.
  std::memcpy(dma.data(), cur.data() + kDmaAt, 208);
  const uint32_t debt = 21;
  std::memcpy(dma.data() + 208, &debt, 4);
  // Not 0 or 1 on purpose: the load turns 5 into dmaBusy 1, just as inVblank 9 and autoJoyEnabled
  // 2 below become 1.
  dma[212] = 5;
  old.insert(old.end(), dma.begin(), dma.end());
  old.insert(old.end(), cur.begin() + kPpuAt, cur.begin() + kTimingAt);
  std::vector<uint8_t> timing(40, 0);
  const uint16_t h = 300, v = 120, joy = 44, mul = 0x1111, div = 0x2222, divres = 0x3333;
  std::memcpy(timing.data(), &h, 2);
  std::memcpy(timing.data() + 2, &v, 2);
  timing[16] = 1;    // hIrqEnabled
  timing[24] = 1;    // inNmi
  timing[26] = 9;    // inVblank
  timing[27] = 2;    // autoJoyEnabled
  std::memcpy(timing.data() + 28, &joy, 2);
  std::memcpy(timing.data() + 32, &mul, 2);
  std::memcpy(timing.data() + 34, &div, 2);
  std::memcpy(timing.data() + 36, &divres, 2);
  old.insert(old.end(), timing.begin(), timing.end());
  old.insert(old.end(), cur.begin() + kWramAt, cur.end());

  // Spoils the live DMA state, so the load itself must bring back 0x4567 and clear
  // hdmaPendingInit.
  snes_->dma->channel[2].aAdr = 0;
  snes_->dma->hdmaPendingInit = 0xFF;
  ASSERT_TRUE(load(7, old));
  EXPECT_EQ(snes_->dma->channel[2].aAdr, 0x4567);
  EXPECT_EQ(snes_->dma->dmaDebt, 21u);
  EXPECT_EQ(snes_->dma->dmaBusy, 1);
  EXPECT_EQ(snes_->dma->hdmaPendingInit, 0);
  EXPECT_EQ(snes_->hPos, 300);
  EXPECT_EQ(snes_->vPos, 120);
  EXPECT_EQ(snes_->hIrqEnabled, 1);
  EXPECT_EQ(snes_->inNmi, 1);
  EXPECT_EQ(snes_->inVblank, 1);
  EXPECT_EQ(snes_->autoJoyEnabled, 1);
  EXPECT_EQ(snes_->autoJoyTimer, 44);
  EXPECT_EQ(snes_->multiplyResult, 0x1111);
  EXPECT_EQ(snes_->divideA, 0x2222);
  EXPECT_EQ(snes_->divideResult, 0x3333);
  // scribble() left these four fields nonzero, so the zeros show that the load resets them instead
  // of keeping live values.
  EXPECT_EQ(snes_->hdmaBeamDisabled, 0);
  EXPECT_EQ(snes_->ppuLatch, 0);
  EXPECT_EQ(snes_->multiplyA, 0);
  EXPECT_EQ(snes_->irqFireCount, 0u);
  EXPECT_EQ(snes_->joyLatched[1], 0x0ABC);  // version 7 carries the latches
}

TEST_F(MachineBlock, ShortStreamStopsWithTheErrorFlag) {
  std::vector<uint8_t> a = save(9);
  // Cuts the block 100 bytes into the 222-byte DMA piece, so the stream runs dry in the middle of
  // a piece.
  a.resize(kDmaAt + 100);
  snes_saveload_set_version(9);
  SaveLoadMemStream s;
  saveload_mem_init(&s, a.data(), a.size(), false);
  snes_saveload(snes_, &s.base);
  EXPECT_TRUE(s.error);
}

}  // namespace
