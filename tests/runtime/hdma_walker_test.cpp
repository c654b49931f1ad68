// The line HDMA walker the frame renderer uses: table semantics line by line, from work RAM or
// ROM, direct and indirect, and a clean stop when a table runs off its memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus_fixture.h"
#include "console/dma.h"
#include "runtime/hdma_walker.h"

namespace {

using kit::CartMap;

constexpr int kNone = -1;
constexpr uint16_t kUntouched = 0xAA00;

class HdmaWalkerTest : public BusTest {
 protected:
  void SetUp() override {
    kit::CartImage image(CartMap::LoRom, 0x20000);
    image.at(0x00, 0x9000, {0x01, 0x44, 0x02, 0x45, 0x00});  // ROM table at offset $1000
    image.at(0x00, 0x9100, {0x61, 0x62});                     // ROM data for indirect entries
    image.at(0x03, 0xFFFE, {0x82, 0x77});                     // the image's last two bytes
    Boot(image.build());
  }

  // Channel registers as the game writes them, then HDMAEN for that channel.
  void Channel(int ch, uint8_t dmap, uint8_t b_reg, uint8_t bank, uint16_t address,
               uint8_t ind_bank = 0) {
    uint16_t base = static_cast<uint16_t>(0x4300 + ch * 0x10);
    dma_write(g_dma, base + 0, dmap);
    dma_write(g_dma, base + 1, b_reg);
    dma_write(g_dma, base + 2, static_cast<uint8_t>(address));
    dma_write(g_dma, base + 3, static_cast<uint8_t>(address >> 8));
    dma_write(g_dma, base + 4, bank);
    dma_write(g_dma, base + 7, ind_bank);
    dma_startDma(g_dma, static_cast<uint8_t>(1 << ch), true);
  }

  // VRAM address written on each line ($2116 low byte, or both bytes in mode 1), kNone when the
  // line wrote nothing.
  template <typename Step>
  std::vector<int> Lines(int n, Step step) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) {
      g_ppu->vramPointer = kUntouched;
      step();
      out.push_back(g_ppu->vramPointer == kUntouched ? kNone : g_ppu->vramPointer);
    }
    return out;
  }
  std::vector<int> WalkerLines(SimpleHdma* w, int n) {
    return Lines(n, [w] { SimpleHdma_DoLine(w); });
  }
};

int lo(int v) { return kUntouched | v; }

TEST_F(HdmaWalkerTest, DirectEntriesCountLinesRepeatAndEnd) {
  const uint8_t table[] = {0x02, 0x11, 0x83, 0x21, 0x22, 0x23, 0x00, 0x01, 0x99};
  std::copy(std::begin(table), std::end(table), &g_ram[0x2000]);
  Channel(0, 0x00, 0x16, 0x7E, 0x2000);
  SimpleHdma w;
  SimpleHdma_Init(&w, 0);
  EXPECT_EQ(snes->hdmaBeamDisabled, 1);
  EXPECT_EQ(WalkerLines(&w, 8),
            (std::vector<int>{lo(0x11), kNone, lo(0x21), lo(0x22), lo(0x23), kNone, kNone, kNone}));
  EXPECT_EQ(w.table, nullptr);
}

TEST_F(HdmaWalkerTest, IndirectEntriesReadTheirDataWhereTheTablePoints) {
  // Mode 1 (two registers): $2116 then $2117.
  const uint8_t table[] = {0x82, 0x00, 0x30, 0x01, 0x00, 0x91, 0x00};
  std::copy(std::begin(table), std::end(table), &g_ram[0x12000]);  // $7F:2000
  const uint8_t data[] = {0x01, 0x02, 0x03, 0x04};
  std::copy(std::begin(data), std::end(data), &g_ram[0x13000]);    // $7F:3000
  Channel(3, 0x41, 0x16, 0x7F, 0x2000, 0x7F);
  SimpleHdma w;
  SimpleHdma_Init(&w, 3);
  // The second entry's data lies at $7F:9100 (zeros).
  EXPECT_EQ(WalkerLines(&w, 4), (std::vector<int>{0x0201, 0x0403, 0x0000, kNone}));

  // One line from ROM data: indirect bank $00, address $9100.
  Channel(4, 0x41, 0x16, 0x7F, 0x2000, 0x00);
  g_ram[0x12000] = 0x01;
  g_ram[0x12001] = 0x00;
  g_ram[0x12002] = 0x91;
  g_ram[0x12003] = 0x00;
  SimpleHdma_Init(&w, 4);
  EXPECT_EQ(WalkerLines(&w, 2), (std::vector<int>{0x6261, kNone}));
}

TEST_F(HdmaWalkerTest, TablesInRom) {
  Channel(1, 0x00, 0x16, 0x80, 0x9000);
  SimpleHdma w;
  SimpleHdma_Init(&w, 1);
  EXPECT_EQ(WalkerLines(&w, 5), (std::vector<int>{lo(0x44), lo(0x45), kNone, kNone, kNone}));
}

TEST_F(HdmaWalkerTest, InactiveChannelStaysIdle) {
  SimpleHdma w;
  SimpleHdma_Init(&w, 5);
  EXPECT_EQ(w.table, nullptr);
  EXPECT_EQ(WalkerLines(&w, 2), (std::vector<int>{kNone, kNone}));
}

// The walker must stop at the end of its memory instead of reading past it.
TEST_F(HdmaWalkerTest, TableRunningOffTheRomImageGoesIdle) {
  // $03:FFFE-$03:FFFF = {$82, $77}: one transfer, then the repeat needs the byte past the image.
  Channel(0, 0x00, 0x16, 0x03, 0xFFFE);
  SimpleHdma w;
  SimpleHdma_Init(&w, 0);
  EXPECT_EQ(WalkerLines(&w, 3), (std::vector<int>{lo(0x77), kNone, kNone}));
  EXPECT_EQ(w.table, nullptr);
  EXPECT_EQ(w.rep_count, 0x80);  // the line still counted down

  // A header that is the image's last byte: its data would lie past the end.
  Channel(1, 0x00, 0x16, 0x03, 0xFFFF);
  SimpleHdma_Init(&w, 1);
  EXPECT_EQ(WalkerLines(&w, 2), (std::vector<int>{kNone, kNone}));
  EXPECT_EQ(w.table, nullptr);
}

TEST_F(HdmaWalkerTest, TableRunningOffWorkRamGoesIdle) {
  g_ram[0x1FFFF] = 0x81;  // a header whose data would lie past work RAM
  Channel(2, 0x00, 0x16, 0x7F, 0xFFFF);
  SimpleHdma w;
  SimpleHdma_Init(&w, 2);
  EXPECT_EQ(WalkerLines(&w, 2), (std::vector<int>{kNone, kNone}));
  EXPECT_EQ(w.table, nullptr);
}

// The walker's line N matches the machine's own HDMA on line N - 1 (which loads the first entry
// at the frame start).
TEST_F(HdmaWalkerTest, MatchesTheMachinesHdmaLineByLine) {
  const uint8_t table[] = {0x03, 0x10, 0x20, 0x82, 0x30, 0x40, 0x50, 0x60,
                           0x81, 0x70, 0x80, 0x01, 0x90, 0xA0, 0x00};
  std::copy(std::begin(table), std::end(table), &g_ram[0x4000]);
  const uint8_t ind_table[] = {0x02, 0x00, 0x50, 0x83, 0x10, 0x50, 0x00};
  std::copy(std::begin(ind_table), std::end(ind_table), &g_ram[0x4100]);
  for (int i = 0; i < 0x20; ++i) g_ram[0x5000 + i] = static_cast<uint8_t>(0xC0 + i);

  struct Setup {
    uint8_t dmap;
    uint16_t table;
  };
  for (Setup s : {Setup{0x01, 0x4000}, Setup{0x41, 0x4100}}) {
    SCOPED_TRACE(s.table);
    Channel(6, s.dmap, 0x16, 0x7E, s.table, 0x7E);
    dma_initHdma(g_dma);
    std::vector<int> machine = Lines(10, [] { dma_doHdma(g_dma); });
    dma_startDma(g_dma, 0, true);
    Channel(6, s.dmap, 0x16, 0x7E, s.table, 0x7E);
    SimpleHdma w;
    SimpleHdma_Init(&w, 6);
    EXPECT_EQ(WalkerLines(&w, 10), machine);
    dma_startDma(g_dma, 0, true);
  }
}

}  // namespace
