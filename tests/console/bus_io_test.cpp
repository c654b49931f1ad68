// Machine bus decoding and the CPU-side I/O registers.
#include "console_fixture.h"
#include "console/apu/audio_unit.h"
#include "console/joypad.h"

namespace {

class Io : public MachineTest {
 protected:
  uint16_t r16(uint32_t lo) { return static_cast<uint16_t>(r(lo) | r(lo + 1) << 8); }
};

TEST_F(Io, MultiplyIsImmediateAndUnsigned) {
  w(0x4202, 0xFF);
  w(0x4203, 0xFE);
  EXPECT_EQ(r16(0x4216), 0xFF * 0xFE);
  w(0x4203, 0);
  EXPECT_EQ(r16(0x4216), 0);
}

TEST_F(Io, DivideGivesQuotientAndRemainderAndHandlesZero) {
  struct Case {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  };
  const Case cases[] = {{0x1234, 0x10, 0x0123, 0x0004}, {5, 7, 0, 5}, {0xFFFF, 1, 0xFFFF, 0}, {0x1234, 0, 0xFFFF, 0x1234}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dividend);
    w(0x4204, static_cast<uint8_t>(c.dividend));
    w(0x4205, static_cast<uint8_t>(c.dividend >> 8));
    w(0x4206, c.divisor);
    EXPECT_EQ(r16(0x4214), c.quotient);
    EXPECT_EQ(r16(0x4216), c.remainder);
  }
}

TEST_F(Io, NmiAndIrqFlagsClearWhenRead) {
  snes->inNmi = 1;
  EXPECT_EQ(r(0x4210), 0x82);
  EXPECT_EQ(r(0x4210), 0x02);
  snes->inIrq = 1;
  EXPECT_EQ(r(0x4211), 0x80);
  EXPECT_EQ(r(0x4211), 0x00);
}

TEST_F(Io, DisablingBothIrqSourcesDropsAPendingIrq) {
  snes->inIrq = 1;
  w(0x4200, 0x10);  // H-IRQ stays on
  EXPECT_EQ(snes->inIrq, 1);
  EXPECT_EQ(snes->hIrqEnabled, 1);
  w(0x4200, 0x81);
  EXPECT_EQ(snes->inIrq, 0);
  EXPECT_EQ(snes->nmiEnabled, 1);
  EXPECT_EQ(snes->autoJoyEnabled, 1);
  snes->autoJoyTimer = 100;
  w(0x4200, 0x00);
  EXPECT_EQ(snes->autoJoyTimer, 0);
}

TEST_F(Io, HvbjoyReportsVblankHblankAndAutoJoypad) {
  snes->vPos = 100;
  snes->hPos = 10;
  EXPECT_EQ(r(0x4212), 0x00);
  snes->vPos = 230;
  snes->hPos = 1024;
  snes->autoJoyTimer = 5;
  EXPECT_EQ(r(0x4212), 0xC1);
}

TEST_F(Io, IrqTimersTakeNineBits) {
  w(0x4207, 0x34);
  w(0x4208, 0xFF);
  EXPECT_EQ(snes->hTimer, 0x134);
  w(0x4209, 0x05);
  w(0x420A, 0x00);
  EXPECT_EQ(snes->vTimer, 0x005);
}

TEST_F(Io, LateVTimerWriteIsCounted) {
  w(0x4200, 0x20);
  snes->vPos = 100;
  w(0x420A, 0);
  w(0x4209, 50);
  EXPECT_EQ(snes->lateVTimerWrites, 1u);
  EXPECT_EQ(snes->lateVTimerKey, (100u << 16) | 50u);
  w(0x4209, 150);  // ahead of the beam: not late
  EXPECT_EQ(snes->lateVTimerWrites, 1u);
}

TEST_F(Io, WrioFallingBit7LatchesTheBeamCounters) {
  snes->hPos = 400;
  snes->vPos = 20;
  w(0x4201, 0x00);  // 0 -> 0: nothing
  EXPECT_EQ(ppu->countersLatched, 0);
  w(0x4201, 0x80);
  EXPECT_EQ(ppu->countersLatched, 0);
  w(0x4201, 0x00);  // 1 -> 0: latch
  EXPECT_EQ(ppu->countersLatched, 1);
  EXPECT_EQ(ppu->hCount, 100);
  EXPECT_EQ(ppu->vCount, 20);
}

TEST_F(Io, WramPortStreamsAndWrapsAt128K) {
  w(0x2181, 0xFF);
  w(0x2182, 0xFF);
  w(0x2183, 0x01);
  w(0x2180, 0xAA);
  w(0x2180, 0xBB);
  EXPECT_EQ(ram[0x1FFFF], 0xAA);
  EXPECT_EQ(ram[0x00000], 0xBB);
  EXPECT_EQ(snes->wramPortAddress, 1u);
  w(0x2183, 0xFE);  // only bit 0 counts
  w(0x2182, 0xFF);
  w(0x2181, 0xFF);
  EXPECT_EQ(snes->wramPortAddress, 0x0FFFFu);
  ram[0xFFFF] = 0x11;
  ram[0x10000] = 0x22;
  EXPECT_EQ(r(0x2180), 0x11);
  EXPECT_EQ(r(0x2180), 0x22);
}

TEST_F(Io, LowWorkRamMirrorsReachTheSameBytes) {
  w(0x001234, 0x5A);
  EXPECT_EQ(r(0x7E1234), 0x5A);
  EXPECT_EQ(r(0x801234), 0x5A);
  w(0x7F0001, 0x77);
  EXPECT_EQ(ram[0x10001], 0x77);
  EXPECT_EQ(r(0x000001), 0);  // bank $7F is not mirrored low
}

TEST_F(Io, UnansweredAddressesReadZero) {
  w(0x4200, 0xB1);
  w(0x4202, 0x12);
  for (uint32_t a : {0x002181u, 0x0021FFu, 0x004200u, 0x00420Fu, 0x004000u, 0x004015u, 0x004220u, 0x0042FFu,
                     0x004380u, 0x002200u}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(r(a), 0);
  }
}

TEST_F(Io, DmaRegistersAreReachedThroughTheBus) {
  w(0x4375, 0x34);
  w(0x4376, 0x12);
  EXPECT_EQ(dma->channel[7].size, 0x1234);
  EXPECT_EQ(r(0x4375), 0x34);
  EXPECT_EQ(r(0x804376), 0x12);
}

TEST_F(Io, AudioPortsRouteToTheAudioUnit) {
  // CPU writes land in the SPC700's input ports; reads see what the SPC700 wrote.
  w(0x2141, 0x5A);
  EXPECT_EQ(snes->apu->inPorts[1], 0x5A);
  w(0x217F, 0x33);  // $2140-$217F repeat the four ports
  EXPECT_EQ(snes->apu->inPorts[3], 0x33);
  // The boot ROM signals ready with $AA/$BB once it has cleared its page.
  for (int i = 0; i < 20000; ++i) apu_cycle(snes->apu);
  EXPECT_EQ(r(0x2140), 0xAA);
  EXPECT_EQ(r(0x2141), 0xBB);
  EXPECT_EQ(r(0x2145), 0xBB);
}

TEST_F(Io, HdmaenIsRememberedForTheRasterRecord) {
  w(0x420C, 0x05);
  EXPECT_EQ(g_corvane_last_hdmaen, 0x05);
  EXPECT_EQ(dma->channel[0].hdmaActive, 1);
  EXPECT_EQ(dma->channel[2].hdmaActive, 1);
  EXPECT_EQ(dma->channel[1].hdmaActive, 0);
}

TEST_F(Io, GeneralDmaChargesItsCostToTheCpuBeforeMoving) {
  uint64_t cpu_clock = 1000;
  snes->masterClock = 1000;
  snes_bus_set_cpu_master_counter(&cpu_clock);
  w(0x420B, 0);
  EXPECT_EQ(cpu_clock, 1012u);
  EXPECT_EQ(snes->masterClock, 1012u);

  w(0x4300, 0x00);
  w(0x4301, 0x80);  // to $2180
  w(0x4302, 0x00);
  w(0x4303, 0x00);
  w(0x4304, 0x7F);
  w(0x4305, 0x00);
  w(0x4306, 0x00);  // count 0: 65,536 bytes
  w(0x420B, 0x01);
  EXPECT_EQ(cpu_clock, 1012u + 12 + 524296);
  EXPECT_EQ(snes->masterClock, cpu_clock);
  EXPECT_EQ(snes->wramPortAddress, 0x10000u);
  EXPECT_EQ(dma->channel[0].size, 0);
  EXPECT_EQ(dma->dmaBusy, 0);
  snes_bus_set_cpu_master_counter(nullptr);
}

// The beam is brought up to the end of the transfer before any byte moves, so events that
// fall inside the transfer's time are already done when the bytes arrive.
TEST_F(Io, GeneralDmaSeesTheBeamEventsOfItsOwnDurationFirst) {
  // Beam HDMA at position 1024 of line 0 writes WH0; the general DMA (1620 clocks) writes it too.
  ram[0x5000] = 0x01;
  ram[0x5001] = 0x11;
  ram[0x5002] = 0x00;
  w(0x4310, 0x00);
  w(0x4311, 0x26);
  w(0x4312, 0x00);
  w(0x4313, 0x50);
  w(0x4314, 0x7E);
  w(0x420C, 0x02);
  dma_initHdma(dma);
  for (uint32_t i = 0; i < 200; ++i) ram[0x6000 + i] = static_cast<uint8_t>(0x30 + i % 16);
  ram[0x6000 + 199] = 0x99;
  w(0x4300, 0x00);
  w(0x4301, 0x26);
  w(0x4302, 0x00);
  w(0x4303, 0x60);
  w(0x4304, 0x7E);
  w(0x4305, 200);
  w(0x4306, 0x00);
  w(0x420B, 0x01);
  EXPECT_EQ(snes->vPos * kSnesClocksPerLine + snes->hPos, 12u + 8 * 201);
  EXPECT_EQ(dma->channel[1].terminated, 1);  // the HDMA line ran
  EXPECT_EQ(ppu->wh[0], 0x99);               // and the DMA's bytes landed after it

  // The automatic joypad read at line 225 is done before a DMA of that moment reads its result.
  joypad_set_multitap(0, 1);
  joypad_reset_state();
  joypad_set_pad(0, 0x001);  // B of slot 0: JOY1 bit 15
  w(0x4201, 0xC0);
  w(0x4200, 0x01);
  snes_sync_master_clock(snes, uint64_t(225) * kSnesClocksPerLine - 10);
  w(0x2181, 0x00);
  w(0x2182, 0x70);
  w(0x2183, 0x00);
  w(0x4300, 0x00);
  w(0x4301, 0x80);
  w(0x4302, 0x19);
  w(0x4303, 0x42);
  w(0x4304, 0x00);  // $00:4219, high byte of JOY1
  w(0x4305, 1);
  w(0x4306, 0x00);
  ram[0x7000] = 0xEE;
  w(0x420B, 0x01);
  EXPECT_EQ(snes->vPos, 225);
  EXPECT_EQ(ram[0x7000], 0x80);
  joypad_set_multitap(0, 0);
}

TEST(BusBits, SwapInputBitsReversesTheLow16Bits) {
  EXPECT_EQ(SwapInputBits(0x0001u), 0x8000u);
  EXPECT_EQ(SwapInputBits(0x8001u), 0x8001u);
  EXPECT_EQ(SwapInputBits(0x10003u), 0x1C000u);
}

TEST(BusNull, NullMachineReadsZero) {
  EXPECT_EQ(snes_read(nullptr, 0x7E0000), 0);
  snes_write(nullptr, 0x2100, 1);
  EXPECT_EQ(snes_readReg(nullptr, 0x4210), 0);
}

}  // namespace
