// General DMA and HDMA through the machine bus.
#include <algorithm>
#include <cstring>
#include <vector>

#include "console_fixture.h"
#include "host/base/saveload_stream.h"

namespace {

class DmaTest : public MachineTest {
 protected:
  // Channel registers as the game writes them.
  void setup_channel(int ch, uint8_t dmap, uint8_t b_adr, uint32_t src, uint16_t count) {
    uint32_t base = 0x4300 + ch * 0x10;
    w(base + 0, dmap);
    w(base + 1, b_adr);
    w(base + 2, static_cast<uint8_t>(src));
    w(base + 3, static_cast<uint8_t>(src >> 8));
    w(base + 4, static_cast<uint8_t>(src >> 16));
    w(base + 5, static_cast<uint8_t>(count));
    w(base + 6, static_cast<uint8_t>(count >> 8));
  }
  void put(uint32_t ram_offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) ram[ram_offset++] = b;
  }
};

TEST_F(DmaTest, EveryTransferModeSpreadsBytesOverItsBBusPattern) {
  // Target the four plain window registers $2123-$2126; the last byte each one received
  // shows the mode's B-bus offset pattern.
  struct Case {
    uint8_t mode;
    uint8_t w12sel, w34sel, wobjsel, wh0;
  };
  const Case cases[] = {{0, 8, 0, 0, 0}, {1, 7, 8, 0, 0}, {2, 8, 0, 0, 0}, {3, 6, 8, 0, 0},
                        {4, 5, 6, 7, 8}, {5, 7, 8, 0, 0}, {6, 8, 0, 0, 0}, {7, 6, 8, 0, 0}};
  put(0x1000, {1, 2, 3, 4, 5, 6, 7, 8});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    for (uint32_t a = 0x2123; a <= 0x2126; ++a) w(a, 0);
    setup_channel(0, c.mode, 0x23, 0x7E1000, 8);
    w(0x420B, 0x01);
    EXPECT_EQ(ppu->w12sel, c.w12sel);
    EXPECT_EQ(ppu->w34sel, c.w34sel);
    EXPECT_EQ(ppu->wobjsel, c.wobjsel);
    EXPECT_EQ(ppu->wh[0], c.wh0);
    EXPECT_EQ(dma->channel[0].aAdr, 0x1008);
    EXPECT_EQ(dma->channel[0].size, 0);
    EXPECT_EQ(dma->channel[0].dmaActive, 0);
  }
}

TEST_F(DmaTest, WordTransferToVramAlternatesTheDataPorts) {
  put(0x2000, {0x11, 0x22, 0x33, 0x44});
  w(0x2115, 0x80);
  w(0x2116, 0x00);
  w(0x2117, 0x00);
  setup_channel(0, 0x01, 0x18, 0x7E2000, 4);
  w(0x420B, 0x01);
  EXPECT_EQ(ppu->vram[0], 0x2211);
  EXPECT_EQ(ppu->vram[1], 0x4433);
  EXPECT_EQ(ppu->vramPointer, 2);

  // Fixed source: every byte is the first one.
  w(0x2116, 0x00);
  setup_channel(0, 0x09, 0x18, 0x7E2000, 4);
  w(0x420B, 0x01);
  EXPECT_EQ(ppu->vram[0], 0x1111);
  EXPECT_EQ(ppu->vram[1], 0x1111);
  EXPECT_EQ(dma->channel[0].aAdr, 0x2000);
}

TEST_F(DmaTest, DecrementWalksTheSourceDownwardsWithinTheBank) {
  put(0x0100, {0xA0, 0xA1, 0xA2, 0xA3});
  w(0x2181, 0x00);
  w(0x2182, 0x30);
  w(0x2183, 0x00);
  setup_channel(0, 0x10, 0x80, 0x7E0103, 3);
  w(0x420B, 0x01);
  EXPECT_EQ(ram[0x3000], 0xA3);
  EXPECT_EQ(ram[0x3001], 0xA2);
  EXPECT_EQ(ram[0x3002], 0xA1);
  EXPECT_EQ(dma->channel[0].aAdr, 0x0100);
}

TEST_F(DmaTest, BBusToABusCopiesIntoMemory) {
  put(0x2000, {9, 8, 7, 6});
  w(0x2181, 0x00);
  w(0x2182, 0x20);
  w(0x2183, 0x00);
  setup_channel(0, 0x80, 0x80, 0x7E3000, 4);
  w(0x420B, 0x01);
  EXPECT_EQ(ram[0x3000], 9);
  EXPECT_EQ(ram[0x3003], 6);
  EXPECT_EQ(snes->wramPortAddress, 0x2004u);
}

TEST_F(DmaTest, ChannelsRunLowestFirst) {
  put(0x1000, {1, 2});
  put(0x1100, {3, 4});
  w(0x2181, 0x00);
  w(0x2182, 0x40);
  w(0x2183, 0x00);
  setup_channel(3, 0x00, 0x80, 0x7E1100, 2);
  setup_channel(1, 0x00, 0x80, 0x7E1000, 2);
  w(0x420B, 0x0A);
  EXPECT_EQ(ram[0x4000], 1);
  EXPECT_EQ(ram[0x4001], 2);
  EXPECT_EQ(ram[0x4002], 3);
  EXPECT_EQ(ram[0x4003], 4);
}

TEST_F(DmaTest, StepwiseCycleChargesItsDebtBetweenBytes) {
  setup_channel(0, 0x00, 0x80, 0x7E1000, 2);
  dma_startDma(dma, 0x01, false);
  EXPECT_EQ(dma->dmaDebt, 16u);
  int steps = 0;
  while (dma_cycle(dma)) ++steps;
  // 8 empty steps for the start, a byte, 3 empty, the last byte, 7 empty, then the finish.
  EXPECT_EQ(steps, 8 + 1 + 3 + 1 + 7 + 1);
  EXPECT_EQ(dma->dmaBusy, 0);
}

TEST_F(DmaTest, RegistersReadBackAndResetToAllOnes) {
  EXPECT_EQ(r(0x4310), 0xFF);
  EXPECT_EQ(r(0x431A), 0xFF);
  EXPECT_EQ(r(0x431C), 0x00);
  w(0x4310, 0x42);
  EXPECT_EQ(r(0x4310), 0x42);
  w(0x431F, 0x5C);
  EXPECT_EQ(r(0x431B), 0x5C);
  w(0x431C, 0x99);
  EXPECT_EQ(r(0x431C), 0x00);
  w(0x4317, 0x7E);
  w(0x4318, 0x34);
  w(0x4319, 0x12);
  EXPECT_EQ(dma->channel[1].indBank, 0x7E);
  EXPECT_EQ(dma->channel[1].tableAdr, 0x1234);
}

class HdmaTest : public DmaTest {
 protected:
  void SetUp() override {
    DmaTest::SetUp();
    w(0x4300, 0x00);
    w(0x4301, 0x26);  // WH0: one plain byte per line
    w(0x4302, 0x00);
    w(0x4303, 0x50);
    w(0x4304, 0x7E);
  }
};

TEST_F(HdmaTest, DirectTableDrivesOneValuePerLine) {
  // $02: one transfer then a line of waiting; $85: five lines, one byte each; $01; end.
  put(0x5000, {0x02, 0x10, 0x85, 0x20, 0x21, 0x22, 0x23, 0x24, 0x01, 0x30, 0x00});
  dma_startDma(dma, 0x01, true);
  dma_initHdma(dma);
  const uint8_t expect[] = {0x10, 0xEE, 0x20, 0x21, 0x22, 0x23, 0x24, 0x30, 0xEE, 0xEE};
  for (size_t line = 0; line < sizeof expect; ++line) {
    SCOPED_TRACE(line);
    ppu->wh[0] = 0xEE;
    dma_doHdma(dma);
    EXPECT_EQ(ppu->wh[0], expect[line]);
  }
  EXPECT_EQ(dma->channel[0].terminated, 1);

  // Terminated until the next frame start reloads the table.
  dma_initHdma(dma);
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 0x10);
}

TEST_F(HdmaTest, IndirectTableReadsDataThroughTheIndirectAddress) {
  put(0x5000, {0x82, 0x00, 0x40, 0x00});
  put(0x4000, {1, 2, 3, 4});
  w(0x4300, 0x41);  // indirect, mode 1: $26, $27
  w(0x4307, 0x7E);
  dma_startDma(dma, 0x01, true);
  dma_initHdma(dma);
  EXPECT_EQ(dma->channel[0].size, 0x4000);
  EXPECT_EQ(dma->channel[0].tableAdr, 0x5003);
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 1);
  EXPECT_EQ(ppu->wh[1], 2);
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 3);
  EXPECT_EQ(ppu->wh[1], 4);
  EXPECT_EQ(dma->channel[0].size, 0x4004);
  EXPECT_EQ(dma->channel[0].tableAdr, 0x5004);
  EXPECT_EQ(dma->channel[0].terminated, 1);
}

TEST_F(HdmaTest, EnablingMidFrameLoadsTheTableOnTheNextLineWithoutTransferring) {
  put(0x5000, {0x83, 0x41, 0x42, 0x43, 0x00});
  w(0x420C, 0x01);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x01);
  ppu->wh[0] = 0xEE;
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 0xEE);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x00);
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 0x41);
  // Writing the same enable again does not restart the channel.
  w(0x420C, 0x01);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x00);
  dma_doHdma(dma);
  EXPECT_EQ(ppu->wh[0], 0x42);
  // Disabling drops a pending load.
  w(0x420C, 0x00);
  w(0x420C, 0x01);
  w(0x420C, 0x00);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x00);
  EXPECT_EQ(dma->channel[0].hdmaActive, 0);
}

std::vector<uint8_t> save_dma(Dma* d) {
  std::vector<uint8_t> out(kDmaSaveSize);
  SaveLoadMemStream s;
  saveload_mem_init(&s, out.data(), out.size(), true);
  dma_saveload(d, &s.base);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.pos, out.size());
  return out;
}

TEST_F(DmaTest, SaveBlockIsDeterministicAndRoundTrips) {
  setup_channel(2, 0x43, 0x18, 0x7E1234, 0x5678);
  w(0x4327, 0x7F);
  w(0x4328, 0xCD);
  w(0x4329, 0xAB);
  w(0x432A, 0x85);
  dma->channel[2].hdmaActive = 1;
  dma->channel[2].offIndex = 3;
  dma->dmaDebt = 22;
  dma->dmaBusy = 1;

  Dma twin = *dma;
  // Reserved bytes and the pending-init mask are not part of the block.
  twin.channel[2].reserved1 = 0x11;
  twin.channel[5].reserved25 = 0x22;
  twin.hdmaPendingInit = 0xFF;
  std::vector<uint8_t> a = save_dma(dma);
  EXPECT_EQ(save_dma(&twin), a);
  EXPECT_EQ(a[2 * 26 + 0], 0x18);
  EXPECT_EQ(a[2 * 26 + 2] | a[2 * 26 + 3] << 8, 0x1234);
  EXPECT_EQ(a[210] | a[211] << 8 | a[212] << 16 | a[213] << 24, 22);
  EXPECT_EQ(a[214], 1);

  Dma loaded{};
  SaveLoadMemStream s;
  saveload_mem_init(&s, a.data(), a.size(), false);
  dma_saveload(&loaded, &s.base);
  EXPECT_FALSE(s.error);
  const DmaChannel& c = loaded.channel[2];
  EXPECT_EQ(c.mode, 3);
  EXPECT_EQ(c.indirect, 1);
  EXPECT_EQ(c.aAdr, 0x1234);
  EXPECT_EQ(c.aBank, 0x7E);
  EXPECT_EQ(c.size, 0x5678);
  EXPECT_EQ(c.indBank, 0x7F);
  EXPECT_EQ(c.tableAdr, 0xABCD);
  EXPECT_EQ(c.repCount, 0x85);
  EXPECT_EQ(c.offIndex, 3);
  EXPECT_EQ(loaded.dmaDebt, 22u);
  EXPECT_EQ(loaded.dmaBusy, 1);
  EXPECT_EQ(save_dma(&loaded), a);

  // A damaged block cannot leave a transfer mode that indexes past the unit tables.
  a[2 * 26 + 16] = 0xFF;
  saveload_mem_init(&s, a.data(), a.size(), false);
  dma_saveload(&loaded, &s.base);
  EXPECT_EQ(loaded.channel[2].mode, 7);
}

// A block's clock debt is outside input: near 2^32 it would make the next general DMA spin
// about 2^31 empty steps. Loading bounds it to what the machine can owe (a start's 16 on top
// of a last byte's 14), and the next DMA then takes its usual steps.
TEST_F(DmaTest, LoadedClockDebtIsBoundedToWhatTheMachineCanOwe) {
  std::vector<uint8_t> a = save_dma(dma);
  for (uint32_t debt : {0xFFFFFFFFu, 0xFFFFFFF0u, 31u, 30u, 0u}) {
    SCOPED_TRACE(debt);
    for (int k = 0; k < 4; ++k) a[210 + k] = static_cast<uint8_t>(debt >> (8 * k));
    SaveLoadMemStream s;
    saveload_mem_init(&s, a.data(), a.size(), false);
    dma_saveload(dma, &s.base);
    EXPECT_FALSE(s.error);
    EXPECT_EQ(dma->dmaDebt, std::min(debt, 30u));
  }
  a[210] = 0xFF, a[211] = 0xFF, a[212] = 0xFF, a[213] = 0xFF;
  SaveLoadMemStream s;
  saveload_mem_init(&s, a.data(), a.size(), false);
  dma_saveload(dma, &s.base);
  setup_channel(0, 0x00, 0x80, 0x7E1000, 2);
  dma_startDma(dma, 0x01, false);
  int steps = 0;
  while (dma_cycle(dma) && steps < 1000) ++steps;
  // (30 + 16) / 2 empty steps, a byte, 3 empty, the last byte, 7 empty, then the finish.
  EXPECT_EQ(steps, 23 + 1 + 3 + 1 + 7 + 1);
  EXPECT_EQ(dma->dmaBusy, 0);
}

}  // namespace
