// The raster record: frame base, per-line replay and the snapshot blob.
#include <cstring>
#include <string>
#include <vector>

#include "console/ppu/ppu_raster.h"
#include "../console_fixture.h"

namespace {

// Tests drive the record in the order a frame does: ppu_rasterBegin copies the live registers as
// the frame base and arms recording, ppu_rasterRecord adds writes, ppu_rasterRenderBegin puts the
// base back into the PPU, and ppu_rasterApplyLine replays what is due up to a line. The record is
// not passed as an argument, so these calls share one hidden state and their order matters.
class Raster : public MachineTest {
 protected:
  // A register write as the runtime's write path makes it: to the PPU, then the record.
  void write_on_line(uint16_t adr, int line, uint8_t v) {
    // The cast keeps the low byte, so 0x210D becomes PPU register 0x0D. Without the range test
    // 0x420C would land on PPU register 0x0C; such addresses go to the record alone.
    if (adr < 0x2200) ppu_write(ppu, static_cast<uint8_t>(adr), v);
    ppu_rasterRecord(adr, line, v);
  }
  // A scroll value takes two byte writes, low byte first: 0x123 is sent as 0x23, then 0x01.
  void scroll_bg1(int line, uint16_t value) {
    write_on_line(0x210D, line, static_cast<uint8_t>(value));
    write_on_line(0x210D, line, static_cast<uint8_t>(value >> 8));
  }
};

TEST_F(Raster, WritesReplayOnTheirLineAndVblankWritesFoldIntoTheBase) {
  scroll_bg1(0, 0x010);
  w(0x212C, 0x11);
  ppu_rasterBegin(ppu);
  scroll_bg1(100, 0x123);
  write_on_line(0x212C, 150, 0x04);
  scroll_bg1(230, 0x050);  // vertical blank: next frame's base

  // The live PPU now holds the last values written (tm 0x04), so rendering has to start by
  // restoring the base.
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->tm, 0x11);
  for (int line = 0; line <= 224; ++line) {
    ppu_rasterApplyLine(ppu, line);
    if (line == 99) {
      EXPECT_EQ(ppu->hofs[0], 0x050);
    }
    if (line == 100) {
      EXPECT_EQ(ppu->hofs[0], 0x123);
    }
    if (line == 149) {
      EXPECT_EQ(ppu->tm, 0x11);
    }
    if (line == 150) {
      EXPECT_EQ(ppu->tm, 0x04);
    }
  }
}

TEST_F(Raster, BaseScrollUsesTheBaseLatchesLikeThePpu) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x210F, 240, 0xFF);
  ppu_rasterRecord(0x210F, 240, 0x02);
  ppu_rasterRecord(0x2112, 0, 0x34);
  ppu_rasterRecord(0x2112, 0, 0x01);
  ppu_rasterRecord(0x2100, 250, 0x8F);
  ppu_rasterRecord(0x2131, 250, 0x42);
  ppu_rasterRecord(0x212E, 250, 0x13);
  ppu_rasterRenderBegin(ppu);
  // The second byte gives the high part and the latched first byte the low part: 0x02 and 0xFF
  // make 0x2FF.
  EXPECT_EQ(ppu->hofs[1], 0x2FF);
  EXPECT_EQ(ppu->vofs[2], 0x134);
  EXPECT_EQ(ppu->inidisp, 0x8F);
  EXPECT_EQ(ppu->cgadsub, 0x42);
  EXPECT_EQ(ppu->tmw, 0x13);
  EXPECT_EQ(ppu->bgOfsLatch1, 0x01);
}

TEST_F(Raster, IrrelevantRegistersAreNotRecorded) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2118, 10, 1);
  ppu_rasterRecord(0x2132, 10, 1);
  ppu_rasterRecord(0x4200, 10, 1);
  EXPECT_EQ(ppu_rasterApplyLine(ppu, 224), 0);
}

TEST_F(Raster, EntriesPastCapacityAreDropped) {
  ppu_rasterBegin(ppu);
  for (int i = 0; i < 257; ++i) ppu_rasterRecord(0x2126, 10 + i / 2, static_cast<uint8_t>(i));
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu_rasterApplyLine(ppu, 224), 256);
  // 255 is the value of the 256th entry. Had the extra one replaced it or been appended, the
  // register would read 0.
  EXPECT_EQ(ppu->wh[0], 255);
}

TEST_F(Raster, HdmaenWritesAreTakenOnceOnTheirLines) {
  g_corvane_last_hdmaen = 0x03;
  ppu_rasterBegin(ppu);
  EXPECT_EQ(ppu_rasterInitialHdmaen(), 0x03);
  ppu_rasterRecord(0x420C, 50, 0x04);
  ppu_rasterRecord(0x420C, 120, 0x08);
  ppu_rasterRenderBegin(ppu);
  std::vector<std::pair<int, uint8_t>> taken;
  for (int line = 0; line <= 224; ++line) {
    ppu_rasterApplyLine(ppu, line);
    uint8_t v = 0;
    if (ppu_rasterTakeHdmaen(&v)) taken.emplace_back(line, v);
  }
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], std::make_pair(50, uint8_t{0x04}));
  EXPECT_EQ(taken[1], std::make_pair(120, uint8_t{0x08}));
}

TEST_F(Raster, UnarmedRecordDoesNothing) {
  ppu_rasterRecord(0x2126, 10, 5);
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu_rasterApplyLine(ppu, 224), 0);
  EXPECT_EQ(ppu->wh[0], 0);
}

TEST_F(Raster, SnapshotBlobRoundTripsAndIsDeterministic) {
  w(0x2126, 0x40);
  scroll_bg1(0, 0x2AB);
  g_corvane_last_hdmaen = 0x81;
  ppu_rasterBegin(ppu);
  write_on_line(0x2126, 30, 0x41);
  write_on_line(0x420C, 60, 0x02);

  // The size is fixed, whatever the entry count: 42 bytes of header plus 256 entries of 6 bytes is
  // 1578.
  ASSERT_EQ(ppu_rasterSnapshotSize(), 1578u);
  // The 0xCC fill differs from the zero fill of the second buffer, so a byte that saving left
  // unwritten would break the comparison of the two.
  std::vector<uint8_t> blob(1578, 0xCC);
  ASSERT_EQ(ppu_rasterSaveSnapshot(blob.data(), blob.size()), 1);
  EXPECT_EQ(blob[2] | blob[3] << 8, 0x2AB);
  EXPECT_EQ(blob[35], 0x81);
  // The entry count is 16 bits, low byte first, at offset 38. The first entry starts at 42 with
  // its line, then address and value.
  EXPECT_EQ(blob[38], 2);
  EXPECT_EQ(blob[42], 30);
  EXPECT_EQ(blob[44] | blob[45] << 8, 0x2126);
  EXPECT_EQ(blob[46], 0x41);

  // A longer earlier frame leaves stale entries behind; the blob does not carry them.
  std::vector<uint8_t> other(1578);
  ppu_rasterBegin(ppu);
  for (int i = 0; i < 10; ++i) ppu_rasterRecord(0x2127, 5, 9);
  ASSERT_TRUE(ppu_rasterLoadSnapshot(blob.data(), blob.size()));
  ASSERT_EQ(ppu_rasterSaveSnapshot(other.data(), other.size()), 1);
  EXPECT_EQ(other, blob);

  // Cleared so that the values checked next must come from the loaded base, not from the earlier
  // writes.
  ppu->wh[0] = 0;
  ppu->hofs[0] = 0;
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->wh[0], 0x40);
  EXPECT_EQ(ppu->hofs[0], 0x2AB);
  EXPECT_EQ(ppu_rasterInitialHdmaen(), 0x81);
  ppu_rasterApplyLine(ppu, 30);
  EXPECT_EQ(ppu->wh[0], 0x41);
}

TEST_F(Raster, CorruptOrMissizedBlobsAreRefused) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2126, 30, 0x41);
  std::vector<uint8_t> blob(1578);
  ASSERT_EQ(ppu_rasterSaveSnapshot(blob.data(), blob.size()), 1);

  std::vector<uint8_t> bad = blob;
  // 300 is 0x12C, stored as 0x2C and 0x01, and exceeds the 256 entries the record can hold.
  bad[38] = 300 & 0xFF;
  bad[39] = 300 >> 8;
  // A changed base byte makes a partial load visible: if the base were copied before the count was
  // checked, the later save would differ.
  bad[0] = 0x0F;
  EXPECT_FALSE(ppu_rasterLoadSnapshot(bad.data(), bad.size()));
  EXPECT_FALSE(ppu_rasterLoadSnapshot(blob.data(), 1577));
  EXPECT_FALSE(ppu_rasterLoadSnapshot(nullptr, 1578));

  // The refused loads left the record as it was.
  std::vector<uint8_t> again(1578);
  ASSERT_EQ(ppu_rasterSaveSnapshot(again.data(), again.size()), 1);
  EXPECT_EQ(again, blob);

  std::vector<uint8_t> small(1577, 0xAB);
  EXPECT_EQ(ppu_rasterSaveSnapshot(small.data(), small.size()), 0);
  EXPECT_EQ(small, std::vector<uint8_t>(1577, 0xAB));
}

TEST_F(Raster, DebugDumpIsJsonAndStaysInsideTheBuffer) {
  ppu_rasterBegin(ppu);
  ppu_rasterRecord(0x2126, 30, 0x41);
  ppu_rasterRecord(0x2127, 31, 0x42);
  char buf[512];
  size_t n = ppu_rasterDebugDump(buf, sizeof buf);
  std::string s(buf, n);
  EXPECT_EQ(s.rfind("{\"count\":2,\"armed\":1,", 0), 0u);
  EXPECT_NE(s.find("{\"l\":30,\"r\":\"0x2126\",\"v\":\"0x41\"},{\"l\":31"), std::string::npos);
  EXPECT_EQ(s.substr(s.size() - 2), "]}");

  // Any buffer too small for the text still ends it inside the buffer, down to a single byte.
  for (size_t size : {1u, 2u, 16u, 100u}) {
    SCOPED_TRACE(size);
    std::vector<char> tiny(size, 'X');
    size_t m = ppu_rasterDebugDump(tiny.data(), size);
    // The result is the text length without the terminator, so it stays below the buffer size;
    // with size 1 it must be 0.
    ASSERT_LT(m, size);
    EXPECT_EQ(tiny[m], '\0');
    EXPECT_EQ(std::string(tiny.data(), m), s.substr(0, m));
  }
}

}  // namespace
