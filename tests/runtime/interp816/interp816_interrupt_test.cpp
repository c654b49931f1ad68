// Interrupt requests, the power states (WAI, STP), BRK, COP and RTI.
#include "interp816_test_bus.h"

namespace {

// Covers how a pending request, a power state or a software interrupt changes what one interpreter
// call does, and how RTI undoes it. The fixture extends the common one with handler addresses at
// $FFEA and $FFEE and an RTI at both handlers, so a test can enter an interrupt with one call and
// return with the next. Requests are raised by setting fields in the CPU struct, and the pushed
// frames are read straight from bus memory.
class Interp816InterruptTest : public Interp816Test {
 protected:
  void SetUp() override {
    Interp816Test::SetUp();
    bus.load(0xFFEA, {0x00, 0x90});  // NMI handler $00:9000
    bus.load(0xFFEE, {0x00, 0xA0});  // IRQ handler $00:A000
    bus.load(0x9000, {0x40});        // RTI
    bus.load(0xA000, {0x40});        // RTI
  }
};

TEST_F(Interp816InterruptTest, StoppedReturnsOneAndIgnoresRequestsUntilReset) {
  native(false, false, 0x018000);
  EXPECT_EQ(run({0xDB}), 3);  // STP
  cpu->nmi_wanted = cpu->irq_wanted = 1;
  cpu->i = 0;
  for (int k = 0; k < 3; k++) EXPECT_EQ(interp816_runOpcode(cpu), 1);
  EXPECT_EQ(pc24(), 0x018001u);
  // While stopped, the request is neither taken nor dropped.
  EXPECT_EQ(cpu->nmi_wanted, 1);
  bus.load(0xFFFC, {0x00, 0x80});
  interp816_reset(cpu);
  EXPECT_EQ(cpu->stopped, 0);
}

TEST_F(Interp816InterruptTest, WaitingReturnsOneUntilAnIrqEndsItEvenWithInterruptsDisabled) {
  native(false, false);
  cpu->i = 1;
  // Placed in advance because run writes only the WAI itself, at $8000.
  bus.load(0x8001, {0xE8});  // INX after the WAI
  EXPECT_EQ(run({0xCB}), 3);
  EXPECT_EQ(interp816_runOpcode(cpu), 1);
  EXPECT_EQ(interp816_runOpcode(cpu), 1);
  EXPECT_EQ(cpu->X, 0);
  cpu->irq_wanted = 1;
  EXPECT_EQ(interp816_runOpcode(cpu), 2);  // the INX, not the interrupt
  EXPECT_EQ(cpu->X, 1);
  EXPECT_EQ(cpu->waiting, 0);
  EXPECT_EQ(cpu->irq_wanted, 1);  // still pending
}

TEST_F(Interp816InterruptTest, NmiEntryInNativeModePushesBankPcAndFlagsAndCostsEight) {
  native(false, false, 0x12ABCD);
  cpu->d = 1;
  cpu->waiting = 1;
  cpu->nmi_wanted = 1;
  // Taken before the entry: the pushed P must show d still set, while the entry itself clears d
  // and sets i.
  uint8_t p = interp816_getFlags(cpu);
  EXPECT_EQ(interp816_runOpcode(cpu), 8);
  EXPECT_EQ(pc24(), 0x009000u);
  // Bank, PC high, PC low and P go to $1FF0 down to $1FED, leaving SP at $1FEC.
  EXPECT_EQ(cpu->SP, 0x1FF0 - 4);
  EXPECT_EQ(bus.mem[0x1FF0], 0x12);
  EXPECT_EQ(bus.mem[0x1FEF], 0xAB);
  EXPECT_EQ(bus.mem[0x1FEE], 0xCD);
  EXPECT_EQ(bus.mem[0x1FED], p);
  EXPECT_EQ(cpu->i, 1);
  EXPECT_EQ(cpu->d, 0);
  EXPECT_EQ(cpu->nmi_wanted | cpu->waiting, 0);

  // Pulling the frame brings back d and i through P, as well as the bank and PC.
  EXPECT_EQ(interp816_runOpcode(cpu), 7);  // RTI
  EXPECT_EQ(pc24(), 0x12ABCDu);
  EXPECT_EQ(cpu->SP, 0x1FF0);
  EXPECT_EQ(interp816_getFlags(cpu), p);
}

TEST_F(Interp816InterruptTest, IrqIsTakenOnlyWithInterruptsEnabled) {
  native(false, false, 0x008000);
  bus.load(0x8000, {0xEA, 0xEA});
  cpu->irq_wanted = 1;
  cpu->i = 1;
  EXPECT_EQ(interp816_runOpcode(cpu), 2);  // NOP
  EXPECT_EQ(cpu->irq_wanted, 1);
  // The request is still pending, so clearing i makes the next call take it instead of the second
  // NOP.
  cpu->i = 0;
  EXPECT_EQ(interp816_runOpcode(cpu), 8);
  EXPECT_EQ(pc24(), 0x00A000u);
  EXPECT_EQ(cpu->irq_wanted, 0);
  EXPECT_EQ(cpu->i, 1);
}

// In emulation mode the frame has no bank byte, for interrupts taken here and for frames the
// game builds itself, so RTI returns to the interrupted code either way.
TEST_F(Interp816InterruptTest, EmulationModeInterruptReturnsThroughRti) {
  emulation(0x001234);
  cpu->c = 1;
  cpu->nmi_wanted = 1;
  EXPECT_EQ(interp816_runOpcode(cpu), 8);
  // Three bytes from $01FF down: PC high, PC low, P.
  EXPECT_EQ(cpu->SP, 0x01FC);
  EXPECT_EQ(bus.mem[0x01FF], 0x12);
  EXPECT_EQ(bus.mem[0x01FE], 0x34);
  // x is 1 here and shares bit 4 of P with B, so the pushed byte must differ from the plain flag
  // value.
  EXPECT_EQ(bus.mem[0x01FD] & 0x10, 0);  // B clear for an interrupt
  EXPECT_EQ(interp816_runOpcode(cpu), 7);
  EXPECT_EQ(pc24(), 0x001234u);
  EXPECT_EQ(cpu->SP, 0x01FF);
  EXPECT_EQ(cpu->c, 1);
  EXPECT_EQ(cpu->e, 1);
  EXPECT_EQ(cpu->m & cpu->x, 1);
}

TEST_F(Interp816InterruptTest, RtiPullsTheBankInNativeModeOnly) {
  struct Case {
    bool emulation;
    uint8_t frame[4];  // from S+1 upward: P, PCL, PCH, (bank)
    uint32_t pc24;
    uint16_t sp;
  };
  const Case cases[] = {
      {false, {0x30, 0x78, 0x56, 0x34}, 0x345678, 0x01F4},
      {true, {0x30, 0x78, 0x56, 0x34}, 0x7E5678, 0x01F3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.emulation ? "emulation" : "native");
    if (c.emulation) {
      emulation(0x7E8000);
    } else {
      native(false, false, 0x7E8000);
    }
    // The frame starts one above SP, at $01F1. Native mode pulls four bytes, ending at $01F4 in
    // bank $34; emulation mode pulls three, ending at $01F3 and staying in bank $7E.
    cpu->SP = 0x01F0;
    bus.load(0x01F1, {c.frame[0], c.frame[1], c.frame[2], c.frame[3]});
    EXPECT_EQ(run({0x40}), 7);
    EXPECT_EQ(pc24(), c.pc24);
    EXPECT_EQ(cpu->SP, c.sp);
  }
}

TEST_F(Interp816InterruptTest, BrkWithTheHookOnlyStepsPastItsOpcode) {
  native(false, false, 0x058000);
  cpu->SP = 0x1FF0;
  bus.load(0x058001, {0xE8});  // the signature byte runs as INX
  uint8_t p = interp816_getFlags(cpu);
  // Seven cycles are charged although no frame is pushed and the flags stay as they were.
  EXPECT_EQ(run({0x00}), 7);
  EXPECT_EQ(pc24(), 0x058001u);
  EXPECT_EQ(cpu->SP, 0x1FF0);
  EXPECT_TRUE(bus.writes().empty());
  EXPECT_EQ(interp816_getFlags(cpu), p);
  interp816_runOpcode(cpu);
  EXPECT_EQ(cpu->X, 1);
}

TEST_F(Interp816InterruptTest, BrkWithoutTheHookUsesTheModesVector) {
  interp816_set_brk_hook_enabled(cpu, 0);
  // Different handler addresses show which vector was used: $B000 for native mode, $C000 for
  // emulation mode.
  bus.load(0xFFE6, {0x00, 0xB0});
  bus.load(0xFFFE, {0x00, 0xC0});

  native(false, false, 0x058000);
  EXPECT_EQ(run({0x00, 0x42}), 7);
  EXPECT_EQ(pc24(), 0x00B000u);
  EXPECT_EQ(cpu->SP, 0x1FF0 - 4);
  EXPECT_EQ(bus.mem[0x1FF0], 0x05);
  EXPECT_EQ(bus.mem[0x1FEF], 0x80);
  EXPECT_EQ(bus.mem[0x1FEE], 0x02);  // past the signature byte

  emulation(0x008000);
  EXPECT_EQ(run({0x00, 0x42}), 7);
  EXPECT_EQ(pc24(), 0x00C000u);
  EXPECT_EQ(cpu->SP, 0x01FC);
  EXPECT_EQ(bus.mem[0x01FD] & 0x10, 0x10);  // B set
  EXPECT_EQ(cpu->i, 1);
}

TEST_F(Interp816InterruptTest, CopPushesAFrameAndCostsEight) {
  bus.load(0xFFE4, {0x00, 0xD0});
  native(false, false, 0x058000);
  cpu->d = 1;
  // 0x11 is the signature byte. The frame holds the address after it, which the RTI below confirms
  // by landing on $05:8002.
  EXPECT_EQ(run({0x02, 0x11}), 8);
  EXPECT_EQ(pc24(), 0x00D000u);
  EXPECT_EQ(cpu->SP, 0x1FF0 - 4);
  EXPECT_EQ(bus.mem[0x1FF0], 0x05);
  EXPECT_EQ(cpu->d, 0);
  bus.load(0xD000, {0x40});
  interp816_runOpcode(cpu);
  EXPECT_EQ(pc24(), 0x058002u);
}

}  // namespace
