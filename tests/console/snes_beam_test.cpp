// Master clock and beam: line and frame advance, per-line HDMA, the automatic joypad read,
// H/V IRQ points, the audio catch-up budget and the machine reset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "console/dma.h"
#include "console/joypad.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "kit/machine_fixture.h"
#include "console/snes_bus.h"

namespace {

constexpr uint64_t kLine = kSnesClocksPerLine;
constexpr uint64_t kFrame = kSnesClocksPerFrame;

class Beam : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    if (HasFatalFailure()) return;
    snes_reset(snes_, true);
  }
  // Beam position as line * 1364 + h.
  uint64_t beam() const { return uint64_t(snes_->vPos) * kLine + snes_->hPos; }
  uint32_t sync_by(uint64_t clocks) { return snes_sync_master_clock(snes_, snes_->masterClock + clocks); }

};

TEST_F(Beam, SyncToNowOrBackwardsMovesNothing) {
  EXPECT_EQ(sync_by(5000), 5000u);
  EXPECT_EQ(snes_->masterClock, 5000u);
  EXPECT_EQ(beam(), 5000u);
  EXPECT_EQ(snes_sync_master_clock(snes_, 5000), 0u);
  EXPECT_EQ(beam(), 5000u);
  EXPECT_EQ(snes_sync_master_clock(snes_, 100), 0u);
  EXPECT_EQ(snes_->masterClock, 100u);
  EXPECT_EQ(beam(), 5000u);
  // The next sync continues from the lowered counter.
  EXPECT_EQ(snes_sync_master_clock(snes_, 200), 100u);
  EXPECT_EQ(beam(), 5100u);
}

TEST_F(Beam, AdvanceWalksLinesAndWrapsFrames) {
  struct Step {
    uint64_t target;
    uint16_t v, h;
    uint8_t vblank;
  };
  const Step steps[] = {
      {1023, 0, 1023, 0},
      {1364, 1, 0, 0},
      {224 * kLine + 1363, 224, 1363, 0},
      {225 * kLine, 225, 0, 1},
      {261 * kLine + 1363, 261, 1363, 1},
      {kFrame, 0, 0, 0},
      {3 * kFrame + 10 * kLine + 7, 10, 7, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.target);
    const uint64_t before = snes_->masterClock;
    EXPECT_EQ(snes_sync_master_clock(snes_, s.target), uint32_t(s.target - before));
    EXPECT_EQ(snes_->masterClock, s.target);
    EXPECT_EQ(snes_->vPos, s.v);
    EXPECT_EQ(snes_->hPos, s.h);
    EXPECT_EQ(snes_->inVblank, s.vblank);
  }
}

TEST_F(Beam, HoldFreezesTheBeam) {
  snes_beam_hold(3);
  EXPECT_EQ(sync_by(10000), 3u);
  EXPECT_EQ(snes_->masterClock, 0u);
  EXPECT_EQ(beam(), 0u);
  snes_beam_hold(0);
  EXPECT_EQ(sync_by(10000), 10000u);
}

TEST_F(Beam, HIrqStopsOneClockPastItsPoint) {
  snes_->hIrqEnabled = 1;
  snes_->hTimer = 100;
  EXPECT_EQ(snes_sync_master_clock(snes_, 10 * kFrame), 401u);
  EXPECT_EQ(snes_->hPos, 401);
  EXPECT_EQ(snes_->vPos, 0);
  EXPECT_EQ(snes_->inIrq, 1);
  EXPECT_EQ(snes_->irqFireCount, 1u);
  EXPECT_EQ(snes_->irqFiredThisFrame, 1);
  EXPECT_EQ(snes_->masterClock, 401u);
  // The next sync continues and stops at the next line's point.
  EXPECT_EQ(snes_sync_master_clock(snes_, 10 * kFrame), uint32_t(kLine));
  EXPECT_EQ(snes_->vPos, 1);
  EXPECT_EQ(snes_->hPos, 401);
  EXPECT_EQ(snes_->irqFireCount, 2u);
  // Reading TIMEUP reports and clears it.
  EXPECT_EQ(snes_readReg(snes_, 0x4211), 0x80);
  EXPECT_EQ(snes_->inIrq, 0);
}

TEST_F(Beam, IrqPointsByTimerCombination) {
  struct Case {
    const char* what;
    uint8_t hIrq, vIrq;
    uint16_t hTimer, vTimer;
    uint64_t start;        // beam position to start from
    uint64_t expectedAt;   // beam position after the stop (one clock past the point)
  };
  const Case cases[] = {
      {"V only: line start", 0, 1, 0x1FF, 10, 0, 10 * kLine + 1},
      {"H and V: that line's point", 1, 1, 50, 5, 0, 5 * kLine + 201},
      {"H only at 0 from mid-line: next line", 1, 0, 0, 0x1FF, 300, kLine + 1},
      {"H at 340, the last point", 1, 0, 340, 0x1FF, 0, 1361},
      {"V on a line already begun: next frame", 0, 1, 0x1FF, 3, 3 * kLine + 5, kFrame + 3 * kLine + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a fresh machine per case
    SetUp();
    snes_sync_master_clock(snes_, c.start);
    ASSERT_EQ(beam(), c.start);
    snes_->hIrqEnabled = c.hIrq;
    snes_->vIrqEnabled = c.vIrq;
    snes_->hTimer = c.hTimer;
    snes_->vTimer = c.vTimer;
    const uint64_t until = snes_master_clocks_until_irq(snes_);
    const uint32_t moved = snes_sync_master_clock(snes_, 4 * kFrame);
    EXPECT_EQ(moved, uint32_t(c.expectedAt - c.start));
    EXPECT_EQ(snes_->masterClock, c.expectedAt);
    EXPECT_EQ(snes_->inIrq, 1);
    EXPECT_EQ(snes_->masterClock % kFrame, beam());
    // The scheduler's look-ahead names the point itself, one clock before the stop.
    EXPECT_EQ(until + 1, c.expectedAt - c.start);
  }
}

TEST_F(Beam, HTimerAbove340NeverFires) {
  snes_->hIrqEnabled = 1;
  snes_->hTimer = 341;
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 0u);
  EXPECT_EQ(snes_sync_master_clock(snes_, 2 * kFrame), uint32_t(2 * kFrame));
  EXPECT_EQ(snes_->irqFireCount, 0u);
  EXPECT_EQ(snes_->inIrq, 0);
}

TEST_F(Beam, LateVTimerMissesTheFrame) {
  // The beam is already past line 10's start when V-IRQ is armed for line 10.
  snes_sync_master_clock(snes_, 10 * kLine + 500);
  snes_->vIrqEnabled = 1;
  snes_->vTimer = 10;
  EXPECT_EQ(snes_sync_master_clock(snes_, kFrame), uint32_t(kFrame - (10 * kLine + 500)));
  EXPECT_EQ(snes_->irqFireCount, 0u);
  EXPECT_EQ(snes_->irqMissedFrames, 1u);
  EXPECT_EQ(snes_->irqMissedVTimer, 10);
  EXPECT_EQ(snes_->irqPassedCount, 1u);
  EXPECT_EQ(snes_->irqPassedLine, 10);
  EXPECT_EQ(snes_->irqPassedLate, 500);
  EXPECT_EQ(snes_->irqPassedKey, 10u << 16);
  // The next frame reaches the point.
  EXPECT_EQ(snes_sync_master_clock(snes_, 2 * kFrame), uint32_t(10 * kLine + 1));
  EXPECT_EQ(snes_->irqFireCount, 1u);
  EXPECT_EQ(snes_->irqFiredThisFrame, 1);
}

TEST_F(Beam, ClocksUntilLineAndIrq) {
  snes_sync_master_clock(snes_, 20 * kLine + 100);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 21), kLine - 100);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 20), kFrame - 100);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 0), (262 - 20) * kLine - 100);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 262), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(nullptr, 5), 0u);
  snes_sync_master_clock(snes_, 21 * kLine);
  EXPECT_EQ(snes_master_clocks_until_line(snes_, 21), 0u);

  uint64_t next = 0;
  EXPECT_FALSE(snes_next_irq_master(snes_, snes_->masterClock, &next));
  snes_->hIrqEnabled = 1;
  snes_->hTimer = 10;  // point 40
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 40u);
  ASSERT_TRUE(snes_next_irq_master(snes_, snes_->masterClock, &next));
  EXPECT_EQ(next, snes_->masterClock + 40);
  snes_->vIrqEnabled = 1;
  snes_->vTimer = 300;  // beyond the frame
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 0u);
  EXPECT_FALSE(snes_next_irq_master(snes_, snes_->masterClock, &next));
  snes_->vTimer = 20;  // a line already passed: wraps through the frame
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), (261 * kLine) + 40);
  ASSERT_TRUE(snes_next_irq_master(snes_, snes_->masterClock, &next));
  EXPECT_EQ(next, snes_->masterClock + 261 * kLine + 40);
  // Asked from a later time, the search starts there.
  ASSERT_TRUE(snes_next_irq_master(snes_, snes_->masterClock + 100, &next));
  EXPECT_EQ(next, snes_->masterClock + 261 * kLine + 40);
  // Past the point on the matching line itself: the same point one frame later.
  snes_->vTimer = 21;
  ASSERT_TRUE(snes_next_irq_master(snes_, snes_->masterClock + 100, &next));
  EXPECT_EQ(next, snes_->masterClock + kFrame + 40);
  snes_->inIrq = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(snes_), 0u);
}

TEST_F(Beam, AutoJoypadReadAtLine225) {
  snes_->padWord[0] = 0x0A5;
  snes_->padWord[1] = 0x801;
  snes_->autoJoyEnabled = 1;
  // Ending exactly at line 225, position 0 does not read yet.
  snes_sync_master_clock(snes_, 225 * kLine);
  EXPECT_EQ(snes_->autoJoyTimer, 0);
  EXPECT_EQ(g_jp.autoReadValid, 0);
  EXPECT_EQ(snes_readReg(snes_, 0x4212) & 1, 0);
  // The next non-empty advance reads and keeps HVBJOY busy for 4224 clocks.
  sync_by(1);
  EXPECT_EQ(g_jp.autoReadValid, 1);
  EXPECT_EQ(g_jp.latched[0], 0x0A5);
  EXPECT_EQ(g_jp.latched[1], 0x801);
  EXPECT_EQ(snes_->joyReadCount[0], 16);
  EXPECT_EQ(snes_->autoJoyTimer, 4223);
  EXPECT_EQ(snes_readReg(snes_, 0x4212) & 1, 1);
  sync_by(4222);
  EXPECT_EQ(snes_readReg(snes_, 0x4212) & 1, 1);
  sync_by(1);
  EXPECT_EQ(snes_->autoJoyTimer, 0);
  EXPECT_EQ(snes_readReg(snes_, 0x4212) & 1, 0);
  // Through a whole frame in one sync, the read happens once more with the new words.
  snes_->padWord[0] = 0x123;
  snes_sync_master_clock(snes_, 2 * kFrame);
  EXPECT_EQ(g_jp.latched[0], 0x123);
  // Disabled: no read.
  snes_->autoJoyEnabled = 0;
  snes_->padWord[0] = 0x456;
  snes_sync_master_clock(snes_, 3 * kFrame);
  EXPECT_EQ(g_jp.latched[0], 0x123);
}

// HDMA channel 0 in mode 0 writes one byte per line to the work-RAM port ($2180), so the port
// address counts the HDMA lines and the bytes show their order.
class BeamHdma : public Beam {
 protected:
  void SetUp() override {
    Beam::SetUp();
    // Table at $7E:1000: two repeat entries of 127 lines each (bytes 1..254), then the end.
    uint8_t* table = ram_.data() + 0x1000;
    size_t p = 0;
    uint8_t value = 1;
    for (int entry = 0; entry < 2; entry++) {
      table[p++] = 0xFF;
      for (int i = 0; i < 127; i++) table[p++] = value++;
    }
    table[p] = 0x00;
    snes_write(snes_, 0x002181, 0x00);
    snes_write(snes_, 0x002182, 0x00);
    snes_write(snes_, 0x002183, 0x01);  // port at $10000, clear of the table
    snes_write(snes_, 0x004300, 0x00);
    snes_write(snes_, 0x004301, 0x80);
    snes_write(snes_, 0x004302, 0x00);
    snes_write(snes_, 0x004303, 0x10);
    snes_write(snes_, 0x004304, 0x7E);
  }
  uint32_t hdma_lines() const { return snes_->wramPortAddress - 0x10000; }
};

TEST_F(BeamHdma, FrameCrossingRunsEveryVisibleLineAfterOneInit) {
  snes_sync_master_clock(snes_, 261 * kLine);
  snes_write(snes_, 0x00420C, 0x01);  // armed: would load its table on its first line
  snes_sync_master_clock(snes_, kFrame + 261 * kLine);
  // The frame-start initialisation loaded the table, so all 225 lines transferred.
  EXPECT_EQ(hdma_lines(), 225u);
  for (uint32_t k = 0; k < 225; k++) ASSERT_EQ(ram_[0x10000 + k], uint8_t(k + 1)) << k;
}

TEST_F(BeamHdma, LineTransfersAtPosition1024) {
  snes_sync_master_clock(snes_, 261 * kLine);
  snes_write(snes_, 0x00420C, 0x01);
  snes_sync_master_clock(snes_, kFrame + 1023);
  EXPECT_EQ(hdma_lines(), 0u);
  snes_sync_master_clock(snes_, kFrame + 1024);
  EXPECT_EQ(hdma_lines(), 1u);
  snes_sync_master_clock(snes_, kFrame + kLine + 1023);
  EXPECT_EQ(hdma_lines(), 1u);
  snes_sync_master_clock(snes_, kFrame + kLine + 1024);
  EXPECT_EQ(hdma_lines(), 2u);
}

TEST_F(BeamHdma, DisabledBeamHdmaDoesNothing) {
  snes_set_hdma_beam_enabled(snes_, false);
  EXPECT_EQ(snes_->hdmaBeamDisabled, 1);
  snes_sync_master_clock(snes_, 261 * kLine);
  snes_write(snes_, 0x00420C, 0x01);
  snes_sync_master_clock(snes_, 2 * kFrame);
  EXPECT_EQ(hdma_lines(), 0u);
  EXPECT_EQ(g_dma->hdmaPendingInit & 1, 1);  // never initialised by the beam
}

TEST_F(Beam, AudioCatchupBudget) {
  struct Case {
    double budget;
    uint64_t ran;
    double left;
  };
  const Case cases[] = {{12345.5, 10000, 0.0}, {10000.0, 10000, 0.0}, {2.75, 2, 0.75}, {0.5, 0, 0.5}, {0.0, 0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget);
    uint64_t calls0, cycles0, calls1, cycles1;
    snes_catchup_stats(&calls0, &cycles0);
    snes_->apuCatchupCycles = c.budget;
    EXPECT_DOUBLE_EQ(snes_catchupApu(snes_), c.left);
    EXPECT_DOUBLE_EQ(snes_->apuCatchupCycles, c.left);
    snes_catchup_stats(&calls1, &cycles1);
    EXPECT_EQ(calls1 - calls0, 1u);
    EXPECT_EQ(cycles1 - cycles0, c.ran);
  }
  snes_catchup_stats(nullptr, nullptr);
}

TEST_F(Beam, ResetSetsTimingStateAndKeepsClockAndCounters) {
  snes_sync_master_clock(snes_, 2 * kFrame + 100 * kLine + 5);
  snes_->hIrqEnabled = snes_->vIrqEnabled = snes_->nmiEnabled = 1;
  snes_->hTimer = 5;
  snes_->vTimer = 6;
  snes_->inNmi = snes_->inIrq = 1;
  snes_->apuCatchupCycles = 3.5;
  snes_->wramPortAddress = 0x1234;
  snes_->autoJoyEnabled = 1;
  snes_->autoJoyTimer = 9;
  snes_->joyStrobe = 1;
  snes_->joyReadCount[1] = 4;
  snes_->joyLatched[0] = 7;
  snes_->ppuLatch = 1;
  snes_->multiplyA = 0;
  snes_->padWord[0] = 0x0FF;
  snes_->hdmaBeamDisabled = 1;
  snes_->irqFireCount = 42;
  snes_->cpu->a = 0x1234;
  ram_[0x1FFFF] = 0x77;

  snes_reset(snes_, false);
  EXPECT_EQ(ram_[0x1FFFF], 0x77);  // a soft reset keeps work RAM
  EXPECT_EQ(snes_->hPos, 0);
  EXPECT_EQ(snes_->vPos, 0);
  EXPECT_EQ(snes_->inVblank, 0);
  EXPECT_EQ(snes_->hIrqEnabled + snes_->vIrqEnabled + snes_->nmiEnabled, 0);
  EXPECT_EQ(snes_->hTimer, 0x1FF);
  EXPECT_EQ(snes_->vTimer, 0x1FF);
  EXPECT_EQ(snes_->inNmi + snes_->inIrq, 0);
  EXPECT_EQ(snes_->apuCatchupCycles, 0.0);
  EXPECT_EQ(snes_->wramPortAddress, 0u);
  EXPECT_EQ(snes_->autoJoyEnabled + snes_->autoJoyTimer, 0);
  EXPECT_EQ(snes_->joyStrobe + snes_->joyReadCount[1] + snes_->joyLatched[0], 0);
  EXPECT_EQ(snes_->ppuLatch, 0);
  EXPECT_EQ(snes_->multiplyA, 0xFF);
  EXPECT_EQ(snes_->multiplyResult, 0xFE01);
  EXPECT_EQ(snes_->divideA, 0xFFFF);
  EXPECT_EQ(snes_->divideResult, 0x0101);
  EXPECT_EQ(snes_->masterClock, 2 * kFrame + 100 * kLine + 5);
  EXPECT_EQ(snes_->padWord[0], 0x0FF);
  EXPECT_EQ(snes_->hdmaBeamDisabled, 1);
  EXPECT_EQ(snes_->irqFireCount, 42u);
  EXPECT_EQ(snes_->cpu->a, 0);
  EXPECT_EQ(snes_->cpu->sp, 0x0100);
  snes_reset(snes_, true);
  EXPECT_EQ(ram_[0x1FFFF], 0);
}

TEST(RegisterHolder, ResetAndFlagPacking) {
  CpuRegs* cpu = cpu_init();
  ASSERT_NE(cpu, nullptr);
  cpu_reset(cpu);
  EXPECT_EQ(cpu->sp, 0x0100);
  EXPECT_EQ(cpu_getFlags(cpu), 0x34);  // I, X, M
  EXPECT_EQ(cpu->e, 1);

  // In emulation mode unpacking forces 8-bit widths, page-1 stack and clears the index highs.
  cpu->x = 0x1234;
  cpu->y = 0xABCD;
  cpu->sp = 0x1FF0;
  cpu_setFlags(cpu, 0xC3);
  EXPECT_EQ(cpu_getFlags(cpu), 0xC3 | 0x30);
  EXPECT_EQ(cpu->sp, 0x01F0);
  EXPECT_EQ(cpu->x, 0x34);
  EXPECT_EQ(cpu->y, 0xCD);

  // Native mode with 16-bit index keeps everything.
  cpu->e = 0;
  cpu->x = 0x1234;
  cpu->sp = 0x1FF0;
  cpu_setFlags(cpu, 0x0C);
  EXPECT_EQ(cpu_getFlags(cpu), 0x0C);
  EXPECT_EQ(cpu->x, 0x1234);
  EXPECT_EQ(cpu->sp, 0x1FF0);
  cpu_setFlags(cpu, 0x10);
  EXPECT_EQ(cpu->x, 0x34);
  cpu_free(cpu);
}

}  // namespace
