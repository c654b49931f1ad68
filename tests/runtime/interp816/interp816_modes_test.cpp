// Every addressing mode of the accumulator group reaches its documented address, for loads and
// stores, in both widths; the read-modify-write group, branches and pulls behave by their flags.
#include "interp816_test_bus.h"

namespace {

// Runs single instructions against a prepared memory layout and checks which address they touch
// and what they do to registers and flags. A table row gives an opcode, its operand bytes and the
// address they must resolve to; the modes fixture sets the registers and pointers those addresses
// are computed from, so the table and its setup have to change together. Loads are checked through
// the register they fill, stores through memory or the bus's write log. The remaining tests use
// the plain fixture and set up their own state.
struct ModeCase {
  const char* name;
  uint8_t lda;  // the STA opcode is lda - 0x20
  uint8_t operand[3];
  int length;       // operand bytes
  uint32_t target;  // 24-bit address of the data's low byte
};

// Targets follow from the values in setup. For (dp,X), $0300 + $10 + X 4 = $0314 holds $6000, and
// DB supplies bank $7E. For (sr,S),Y, $1FF0 + 5 = $1FF5 holds $7000, and adding Y $10 gives
// $7E:7010. The long forms take their bank from the operand or the pointer instead, as in $12:3456
// + 4 = $12:345A.
const ModeCase kModes[] = {
    {"(dp,X)", 0xA1, {0x10}, 1, 0x7E6000},   {"sr,S", 0xA3, {0x03}, 1, 0x001FF3},
    {"dp", 0xA5, {0x40}, 1, 0x000340},       {"[dp]", 0xA7, {0x20}, 1, 0xABC000},
    {"abs", 0xAD, {0x34, 0x12}, 2, 0x7E1234}, {"long", 0xAF, {0x56, 0x34, 0x12}, 3, 0x123456},
    {"(dp),Y", 0xB1, {0x10}, 1, 0x7E5010},   {"(dp)", 0xB2, {0x10}, 1, 0x7E5000},
    {"(sr,S),Y", 0xB3, {0x05}, 1, 0x7E7010}, {"dp,X", 0xB5, {0x40}, 1, 0x000344},
    {"[dp],Y", 0xB7, {0x20}, 1, 0xABC010},   {"abs,Y", 0xB9, {0x34, 0x12}, 2, 0x7E1244},
    {"abs,X", 0xBD, {0x34, 0x12}, 2, 0x7E1238}, {"long,X", 0xBF, {0x56, 0x34, 0x12}, 3, 0x12345A},
};

class Interp816ModesTest : public Interp816Test {
 protected:
  // X and Y differ, and DB is not bank 0, so using the wrong index register or the wrong bank
  // gives a different address.
  void setup(bool m16) {
    native(m16, true);
    cpu->DB = 0x7E;
    cpu->DP = 0x0300;
    cpu->X = 0x0004;
    cpu->Y = 0x0010;
    cpu->SP = 0x1FF0;
    bus.load(0x000310, {0x00, 0x50});        // (dp) pointer $5000
    bus.load(0x000314, {0x00, 0x60});        // (dp,X) pointer $6000
    bus.load(0x000320, {0x00, 0xC0, 0xAB});  // [dp] pointer $AB:C000
    bus.load(0x001FF5, {0x00, 0x70});        // (sr,S),Y pointer $7000
  }
  // Writes the code directly into memory, then sets K:PC and clears the log, so the log afterwards
  // holds only this instruction's accesses.
  int exec(uint8_t opcode, const ModeCase& c) {
    bus.mem[0x8000] = opcode;
    for (int k = 0; k < c.length; k++) bus.mem[0x8001 + k] = c.operand[k];
    at(0x008000);
    bus.log.clear();
    return interp816_runOpcode(cpu);
  }
};

TEST_F(Interp816ModesTest, LoadsReadTheModesAddress) {
  for (bool m16 : {false, true}) {
    for (const auto& c : kModes) {
      SCOPED_TRACE(std::string(c.name) + (m16 ? " 16-bit" : " 8-bit"));
      setup(m16);
      bus.load(c.target, {0x5A, 0xA5});
      // The high byte 0x11 must survive an 8-bit load, giving 0x115A; a 16-bit load replaces it,
      // giving 0xA55A.
      cpu->A = 0x1100;
      exec(c.lda, c);
      EXPECT_EQ(cpu->A, m16 ? 0xA55A : 0x115A);
      EXPECT_EQ(pc24(), 0x008001u + c.length);
      // Cleared so that a later case reading this address by mistake finds zeros, not the expected
      // data.
      bus.load(c.target, {0x00, 0x00});
    }
  }
}

TEST_F(Interp816ModesTest, StoresWriteTheModesAddressOnly) {
  for (bool m16 : {false, true}) {
    for (const auto& c : kModes) {
      SCOPED_TRACE(std::string(c.name) + (m16 ? " 16-bit" : " 8-bit"));
      setup(m16);
      cpu->A = 0xC3D4;
      exec((uint8_t)(c.lda - 0x20), c);
      auto w = bus.writes();
      // The count catches a store of the wrong width as well as stray writes; the low byte must
      // come first.
      ASSERT_EQ(w.size(), m16 ? 2u : 1u);
      EXPECT_EQ(w[0].addr, c.target);
      EXPECT_EQ(w[0].value, 0xD4);
      if (m16) {
        EXPECT_EQ(w[1].addr, (c.target + 1) & 0xFFFFFF);
        EXPECT_EQ(w[1].value, 0xC3);
      }
    }
  }
}

// value is the memory byte before the instruction and a the accumulator, which matters for TSB and
// TRB.
struct RmwCase {
  const char* name;
  uint8_t opcode;  // direct-page form
  uint8_t value, carry_in, a;
  uint8_t result, carry_out, z;
};

// TSB and TRB take z from A AND memory, not from the result: 0x0F with A 0xF0 gives z 1 although
// 0xFF is stored. INC and DEC must leave carry alone, which is why DEC starts with it set. The
// direct page is still 0 from init, so operand 0x10 means address $0010.
TEST_F(Interp816Test, ReadModifyWriteOperationsOnMemory) {
  const RmwCase cases[] = {
      {"ASL", 0x06, 0x81, 0, 0, 0x02, 1, 0}, {"ROL", 0x26, 0x80, 1, 0, 0x01, 1, 0},
      {"LSR", 0x46, 0x01, 0, 0, 0x00, 1, 1}, {"ROR", 0x66, 0x02, 1, 0, 0x81, 0, 0},
      {"INC", 0xE6, 0xFF, 0, 0, 0x00, 0, 1}, {"DEC", 0xC6, 0x00, 1, 0, 0xFF, 1, 0},
      {"TSB", 0x04, 0x0F, 0, 0xF0, 0xFF, 0, 1}, {"TRB", 0x14, 0x0F, 0, 0x03, 0x0C, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    native(false, false);
    cpu->c = c.carry_in;
    cpu->A = c.a;
    bus.mem[0x0010] = c.value;
    EXPECT_EQ(run({c.opcode, 0x10}), cyclesPerOpcode[c.opcode]);
    EXPECT_EQ(bus.mem[0x0010], c.result);
    EXPECT_EQ(cpu->c, c.carry_out);
    EXPECT_EQ(cpu->z, c.z);
  }
}

TEST_F(Interp816Test, ConditionalBranchesFollowTheirFlag) {
  struct Case {
    uint8_t opcode;
    uint8_t* flag;
    bool taken_when_set;
  };
  const Case cases[] = {{0x10, &cpu->n, false}, {0x30, &cpu->n, true}, {0x50, &cpu->v, false},
                        {0x70, &cpu->v, true},  {0x90, &cpu->c, false}, {0xB0, &cpu->c, true},
                        {0xD0, &cpu->z, false}, {0xF0, &cpu->z, true}};
  for (const auto& c : cases) {
    for (uint8_t set : {0, 1}) {
      SCOPED_TRACE(testing::Message() << std::hex << int(c.opcode) << " flag " << int(set));
      native(false, false);
      // The other flags get the opposite value, so a branch that tests the wrong one goes the
      // wrong way.
      cpu->n = cpu->v = cpu->c = cpu->z = (uint8_t)!set;
      *c.flag = set;
      bool taken = (set != 0) == c.taken_when_set;
      // The offset counts from the next instruction: $8002 - 4 = $7FFE. A taken branch costs one
      // cycle more.
      EXPECT_EQ(run({c.opcode, 0xFC}), taken ? 3 : 2);  // back 4 bytes
      EXPECT_EQ(cpu->PC, taken ? 0x7FFE : 0x8002);
    }
  }
}

TEST_F(Interp816Test, PullsRestoreWhatPushesSaved) {
  // With 16-bit A and 8-bit X the pushes take 2 + 1 + 1 + 2 + 1 = 7 bytes, and the pulls must
  // release the same number for SP to return to $1FF0.
  native(true, false);
  cpu->A = 0x1234;
  cpu->X = 0x56;
  cpu->DB = 0x7F;
  cpu->DP = 0x4300;
  bus.load(0x8000, {0x48, 0xDA, 0x8B, 0x0B, 0x08});  // PHA PHX PHB PHD PHP
  // Push everything, clear it, pull it back in reverse order.
  for (int k = 0; k < 5; k++) interp816_runOpcode(cpu);
  cpu->A = cpu->X = cpu->DP = 0;
  cpu->DB = 0;
  // Set after PHP saved it as 0, so the final check shows that PLP really restored it.
  cpu->c = 1;
  bus.load(0x8005, {0x28, 0x2B, 0xAB, 0xFA, 0x68});  // PLP PLD PLB PLX PLA
  for (int k = 0; k < 5; k++) interp816_runOpcode(cpu);
  EXPECT_EQ(cpu->A, 0x1234);
  EXPECT_EQ(cpu->X, 0x56);
  EXPECT_EQ(cpu->DB, 0x7F);
  EXPECT_EQ(cpu->DP, 0x4300);
  EXPECT_EQ(cpu->c, 0);
  EXPECT_EQ(cpu->SP, 0x1FF0);
}

}  // namespace

namespace {

TEST_F(Interp816ModesTest, IndexRegisterInstructionsUseTheirModes) {
  struct Case {
    const char* name;
    uint8_t opcode;
    uint8_t operand[2];
    int length;
    uint32_t target;
    char reg;  // register loaded or stored: 'X' or 'Y'
    bool store;
  };
  const Case cases[] = {
      {"LDX dp", 0xA6, {0x40}, 1, 0x000340, 'X', false},   {"LDX abs", 0xAE, {0x34, 0x12}, 2, 0x7E1234, 'X', false},
      {"LDX dp,Y", 0xB6, {0x40}, 1, 0x000350, 'X', false}, {"LDX abs,Y", 0xBE, {0x34, 0x12}, 2, 0x7E1244, 'X', false},
      {"LDY dp", 0xA4, {0x40}, 1, 0x000340, 'Y', false},   {"LDY abs", 0xAC, {0x34, 0x12}, 2, 0x7E1234, 'Y', false},
      {"LDY dp,X", 0xB4, {0x40}, 1, 0x000344, 'Y', false}, {"LDY abs,X", 0xBC, {0x34, 0x12}, 2, 0x7E1238, 'Y', false},
      {"STX dp", 0x86, {0x40}, 1, 0x000340, 'X', true},    {"STX abs", 0x8E, {0x34, 0x12}, 2, 0x7E1234, 'X', true},
      {"STX dp,Y", 0x96, {0x40}, 1, 0x000350, 'X', true},  {"STY dp", 0x84, {0x40}, 1, 0x000340, 'Y', true},
      {"STY abs", 0x8C, {0x34, 0x12}, 2, 0x7E1234, 'Y', true}, {"STY dp,X", 0x94, {0x40}, 1, 0x000344, 'Y', true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup(false);
    cpu->x = 0;  // 16-bit index registers
    // Serves as data for the loads and as old contents that a 16-bit store must overwrite in both
    // bytes.
    bus.load(c.target, {0x5A, 0xA5});
    bus.mem[0x8000] = c.opcode;
    for (int k = 0; k < c.length; k++) bus.mem[0x8001 + k] = c.operand[k];
    at(0x008000);
    bus.log.clear();
    // A reference into the CPU struct, so the store path sets the real register and the load path
    // sees its new value.
    uint16_t& reg = c.reg == 'X' ? cpu->X : cpu->Y;
    if (c.store) {
      reg = (uint16_t)(c.reg == 'X' ? 0x0004 : 0x0010);
      interp816_runOpcode(cpu);
      EXPECT_EQ(bus.mem[c.target], c.reg == 'X' ? 0x04 : 0x10);
      EXPECT_EQ(bus.mem[c.target + 1], 0x00);
    } else {
      interp816_runOpcode(cpu);
      EXPECT_EQ(reg, 0xA55A);
      EXPECT_EQ(cpu->n, 1);
    }
    bus.load(c.target, {0x00, 0x00});
  }
}

TEST_F(Interp816Test, IndexCompareSetsCarryOnGreaterOrEqual) {
  native(false, true);
  cpu->X = 0x1234;
  bus.load(0x7E0010, {0x34, 0x12});
  cpu->DB = 0x7E;
  run({0xEC, 0x10, 0x00});  // CPX $0010
  EXPECT_EQ(cpu->z, 1);
  EXPECT_EQ(cpu->c, 1);
  // Puts PC back to $8000 for the second comparison, where $1233 - $1234 borrows: carry is clear
  // and the result $FFFF sets n.
  native(false, true);
  cpu->Y = 0x1233;
  cpu->DB = 0x7E;
  run({0xCC, 0x10, 0x00});  // CPY $0010
  EXPECT_EQ(cpu->c, 0);
  EXPECT_EQ(cpu->n, 1);
}

}  // namespace
