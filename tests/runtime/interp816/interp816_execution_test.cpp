// Instruction behaviour: decimal mode, address wrapping, cycle extras, block moves, widths and
// the 16-bit access callbacks.
#include "interp816_test_bus.h"

namespace {

struct DecimalCase {
  const char* name;
  uint8_t opcode;  // $69 ADC #, $E9 SBC #
  bool wide;
  uint16_t a, operand;
  uint8_t carry_in;
  uint16_t result;
  uint8_t carry_out;
};

TEST_F(Interp816Test, DecimalModeAddsAndSubtractsDigitByDigit) {
  const DecimalCase cases[] = {
      {"09+01", 0x69, false, 0x09, 0x01, 0, 0x10, 0},
      {"99+01", 0x69, false, 0x99, 0x01, 0, 0x00, 1},
      {"58+46+1", 0x69, false, 0x58, 0x46, 1, 0x05, 1},
      {"9999+0001", 0x69, true, 0x9999, 0x0001, 0, 0x0000, 1},
      {"1234+4321", 0x69, true, 0x1234, 0x4321, 0, 0x5555, 0},
      {"10-01", 0xE9, false, 0x10, 0x01, 1, 0x09, 1},
      {"00-01", 0xE9, false, 0x00, 0x01, 1, 0x99, 0},
      {"1000-0001", 0xE9, true, 0x1000, 0x0001, 1, 0x0999, 1},
      {"0000-0001", 0xE9, true, 0x0000, 0x0001, 1, 0x9999, 0},
      // Non-BCD digits: a -6 below zero stays within its nibble and carries nothing on; the
      // top -$60 below zero leaves C as the addition's carry out.
      {"00-0F", 0xE9, false, 0x00, 0x0F, 1, 0x9B, 0},
      {"00-F0", 0xE9, false, 0x00, 0xF0, 1, 0xB0, 0},
      {"0000-F000", 0xE9, true, 0x0000, 0xF000, 1, 0xB000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    native(c.wide, false);
    cpu->d = 1;
    cpu->c = c.carry_in;
    cpu->A = c.wide ? c.a : (uint16_t)(0xAB00 | c.a);
    if (c.wide) {
      EXPECT_EQ(run({c.opcode, (uint8_t)c.operand, (uint8_t)(c.operand >> 8)}), 3);
      EXPECT_EQ(cpu->A, c.result);
    } else {
      EXPECT_EQ(run({c.opcode, (uint8_t)c.operand}), 2);
      EXPECT_EQ(cpu->A, 0xAB00 | c.result);  // B is kept
    }
    EXPECT_EQ(cpu->c, c.carry_out);
    EXPECT_EQ(cpu->z, c.result == 0);
  }
}

TEST_F(Interp816Test, BinarySubtractSetsOverflowAndBorrow) {
  native(false, false);
  cpu->A = 0x80;
  cpu->c = 1;
  run({0xE9, 0x01});
  EXPECT_EQ(cpu->A & 0xFF, 0x7F);
  EXPECT_EQ(cpu->v, 1);
  EXPECT_EQ(cpu->c, 1);
}

TEST_F(Interp816Test, AbsoluteIndexedCarriesIntoTheNextBank) {
  native(false, false);
  cpu->DB = 0x12;
  cpu->X = 1;
  bus.mem[0x130000] = 0x5A;
  run({0xBD, 0xFF, 0xFF});  // LDA $FFFF,X
  EXPECT_EQ(cpu->A & 0xFF, 0x5A);
}

TEST_F(Interp816Test, DirectIndirectPointerCrossesIntoPageOneInBankZero) {
  native(false, false);
  cpu->DB = 0x7E;
  cpu->Y = 2;
  bus.load(0x00FF, {0x00, 0x20});  // pointer $2000 at $00:00FF/$00:0100
  bus.mem[0x7E2002] = 0x99;
  run({0xB1, 0xFF});  // LDA ($FF),Y
  EXPECT_EQ(cpu->A & 0xFF, 0x99);
  EXPECT_TRUE(bus.was_read(0x0100));
}

TEST_F(Interp816Test, DirectPageWrapsWithinBankZeroInAnyMode) {
  native(true, false);
  cpu->DP = 0xFFF0;
  cpu->X = 0x0F;
  bus.load(0xFFFF, {0x34});
  bus.load(0x0000, {0x12});
  run({0xB5, 0x00});  // LDA $00,X -> $00:FFFF and $00:0000
  EXPECT_EQ(cpu->A, 0x1234);

  emulation();
  cpu->DP = 0x0100;
  cpu->X = 0x20;
  bus.mem[0x0210] = 0x77;
  run({0xB5, 0xF0});  // not confined to page $01 in emulation mode
  EXPECT_EQ(cpu->A & 0xFF, 0x77);
}

TEST_F(Interp816Test, EmulationModeStackStaysInPageOne) {
  emulation();
  cpu->SP = 0x0100;
  cpu->A = 0x42;
  run({0x48});  // PHA
  EXPECT_EQ(bus.mem[0x0100], 0x42);
  EXPECT_EQ(cpu->SP, 0x01FF);

  emulation();
  cpu->SP = 0x0101;
  cpu->DP = 0xBEEF;
  run({0x0B});  // PHD
  EXPECT_EQ(bus.mem[0x0101], 0xBE);
  EXPECT_EQ(bus.mem[0x0100], 0xEF);
  EXPECT_EQ(cpu->SP, 0x01FF);
  run({0x2B});  // PLD back across the page edge
  EXPECT_EQ(cpu->DP, 0xBEEF);
  EXPECT_EQ(cpu->SP, 0x0101);
}

TEST_F(Interp816Test, TransfersIntoSKeepSixteenBitsUntilTheNextPush) {
  emulation();
  cpu->A = 0x1234;
  run({0x1B});  // TCS
  EXPECT_EQ(cpu->SP, 0x1234);
  run({0x48});  // PHA writes at $1234, then S is back in page 1
  EXPECT_EQ(bus.mem[0x1234], 0x34);
  EXPECT_EQ(cpu->SP, 0x0133);
}

TEST_F(Interp816Test, XceIntoEmulationForcesWidthsAndPageOne) {
  native(true, true);
  cpu->X = 0x1234;
  cpu->Y = 0x5678;
  cpu->SP = 0x1FF0;
  cpu->c = 1;
  run({0xFB});
  EXPECT_EQ(cpu->e, 1);
  EXPECT_EQ(cpu->c, 0);
  EXPECT_EQ(cpu->m & cpu->x, 1);
  EXPECT_EQ(cpu->X, 0x34);
  EXPECT_EQ(cpu->Y, 0x78);
  EXPECT_EQ(cpu->SP, 0x01F0);
  run({0xC2, 0x30});  // REP cannot widen registers in emulation mode
  EXPECT_EQ(cpu->m & cpu->x, 1);
}

struct CycleCase {
  const char* name;
  bool m16, x16;
  uint16_t dp, x;
  std::vector<uint8_t> code;
  int cycles;
};

TEST_F(Interp816Test, CycleExtrasFollowWidthsPagesAndDirectPage) {
  const CycleCase cases[] = {
      {"STA abs,X no crossing", false, false, 0, 1, {0x9D, 0xFE, 0x10}, 5},
      {"STA abs,X crossing", false, false, 0, 2, {0x9D, 0xFE, 0x10}, 6},
      {"STA abs,X 16-bit index", false, true, 0, 1, {0x9D, 0xFE, 0x10}, 6},
      {"LDA abs,X 16-bit index, no crossing", false, true, 0, 1, {0xBD, 0x00, 0x10}, 4},
      {"LDA abs,X crossing", false, false, 0, 0xFF, {0xBD, 0x01, 0x10}, 5},
      {"LDA #16", true, false, 0, 0, {0xA9, 0x00, 0x00}, 3},
      {"LDX #16", false, true, 0, 0, {0xA2, 0x00, 0x00}, 3},
      {"LDA dp, D aligned", false, false, 0x0100, 0, {0xA5, 0x10}, 3},
      {"LDA dp, D unaligned", false, false, 0x0101, 0, {0xA5, 0x10}, 4},
      {"INC dp 16-bit", true, false, 0, 0, {0xE6, 0x10}, 7},
      {"ASL A 16-bit", true, false, 0, 0, {0x0A}, 2},
      {"PHA 16-bit", true, false, 0, 0, {0x48}, 4},
      {"PEI unaligned D", false, false, 0x0001, 0, {0xD4, 0x10}, 7},
      {"BNE taken", false, false, 0, 0, {0xD0, 0x10}, 3},
      {"BEQ not taken", false, false, 0, 0, {0xF0, 0x10}, 2},
      {"MVN", false, false, 0, 0, {0x54, 0x01, 0x02}, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    native(c.m16, c.x16);
    cpu->DP = c.dp;
    cpu->X = c.x;
    cpu->z = 0;
    bus.load(0x8000, {});
    for (size_t k = 0; k < c.code.size(); k++) bus.mem[0x8000 + k] = c.code[k];
    bus.log.clear();
    EXPECT_EQ(interp816_runOpcode(cpu), c.cycles);
  }
}

TEST_F(Interp816Test, MvnWithZeroCountMovesOneByte) {
  native(false, true);
  cpu->A = 0;
  cpu->X = 0x1000;
  cpu->Y = 0x2000;
  bus.mem[0x021000] = 0xAA;
  EXPECT_EQ(run({0x54, 0x7E, 0x02}), 7);  // MVN dest $7E, src $02
  EXPECT_EQ(bus.mem[0x7E2000], 0xAA);
  EXPECT_EQ(cpu->A, 0xFFFF);
  EXPECT_EQ(cpu->DB, 0x7E);
  EXPECT_EQ(cpu->X, 0x1001);
  EXPECT_EQ(cpu->Y, 0x2001);
  EXPECT_EQ(pc24(), 0x008003u);
}

TEST_F(Interp816Test, BlockMovesRepeatUntilTheCountRunsOut) {
  struct Case {
    uint8_t opcode;
    uint16_t x, y;
    uint32_t src, dst;  // lowest addresses of the three bytes
  };
  const Case cases[] = {{0x54, 0x10, 0x20, 0x030010, 0x040020}, {0x44, 0x12, 0x22, 0x030010, 0x040020}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode == 0x54 ? "MVN" : "MVP");
    native(false, false);  // 8-bit index registers
    cpu->A = 2;
    cpu->X = c.x;
    cpu->Y = c.y;
    bus.load(c.src, {1, 2, 3});
    bus.load(0x8000, {c.opcode, 0x04, 0x03});
    int steps = 0;
    while (pc24() == 0x008000 && steps < 10) {
      EXPECT_EQ(interp816_runOpcode(cpu), 7);
      steps++;
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(bus.mem[c.dst], 1);
    EXPECT_EQ(bus.mem[c.dst + 1], 2);
    EXPECT_EQ(bus.mem[c.dst + 2], 3);
    EXPECT_EQ(cpu->A, 0xFFFF);
    EXPECT_EQ(cpu->X, c.opcode == 0x54 ? c.x + 3 : c.x - 3);
  }
}

TEST_F(Interp816Test, PeaOfTheMarkerOperandClearsY) {
  native(false, true);
  cpu->Y = 0x1234;
  run({0xF4, 0xAF, 0xC2});
  EXPECT_EQ(cpu->Y, 0x1234);
  native(false, true);
  run({0xF4, 0xAE, 0xC2});
  EXPECT_EQ(cpu->Y, 0);
  EXPECT_EQ(bus.mem[0x1FF0], 0xC2);  // pushed high byte first at the old S
  EXPECT_EQ(bus.mem[0x1FEF], 0xAE);
  EXPECT_EQ(cpu->SP, 0x1FEE);
}

TEST_F(Interp816Test, JmpIndexedIndirectWrapsWithinTheProgramBank) {
  native(false, true, 0x058000);
  cpu->X = 0x0002;
  bus.load(0x050000, {0x34, 0x12});
  run({0x7C, 0xFE, 0xFF});  // JMP ($FFFE,X) -> pointer at $05:0000
  EXPECT_EQ(pc24(), 0x051234u);
}

TEST_F(Interp816Test, CallsAndReturnsPushTheLastOperandByte) {
  native(false, false, 0x028000);
  run({0x22, 0x00, 0x90, 0x03});  // JSL $039000
  EXPECT_EQ(pc24(), 0x039000u);
  EXPECT_EQ(bus.mem[0x1FF0], 0x02);
  EXPECT_EQ(bus.mem[0x1FEF], 0x80);
  EXPECT_EQ(bus.mem[0x1FEE], 0x03);
  run({0x6B});  // RTL
  EXPECT_EQ(pc24(), 0x028004u);
  EXPECT_EQ(cpu->SP, 0x1FF0);
}

// Word accesses: a read-modify-write stores high byte first, a plain store low byte first, and
// the optional word callbacks see the same order.
struct WordLog {
  std::vector<std::string> calls;
  bool accept = true;
};
WordLog* g_words;

bool ReadWord(void* u, uint32_t lo, uint32_t hi, uint16_t* out) {
  g_words->calls.push_back("r");
  if (!g_words->accept) return false;
  auto* b = static_cast<FlatBus816*>(u);
  *out = (uint16_t)(b->mem[lo] | (b->mem[hi] << 8));
  return true;
}
bool WriteWord(void* u, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  g_words->calls.push_back(reversed ? "w-rev" : "w");
  if (!g_words->accept) return false;
  auto* b = static_cast<FlatBus816*>(u);
  b->mem[lo] = (uint8_t)v;
  b->mem[hi] = (uint8_t)(v >> 8);
  return true;
}

TEST_F(Interp816Test, SixteenBitReadModifyWriteStoresHighByteFirst) {
  native(true, false);
  bus.load(0x0010, {0xFF, 0x00});
  run({0xE6, 0x10});  // INC $10
  auto w = bus.writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].addr, 0x0011u);
  EXPECT_EQ(w[0].value, 0x01);
  EXPECT_EQ(w[1].addr, 0x0010u);
  EXPECT_EQ(w[1].value, 0x00);

  native(true, false);
  cpu->A = 0xBEEF;
  run({0x85, 0x20});  // STA $20
  w = bus.writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].addr, 0x0020u);
  EXPECT_EQ(w[1].addr, 0x0021u);
}

TEST_F(Interp816Test, WordCallbacksTakeSixteenBitAccessesOrFallBack) {
  WordLog words;
  g_words = &words;
  cpu->read_word = ReadWord;
  cpu->write_word = WriteWord;
  for (bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "declined");
    words = WordLog{};
    words.accept = accept;
    native(true, false);
    bus.load(0x0010, {0x34, 0x12});
    run({0xE6, 0x10});  // INC $10: word read, reversed word write
    EXPECT_EQ(words.calls, (std::vector<std::string>{"r", "w-rev"}));
    EXPECT_EQ(bus.mem[0x0010], 0x35);
    EXPECT_EQ(bus.mem[0x0011], 0x12);
    EXPECT_EQ(bus.writes().size(), accept ? 0u : 2u);
  }
  g_words = nullptr;
}

TEST_F(Interp816Test, EightBitAccumulatorKeepsBAndXbaSwaps) {
  native(false, false);
  cpu->A = 0x12FF;
  run({0x1A});  // INC A
  EXPECT_EQ(cpu->A, 0x1200);
  EXPECT_EQ(cpu->z, 1);
  run({0xEB});  // XBA
  EXPECT_EQ(cpu->A, 0x0012);
  EXPECT_EQ(cpu->z, 0);
  EXPECT_EQ(cpu->n, 0);
}

TEST_F(Interp816Test, BitImmediateChangesOnlyZ) {
  native(false, false);
  cpu->A = 0x01;
  cpu->n = cpu->v = 1;
  run({0x89, 0xC0});
  EXPECT_EQ(cpu->z, 1);
  EXPECT_EQ(cpu->n & cpu->v, 1);
}

}  // namespace
