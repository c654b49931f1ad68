// The GSU's instructions: arithmetic and flags, the one-byte pipeline after jumps, multiplies,
// the RAM and ROM buffers, and the bitplane plotter with its two pixel caches.
#include <gtest/gtest.h>

#include "coprocessors/superfx.h"
#include "gsu_fixture.h"
#include "kit/gsu_asm.h"

namespace {

using gsu::Fixture;
using kit::GsuAsm;

TEST_F(Fixture, LoopSumsTenDownToOne) {
  GsuAsm a;
  a.ibt(12, 10).iwt(13, 0x8007).ibt(0, 0);  // $8000, $8002, $8005
  a.label("top").op("add", 12).op("loop").op("nop").op("stop").op("nop");
  ASSERT_EQ(a.at("top"), 7);
  run(a);
  EXPECT_EQ(reg(0), 55);
  EXPECT_EQ(reg(12), 0);
  EXPECT_TRUE(flag(kFxZ));  // from the last LOOP's R12
}

TEST_F(Fixture, TheByteAfterATakenBranchLoopOrJumpExecutes) {
  GsuAsm a;
  // Branch: the INC after BRA runs once, the two skipped ones never.
  a.ibt(1, 0).branch("bra", "after_bra").op("inc", 1).op("inc", 1).op("inc", 1);
  a.label("after_bra");
  // Jump through R8: the byte after JMP runs.
  a.iwt(8, 0).op("jmp", 8).op("inc", 3).op("inc", 3).label("after_jmp");
  // LOOP three times: the byte after LOOP runs on every pass, taken or not.
  a.ibt(12, 3).iwt(13, 0).label("body").op("inc", 4).op("loop").op("inc", 5);
  a.op("stop").op("nop");
  // Patch the two absolute targets now that the labels are known.
  GsuAsm b;
  b.ibt(1, 0).branch("bra", "after_bra").op("inc", 1).op("inc", 1).op("inc", 1);
  b.label("after_bra");
  b.iwt(8, uint16_t(gsu::kCodeAt + a.at("after_jmp"))).op("jmp", 8).op("inc", 3).op("inc", 3).label("after_jmp");
  b.ibt(12, 3).iwt(13, uint16_t(gsu::kCodeAt + a.at("body"))).label("body").op("inc", 4).op("loop").op("inc", 5);
  b.op("stop").op("nop");
  ASSERT_EQ(a.at("body"), b.at("body"));
  run(b);
  EXPECT_EQ(reg(1), 1);
  EXPECT_EQ(reg(3), 1);
  EXPECT_EQ(reg(4), 3);
  EXPECT_EQ(reg(5), 3);
}

TEST_F(Fixture, NotTakenBranchSkipsNothingAndKeepsThePrefix) {
  GsuAsm a;
  // A TO prefix survives a not-taken BEQ and applies to the ADD after it.
  a.ibt(0, 1).op("add#", 0)  // R0 = 1, Z clear
      .op("to", 6).branch("beq", "end").op("add#", 5)  // R6 := R0 + 5
      .label("end").op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(6), 6);
  EXPECT_EQ(reg(0), 1);
}

struct FlagCase {
  const char* name;
  GsuAsm code;
  uint16_t r0;
  bool ov, s, cy, z;
};

TEST_F(Fixture, FlagCasesOfAddSubMergeAndDiv2) {
  std::vector<FlagCase> cases;
  {
    GsuAsm a;
    a.iwt(0, 0x7FFF).op("add#", 1);
    cases.push_back({"ADD $7FFF + 1", a, 0x8000, true, true, false, false});
  }
  {
    GsuAsm a;
    a.iwt(0, 0).op("sub#", 1);
    cases.push_back({"SUB 0 - 1", a, 0xFFFF, false, true, false, false});
  }
  {
    GsuAsm a;
    a.iwt(7, 0x1000).iwt(8, 0x0000).op("merge");
    // Z reports nonzero bits of $F0F0.
    cases.push_back({"MERGE $1000/$0000", a, 0x1000, false, false, false, true});
  }
  {
    GsuAsm a;
    a.iwt(0, 0xFFFF).op("div2");
    cases.push_back({"DIV2 $FFFF", a, 0x0000, false, false, true, true});
  }
  {
    GsuAsm a;
    a.iwt(0, 0xFFFF).op("asr");
    cases.push_back({"ASR $FFFF", a, 0xFFFF, false, true, true, false});
  }
  {
    GsuAsm a;
    a.iwt(0, 0x8000).iwt(1, 0x8000).op("add", 1);
    cases.push_back({"ADD $8000 + $8000", a, 0x0000, true, false, true, true});
  }
  {
    GsuAsm a;
    a.iwt(0, 5).iwt(1, 5).op("cmp", 1);
    cases.push_back({"CMP equal", a, 5, false, false, true, true});
  }
  for (FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    c.code.op("stop").op("nop");
    run(c.code);
    EXPECT_EQ(reg(0), c.r0);
    EXPECT_EQ(flag(kFxOv), c.ov);
    EXPECT_EQ(flag(kFxS), c.s);
    EXPECT_EQ(flag(kFxCy), c.cy);
    EXPECT_EQ(flag(kFxZ), c.z);
  }
}

TEST_F(Fixture, AdcAndSbcUseTheCarry) {
  GsuAsm a;
  // $FFFF + 1 carries; ADC #0 adds it to R1; SBC of 0 without borrow leaves R2.
  a.iwt(0, 0xFFFF).op("add#", 1).ibt(1, 7).op("with", 1).op("adc#", 0);
  a.iwt(0, 0).op("sub#", 1);  // borrow: CY clear
  a.ibt(2, 9).op("with", 2).op("sbc", 3);  // 9 - 0 - 1
  a.op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(1), 8);
  EXPECT_EQ(reg(2), 8);
}

TEST_F(Fixture, FractionalAndLongMultiplies) {
  GsuAsm a;
  a.iwt(0, 0x4000).iwt(6, 0x4000).op("to", 1).op("fmult");
  a.iwt(4, 0xFFFF).op("to", 2).op("lmult");
  a.iwt(0, 0xFFFE).ibt(3, 3).op("to", 5).op("mult", 3);  // -2 x 3 in the low bytes
  a.op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(1), 0x1000);
  EXPECT_EQ(reg(2), 0x1000);
  EXPECT_EQ(reg(4), 0x0000);
  EXPECT_EQ(reg(5), 0xFFFA);
}

TEST_F(Fixture, LoadsAndStoresGoThroughTheRamBuffer) {
  GsuAsm a;
  a.iwt(1, 0x0010).iwt(0, 0xABCD).op("stw", 1);  // RAM[$10] = $CD, [$11] = $AB
  a.op("to", 2).op("ldw", 1);                    // R2 := $ABCD
  a.iwt(0, 0x1234).op("sbk");                    // back to $10
  a.op("to", 3).op("ldb", 1);                    // R3 := $34
  a.iwt(0, 0x5678).sms(0x20, 0).lms(4, 0x20);    // word at $20
  a.iwt(0, 1).op("ramb");                        // bank $71
  a.iwt(0, 0x9ABC).sm(0x0040, 0).lm(5, 0x0040);
  a.op("stop").op("nop");
  run(a);
  EXPECT_EQ(ram_[0x10], 0x34);
  EXPECT_EQ(ram_[0x11], 0x12);
  EXPECT_EQ(reg(2), 0xABCD);
  EXPECT_EQ(reg(3), 0x34);
  EXPECT_EQ(ram_[0x20], 0x78);
  EXPECT_EQ(ram_[0x21], 0x56);
  EXPECT_EQ(reg(4), 0x5678);
  EXPECT_EQ(ram_[0x10040], 0xBC);
  EXPECT_EQ(ram_[0x10041], 0x9A);
  EXPECT_EQ(ram_[0x40], 0x00);
  EXPECT_EQ(reg(5), 0x9ABC);
  EXPECT_EQ(fx_->ramAddr, 0x0040);
}

TEST_F(Fixture, GetbReadsThroughTheRomBufferAfterAWriteOfR14) {
  rom_[0x0100] = 0x80;  // $00:8100
  rom_[0x8100] = 0x5A;  // $01:8100
  GsuAsm a;
  a.iwt(14, 0x8100).op("getb");             // R0 := $80
  a.op("to", 1).op("getbs");                // R1 := $FF80
  a.iwt(2, 0x1234).op("with", 2).op("getbh");  // R2 := $8034
  a.iwt(0, 1).op("romb").iwt(14, 0x8100).op("to", 3).op("getb");  // bank 1
  a.op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(0), 0x0001);  // overwritten by the ROMB set-up
  EXPECT_EQ(reg(1), 0xFF80);
  EXPECT_EQ(reg(2), 0x8034);
  EXPECT_EQ(reg(3), 0x005A);
  EXPECT_EQ(fx_->rombr, 1);
  EXPECT_FALSE(flag(kFxR));
}

TEST_F(Fixture, MainCpuWriteOfR14StartsTheRomBuffer) {
  rom_[0x0200] = 0x77;
  superfx_cpu_write_io(fx_, 0x301C, 0x00);
  superfx_cpu_write_io(fx_, 0x301D, 0x82);
  EXPECT_TRUE(flag(kFxR));
  GsuAsm a;
  a.op("getb").op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(0), 0x77);
}

TEST_F(Fixture, MoveMovesLinkAndByteOps) {
  GsuAsm a;
  a.iwt(3, 0x1280).move(4, 3).moves(5, 3);  // MOVES sets S/OV from bit 7
  a.iwt(0, 0x12F4).op("to", 6).op("lob").op("to", 7).op("hib").op("to", 8).op("swap").op("to", 9).op("sex");
  a.label("link").op("link", 4).op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(4), 0x1280);
  EXPECT_EQ(reg(5), 0x1280);
  EXPECT_EQ(reg(6), 0x00F4);
  EXPECT_EQ(reg(7), 0x0012);
  EXPECT_EQ(reg(8), 0xF412);
  EXPECT_EQ(reg(9), 0xFFF4);
  // LINK #4: R11 := its own address + 1 + 4.
  EXPECT_EQ(reg(11), gsu::kCodeAt + a.at("link") + 5);
}

// Plots colours 0-7 at x = 0-7 of row 0 (colour 0 is transparent), then reads pixel 3 back
// with RPIX, which first flushes both pixel caches.
GsuAsm plot_row() {
  GsuAsm a;
  a.ibt(1, 0).ibt(2, 0).ibt(3, 0).ibt(12, 8).iwt(13, 0x800B);
  a.label("top").op("from", 3).op("color").op("plot").op("inc", 3).op("loop").op("nop");
  a.ibt(1, 3).op("to", 4).op("rpix").op("stop").op("nop");
  return a;
}

TEST_F(Fixture, PlottingFillsTheBitplanesAtEachDepth) {
  ASSERT_EQ(plot_row().at("top"), 0x0B);
  struct Case {
    uint8_t md;
    std::vector<std::pair<int, uint8_t>> bytes;
  };
  const Case cases[] = {
      {0, {{0, 0x55}, {1, 0x33}, {16, 0}, {17, 0}}},
      {1, {{0, 0x55}, {1, 0x33}, {16, 0x0F}, {17, 0x00}, {32, 0}}},
      {3, {{0, 0x55}, {1, 0x33}, {16, 0x0F}, {17, 0x00}, {32, 0}, {33, 0}, {48, 0}, {49, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.md));
    make();
    superfx_cpu_write_io(fx_, 0x303A, c.md);
    run(plot_row());
    for (auto [offset, value] : c.bytes) EXPECT_EQ(ram_[offset], value) << "+" << offset;
    EXPECT_EQ(reg(4), 3);
    EXPECT_EQ(reg(1), 3);
    EXPECT_EQ(fx_->pixcache[0].pending, 0);
    EXPECT_EQ(fx_->pixcache[1].pending, 0);
  }
}

TEST_F(Fixture, PlotKeepsUnplottedPixelsAndFlushesFullGroups) {
  // Existing bits of pixel 0 survive a flush of pixels 1-7; a full group of 8 moves to cache 1.
  ram_[0] = 0x80;
  ram_[1] = 0x80;
  run(plot_row());
  EXPECT_EQ(ram_[0], 0xD5);
  EXPECT_EQ(ram_[1], 0xB3);

  make();
  GsuAsm a;
  a.ibt(0, 1).op("color").ibt(12, 8).iwt(13, 0x8008).label("top").op("plot").op("loop").op("nop");
  a.op("stop").op("nop");
  ASSERT_EQ(a.at("top"), 8);
  run(a);
  // Eight pixels filled cache 0 and moved it to cache 1; nothing was written yet.
  EXPECT_EQ(fx_->pixcache[1].pending, 0xFF);
  EXPECT_EQ(ram_[0], 0);
  EXPECT_EQ(reg(1), 8);
}

TEST_F(Fixture, DitherAndTransparencyFollowPor) {
  // CMODE 1 (transparent colours drawn): colour 0 at x = 0 is written too.
  GsuAsm a;
  a.ibt(0, 1).op("cmode").ibt(0, 0).op("color").op("plot");
  a.ibt(0, 0x21).op("color").ibt(0, 2).op("cmode").op("plot");  // dither: x=1,y=0 odd -> high nibble 2
  a.ibt(1, 0).op("to", 5).op("rpix").ibt(1, 1).op("to", 6).op("rpix").op("stop").op("nop");
  run(a);
  EXPECT_EQ(reg(5), 0);
  EXPECT_EQ(reg(6), 2);
  EXPECT_EQ(ram_[0], 0x00);
  EXPECT_EQ(ram_[1], 0x40);
}

}  // namespace
