// The audio unit: boot and the boot ROM's upload protocol, an uploaded program with a timer, the
// time-stamped port queue, the timers and registers, and the save pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "host/base/saveload_stream.h"

namespace {

class ApuUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    apu = apu_init();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
  }
  void TearDown() override { apu_free(apu); }

  void ticks(uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) apu_cycle(apu);
  }
  // Ticks until output port 0 reads v.
  bool wait_out0(uint8_t v) {
    for (int i = 0; i < 100000; ++i) {
      if (apu->outPorts[0] == v) return true;
      apu_cycle(apu);
    }
    return false;
  }
  void port(uint8_t p, uint8_t v) { apu_writePortNow(apu, p, v); }

  // The CPU's side of the boot ROM's byte-by-byte transfer, then the jump to entry.
  void upload(uint16_t dest, const std::vector<uint8_t>& bytes, uint16_t entry) {
    ASSERT_TRUE(apu_waitForTransferReady(apu, 0, 0, 100000));
    port(2, dest & 0xFF);
    port(3, dest >> 8);
    port(1, 1);
    port(0, 0xCC);
    ASSERT_TRUE(wait_out0(0xCC));
    for (size_t i = 0; i < bytes.size(); ++i) {
      port(1, bytes[i]);
      port(0, static_cast<uint8_t>(i));
      ASSERT_TRUE(wait_out0(static_cast<uint8_t>(i))) << "byte " << i;
    }
    const uint8_t end = static_cast<uint8_t>(bytes.size() + 1);
    port(2, entry & 0xFF);
    port(3, entry >> 8);
    port(1, 0);
    port(0, end);
    ASSERT_TRUE(wait_out0(end));
  }

  Apu* apu = nullptr;
};

TEST_F(ApuUnit, BootRomSignalsReady) {
  EXPECT_EQ(apu->spc->PC, 0xFFC0);
  EXPECT_EQ(apu->opcodeCountdown, 7);
  ticks(5000);
  EXPECT_EQ(apu->outPorts[0], 0xAA);
  EXPECT_EQ(apu->outPorts[1], 0xBB);
  EXPECT_EQ(apu->spc->SP, 0xEF);
}

// Echoes input port 2 on output port 2 and adds timer 0's counter (target 4) into $10 and
// output port 3, forever.
const std::vector<uint8_t> kEchoTimerProgram = {
    0x8F, 0x04, 0xFA,  // 0200 MOV $FA,#4
    0x8F, 0x01, 0xF1,  // 0203 MOV $F1,#1      timer 0 on, boot ROM off
    0xE4, 0xF6,        // 0206 MOV A,$F6
    0xC4, 0xF6,        // 0208 MOV $F6,A
    0xE4, 0xFD,        // 020A MOV A,$FD
    0x60,              // 020C CLRC
    0x84, 0x10,        // 020D ADC A,$10
    0xC4, 0x10,        // 020F MOV $10,A
    0xC4, 0xF7,        // 0211 MOV $F7,A
    0x2F, 0xF1,        // 0213 BRA $0206
};

TEST_F(ApuUnit, UploadedProgramEchoesAPortAndCountsATimer) {
  upload(0x0200, kEchoTimerProgram, 0x0200);
  for (size_t i = 0; i < kEchoTimerProgram.size(); ++i) ASSERT_EQ(apu->ram[0x0200 + i], kEchoTimerProgram[i]);

  // Find the tick on which the timer is switched on.
  uint64_t enabled_at = 0;
  for (int i = 0; i < 1000 && !enabled_at; ++i) {
    if (apu->opcodeCountdown == 0 && apu->spc->PC == 0x0203) enabled_at = apu->cycles;
    apu_cycle(apu);
  }
  ASSERT_NE(enabled_at, 0u);
  EXPECT_EQ(apu->romMapped, 0);

  port(2, 0x5C);
  ticks(100000);
  // Stop at the loop head, where $10 and output port 3 agree.
  while (!(apu->opcodeCountdown == 0 && apu->spc->PC == 0x0206)) apu_cycle(apu);
  EXPECT_EQ(apu->outPorts[2], 0x5C);
  EXPECT_EQ(apu->outPorts[3], apu->ram[0x10]);

  // Stage one steps on every tick whose cycle is a multiple of 128; every 4th step counts.
  uint64_t steps = 0;
  for (uint64_t c = enabled_at; c < apu->cycles; ++c) steps += (c % 128 == 0);
  const uint8_t counted = static_cast<uint8_t>(apu->ram[0x10] + apu->timer[0].counter);
  EXPECT_EQ(counted, static_cast<uint8_t>(steps / 4));
  EXPECT_GT(steps / 4, 100u);
}

TEST_F(ApuUnit, DirectUploadFinishJumpsToTheEntry) {
  const uint8_t program[] = {0x8F, 0x77, 0xF7, 0xEF};  // MOV $F7,#$77 ; SLEEP
  for (size_t i = 0; i < sizeof program; ++i) apu->ram[0x0300 + i] = program[i];
  ASSERT_EQ(apu_waitForTransferReady(apu, 1, 0, 100000), 1);
  EXPECT_EQ(apu_finishHleTransfer(apu, 0x0300, 100000), 1);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(apu->inPorts[p], 0);
  ticks(200);
  EXPECT_EQ(apu->outPorts[3], 0x77);
  EXPECT_EQ(apu->spc->stopped, 1);
  EXPECT_EQ(apu->spc->PC, 0x0304);
  // A unit that never answers runs out of ticks.
  apu->outPorts[0] = 0;
  EXPECT_EQ(apu_finishHleTransfer(apu, 0x0300, 50), 0);
  EXPECT_EQ(apu_waitForTransferReady(apu, 0, 0, 50), 0);
}

// A voice keyed on after a reset, with GAIN written and ADSR1 left alone or written $00: the
// reset's envelope settings must read as zero registers (GAIN mode), so the direct GAIN holds.
TEST_F(ApuUnit, GainVoiceSoundsAfterResetWithOrWithoutAnAdsr1Write) {
  for (const bool adsr1_written : {false, true}) {
    SCOPED_TRACE(adsr1_written ? "ADSR1 written $00" : "ADSR1 never written");
    apu_reset(apu);
    // Source 0 at $0300: one looping block. Directory page $02.
    const uint8_t block[9] = {0xB3, 0x02, 0x46, 0x75, 0x31, 0xFD, 0xB9, 0x8A, 0xCE};
    std::memcpy(&apu->ram[0x0300], block, sizeof block);
    const uint8_t entry[4] = {0x00, 0x03, 0x00, 0x03};
    std::memcpy(&apu->ram[0x0200], entry, sizeof entry);

    std::vector<uint8_t> program;
    auto dsp = [&](uint8_t reg, uint8_t value) {
      program.insert(program.end(), {0x8F, reg, 0xF2, 0x8F, value, 0xF3});  // MOV $F2,#reg ; MOV $F3,#value
    };
    dsp(0x6C, 0x20);  // FLG: soft reset and mute off
    dsp(0x5D, 0x02);  // DIR
    dsp(0x04, 0x00);  // V0SRCN
    dsp(0x02, 0x00);  // V0PITCH $1000
    dsp(0x03, 0x10);
    dsp(0x00, 0x7F);  // V0VOLL, V0VOLR
    dsp(0x01, 0x7F);
    if (adsr1_written) dsp(0x05, 0x00);
    dsp(0x07, 0x7F);  // V0GAIN: direct, $7F
    dsp(0x4C, 0x01);  // KON voice 0
    // Then V0ENVX to output port 3, forever.
    program.insert(program.end(), {0x8F, 0x08, 0xF2, 0xE4, 0xF3, 0xC4, 0xF7, 0x2F, 0xFA});
    std::memcpy(&apu->ram[0x0400], program.data(), program.size());

    ASSERT_EQ(apu_waitForTransferReady(apu, 1, 0, 100000), 1);
    ASSERT_EQ(apu_finishHleTransfer(apu, 0x0400, 100000), 1);
    ticks(2048 + 512);  // about 2 ms after the key-on
    EXPECT_EQ(apu->outPorts[3], 0x7F);
    EXPECT_EQ(dsp_read(apu->dsp, 0x08), 0x7F);
  }
}

// --- Port queue ---------------------------------------------------------------------------------

TEST_F(ApuUnit, EqualStampsApplyOnTheSameTick) {
  apu->spc->stopped = 1;
  ticks(10);
  ASSERT_EQ(apu_schedulePortWrite(apu, 0, 0x11, 500), 1);
  ASSERT_EQ(apu_schedulePortWrite(apu, 1, 0x22, 600), 1);
  ASSERT_EQ(apu_schedulePortWrite(apu, 2, 0x33, 600), 1);
  EXPECT_EQ(apu->portQueue[1].due, apu->portQueue[2].due);
  EXPECT_EQ(apu->portQueue[1].due, 110u);
  ticks(100);  // up to, not including, cycle 110
  EXPECT_EQ(apu->inPorts[0], 0x11);
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_EQ(apu->inPorts[2], 0);
  apu_cycle(apu);
  EXPECT_EQ(apu->inPorts[1], 0x22);
  EXPECT_EQ(apu->inPorts[2], 0x33);
  EXPECT_EQ(apu_portQueueDepth(apu), 0);
}

TEST_F(ApuUnit, EarlierStampRebasesAndIsNeverDueBeforeThePreviousWrite) {
  apu->spc->stopped = 1;
  ASSERT_EQ(apu_schedulePortWrite(apu, 0, 1, 1000), 1);  // base (1000, 0)
  ASSERT_EQ(apu_schedulePortWrite(apu, 0, 2, 1500), 1);  // due 500
  ASSERT_EQ(apu_schedulePortWrite(apu, 1, 3, 900), 1);   // went backwards
  EXPECT_EQ(apu->baseGuestStamp, 900u);
  EXPECT_EQ(apu->baseApuCycle, 0u);
  EXPECT_EQ(apu->portQueue[1].due, 500u);
  EXPECT_EQ(apu->portQueue[2].due, 500u);  // not 0: due cycles never decrease

  // The APU past a new write's mapped time: the base moves to now.
  ticks(700);
  ASSERT_EQ(apu_schedulePortWrite(apu, 2, 4, 950), 1);  // maps to 50, but the APU is at 700
  EXPECT_EQ(apu->baseGuestStamp, 950u);
  EXPECT_EQ(apu->baseApuCycle, 700u);
  EXPECT_EQ(apu->portQueue[3].due, 700u);
}

TEST_F(ApuUnit, StampBeforeTheBaseRunsNothing) {
  apu->spc->stopped = 1;
  EXPECT_EQ(apu_runToGuestCycle(apu, 5000, 100), 1);  // no base yet
  EXPECT_EQ(apu->cycles, 0u);
  ASSERT_EQ(apu_schedulePortWrite(apu, 0, 1, 1000), 1);
  EXPECT_EQ(apu_runToGuestCycle(apu, 999, 100), 1);
  EXPECT_EQ(apu->cycles, 0u);
  EXPECT_EQ(apu_runToGuestCycle(apu, 1300, 100), 0);  // the limit comes first
  EXPECT_EQ(apu->cycles, 100u);
  EXPECT_EQ(apu_runToGuestCycle(apu, 1300, 1000), 1);
  EXPECT_EQ(apu->cycles, 300u);
}

TEST_F(ApuUnit, FullQueueRefusesAndClearKeepsTheCycle) {
  apu->spc->stopped = 1;
  for (uint32_t i = 0; i < kApuPortQueueSize; ++i) ASSERT_EQ(apu_schedulePortWrite(apu, 0, 1, 100 + i), 1);
  EXPECT_EQ(apu_schedulePortWrite(apu, 0, 1, 5000), 0);
  EXPECT_EQ(apu_portQueueDepth(apu), 1024);
  EXPECT_EQ(apu_runUntilPortQueueEmpty(apu, 10), 0);
  EXPECT_EQ(apu_runUntilPortQueueEmpty(apu, 5000), 1);
  const uint64_t cycles = apu->cycles;
  apu_clearPortQueue(apu);
  EXPECT_EQ(apu->baseValid, 0);
  EXPECT_EQ(apu->cycles, cycles);
}

// --- Timers and registers -----------------------------------------------------------------------

TEST_F(ApuUnit, TimerCounterReadClears) {
  apu->timer[0].counter = 9;
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 9);
  EXPECT_EQ(apu_cpuRead(apu, 0xFD), 0);
}

TEST_F(ApuUnit, TargetZeroCountsEvery256Steps) {
  struct {
    int timer;
    uint64_t ticks;
    uint8_t counter;
  } cases[] = {
      {0, 32640, 0}, {0, 32641, 1}, {0, 3 * 32768, 3},  // 128-tick steps
      {1, 32768, 1},                                     //
      {2, 4080, 0},  {2, 4081, 1},  {2, 4 * 4096, 4},   // 16-tick steps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "timer " << c.timer << " after " << c.ticks);
    apu_reset(apu);
    apu->spc->stopped = 1;
    DorvakCoreApuWrite(apu, static_cast<uint16_t>(0xFA + c.timer), 0);
    DorvakCoreApuWrite(apu, 0xF1, static_cast<uint8_t>(0x80 | (1 << c.timer)));
    ticks(c.ticks);
    EXPECT_EQ(apu->timer[c.timer].counter, c.counter);
  }
}

TEST_F(ApuUnit, ControlLeavesAnEnabledTimerAlone) {
  DorvakCoreApuWrite(apu, 0xF1, 0x81);
  apu->timer[0].divider = 3;
  apu->timer[0].counter = 2;
  DorvakCoreApuWrite(apu, 0xF1, 0x81);
  EXPECT_EQ(apu->timer[0].divider, 3);
  EXPECT_EQ(apu->timer[0].counter, 2);
  DorvakCoreApuWrite(apu, 0xF1, 0x80);  // off, then on again: cleared
  DorvakCoreApuWrite(apu, 0xF1, 0x81);
  EXPECT_EQ(apu->timer[0].divider, 0);
  EXPECT_EQ(apu->timer[0].counter, 0);
}

TEST_F(ApuUnit, ControlClearsInputPortPairs) {
  for (int p = 0; p < 4; ++p) apu->inPorts[p] = static_cast<uint8_t>(0x10 + p);
  DorvakCoreApuWrite(apu, 0xF1, 0x90);
  EXPECT_EQ(apu->inPorts[0], 0);
  EXPECT_EQ(apu->inPorts[1], 0);
  EXPECT_EQ(apu->inPorts[2], 0x12);
  DorvakCoreApuWrite(apu, 0xF1, 0xA0);
  EXPECT_EQ(apu->inPorts[3], 0);
}

TEST_F(ApuUnit, BootRomMappingFollowsControlBit7) {
  DorvakCoreApuWrite(apu, 0xFFC0, 0x42);  // lands in the RAM under the ROM
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0xCD);
  EXPECT_EQ(apu->ram[0xFFC0], 0x42);
  DorvakCoreApuWrite(apu, 0xF1, 0x00);
  EXPECT_EQ(apu->romMapped, 0);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFC0), 0x42);
  EXPECT_EQ(apu_cpuRead(apu, 0xFFBF), apu->ram[0xFFBF]);
}

TEST_F(ApuUnit, DspAddressAbove7FWritesOnlyAudioRam) {
  uint8_t before[128];
  for (int r = 0; r < 128; ++r) before[r] = dsp_read(apu->dsp, static_cast<uint8_t>(r));
  DorvakCoreApuWrite(apu, 0xF2, 0x85);
  DorvakCoreApuWrite(apu, 0xF3, 0x12);
  for (int r = 0; r < 128; ++r) EXPECT_EQ(dsp_read(apu->dsp, static_cast<uint8_t>(r)), before[r]) << r;
  EXPECT_EQ(apu->ram[0xF3], 0x12);
  // Reads mirror the low 128 registers.
  DorvakCoreApuWrite(apu, 0xF2, 0x05);
  DorvakCoreApuWrite(apu, 0xF3, 0x77);
  EXPECT_EQ(dsp_read(apu->dsp, 0x05), 0x77);
  DorvakCoreApuWrite(apu, 0xF2, 0x85);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x77);
  EXPECT_EQ(apu_cpuRead(apu, 0xF2), 0x85);
  // ENDX reads $FF after reset and clears on any write.
  DorvakCoreApuWrite(apu, 0xF2, 0x7C);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0xFF);
  DorvakCoreApuWrite(apu, 0xF3, 0x55);
  EXPECT_EQ(apu_cpuRead(apu, 0xF3), 0x00);
}

TEST_F(ApuUnit, RegisterReadsAndWrites) {
  struct {
    uint16_t adr;
    uint8_t written, read;
  } cases[] = {
      {0xF0, 0x0A, 0x00}, {0xF8, 0x5A, 0x5A}, {0xF9, 0xA5, 0xA5}, {0xFA, 0x33, 0x00},
      {0xFB, 0x34, 0x00}, {0xFC, 0x35, 0x00}, {0x1234, 0x66, 0x66},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adr);
    DorvakCoreApuWrite(apu, c.adr, c.written);
    EXPECT_EQ(apu_cpuRead(apu, c.adr), c.read);
    EXPECT_EQ(apu->ram[c.adr], c.written);
  }
  EXPECT_EQ(apu->timer[2].target, 0x35);
  DorvakCoreApuWrite(apu, 0xF6, 0x9C);  // output port, not readable by the SPC700
  EXPECT_EQ(apu->outPorts[2], 0x9C);
  apu->inPorts[2] = 0x21;
  EXPECT_EQ(apu_cpuRead(apu, 0xF6), 0x21);
}

// --- Save pieces ---------------------------------------------------------------------------------

std::vector<uint8_t> save(Apu* apu) {
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  apu_saveload(apu, &count.base);
  std::vector<uint8_t> buf(count.pos);
  SaveLoadMemStream s;
  saveload_mem_init(&s, buf.data(), buf.size(), true);
  apu_saveload(apu, &s.base);
  EXPECT_FALSE(s.error);
  return buf;
}

TEST_F(ApuUnit, SavePiecesSitAtTheirOffsetsAndRoundTrip) {
  upload(0x0200, kEchoTimerProgram, 0x0200);
  ticks(12345);
  apu->dspAdr = 0x4C;
  apu->extraRegs[0] = 0xE1;
  apu->extraRegs[1] = 0xE2;
  apu->spc->A = 0xA1;
  apu->spc->X = 0xA2;
  apu->spc->Y = 0xA3;
  apu->spc->N = 1;
  apu->spc->B = 1;
  const std::vector<uint8_t> buf = save(apu);
  ASSERT_EQ(buf.size(), 65576u + 33664u + 15u);

  EXPECT_EQ(std::memcmp(buf.data(), apu->ram, 0x10000), 0);
  EXPECT_EQ(buf[65536], apu->romMapped);
  EXPECT_EQ(buf[65537], 0x4C);
  EXPECT_EQ(buf[65538] | buf[65539], 0);
  uint32_t ticks_saved;
  std::memcpy(&ticks_saved, &buf[65540], 4);
  EXPECT_EQ(ticks_saved, apu->ticks);
  EXPECT_EQ(std::memcmp(&buf[65544], apu->inPorts, 4), 0);
  EXPECT_EQ(buf[65548], 0xE1);
  EXPECT_EQ(buf[65549], 0xE2);
  EXPECT_EQ(std::memcmp(&buf[65550], apu->outPorts, 4), 0);
  for (int t = 0; t < 3; ++t) {
    const uint8_t* p = &buf[65554 + 5 * t];
    EXPECT_EQ(p[0], apu->timer[t].countdown);
    EXPECT_EQ(p[1], apu->timer[t].divider);
    EXPECT_EQ(p[2], apu->timer[t].target);
    EXPECT_EQ(p[3], apu->timer[t].counter);
    EXPECT_EQ(p[4], apu->timer[t].enabled);
  }
  EXPECT_EQ(buf[65569], apu->opcodeCountdown);
  // The S-DSP's own piece follows.
  std::vector<uint8_t> dsp_piece(kApuSaveDspSize);
  SaveLoadMemStream ds;
  saveload_mem_init(&ds, dsp_piece.data(), dsp_piece.size(), true);
  dsp_saveload(apu->dsp, &ds.base);
  EXPECT_EQ(ds.pos, kApuSaveDspSize);
  EXPECT_EQ(std::memcmp(&buf[65576], dsp_piece.data(), dsp_piece.size()), 0);
  const uint8_t* spc = &buf[65576 + 33664];
  const uint8_t want_spc[15] = {0xA1, 0xA2, 0xA3, apu->spc->SP, static_cast<uint8_t>(apu->spc->PC),
                                static_cast<uint8_t>(apu->spc->PC >> 8), apu->spc->C, apu->spc->Z, apu->spc->V, 1,
                                apu->spc->I, apu->spc->H, apu->spc->P, 1, 0};
  EXPECT_EQ(std::memcmp(spc, want_spc, 15), 0);

  // Load into a fresh unit and save again: the same bytes, and the same behaviour from there.
  Apu* other = apu_init();
  apu_reset(other);
  SaveLoadMemStream in;
  saveload_mem_init(&in, const_cast<uint8_t*>(buf.data()), buf.size(), false);
  apu_saveload(other, &in.base);
  EXPECT_FALSE(in.error);
  EXPECT_EQ(save(other), buf);
  for (int i = 0; i < 5000; ++i) {
    apu_cycle(apu);
    apu_cycle(other);
  }
  EXPECT_EQ(std::memcmp(apu->ram, other->ram, sizeof apu->ram), 0);
  EXPECT_EQ(apu->spc->PC, other->spc->PC);
  apu_free(other);
}

// SLEEP's stop travels with the state both ways: a loaded stopped processor stays where it slept,
// and a loaded running one runs again.
TEST_F(ApuUnit, StoppedProcessorLoadsStoppedAndARunningOneRuns) {
  const uint8_t program[] = {0x8F, 0x77, 0xF7, 0xEF};  // MOV $F7,#$77 ; SLEEP
  std::memcpy(&apu->ram[0x0300], program, sizeof program);
  const std::vector<uint8_t> running = save(apu);  // fresh from reset, in the boot ROM
  ASSERT_EQ(apu_waitForTransferReady(apu, 1, 0, 100000), 1);
  ASSERT_EQ(apu_finishHleTransfer(apu, 0x0300, 100000), 1);
  ticks(200);
  ASSERT_EQ(apu->spc->stopped, 1);
  const std::vector<uint8_t> stopped = save(apu);

  Apu* other = apu_init();
  apu_reset(other);
  auto load = [&](const std::vector<uint8_t>& buf) {
    SaveLoadMemStream in;
    saveload_mem_init(&in, const_cast<uint8_t*>(buf.data()), buf.size(), false);
    apu_saveload(other, &in.base);
    ASSERT_FALSE(in.error);
  };
  load(stopped);
  EXPECT_EQ(other->spc->stopped, 1);
  const uint16_t pc = other->spc->PC;
  for (int i = 0; i < 1000; ++i) apu_cycle(other);
  EXPECT_EQ(other->spc->PC, pc);

  load(running);
  EXPECT_EQ(other->spc->stopped, 0);
  for (int i = 0; i < 5000; ++i) apu_cycle(other);
  EXPECT_EQ(other->outPorts[0], 0xAA);  // the boot ROM's ready signal, written again
  EXPECT_NE(other->spc->PC, pc);
  apu_free(other);
}

TEST_F(ApuUnit, PortScheduleRoundTripsAndSetsTheApuCycle) {
  apu->spc->stopped = 1;
  ticks(40);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(apu_schedulePortWrite(apu, i & 3, static_cast<uint8_t>(0x70 + i), 1000 + 10 * i), 1);
  ticks(15);  // two of them applied
  std::vector<uint8_t> snap(kApuPortSchedSize, 0xEE);
  apu_port_sched_save(apu, snap.data());
  uint32_t rd, wr;
  std::memcpy(&rd, &snap[16384], 4);
  std::memcpy(&wr, &snap[16388], 4);
  EXPECT_EQ(rd, apu->queueRead);
  EXPECT_EQ(wr, 5u);
  EXPECT_EQ(snap[16 * 4 + 8], 0);   // port of entry 4
  EXPECT_EQ(snap[16 * 4 + 9], 0x74);
  EXPECT_EQ(snap[16432], 1);

  Apu* other = apu_init();
  apu_reset(other);
  apu_port_sched_restore(other, snap.data());
  EXPECT_EQ(other->cycles, apu->cycles);
  std::vector<uint8_t> again(kApuPortSchedSize);
  apu_port_sched_save(other, again.data());
  EXPECT_EQ(again, snap);
  // Null record or buffer: nothing happens.
  apu_port_sched_save(nullptr, again.data());
  apu_port_sched_restore(other, nullptr);
  apu_port_sched_restore(nullptr, snap.data());
  EXPECT_EQ(again, snap);
  apu_free(other);
}

TEST_F(ApuUnit, RestoredScheduleWithAnImpossibleDepthIsEmptied) {
  std::vector<uint8_t> snap(kApuPortSchedSize);
  apu_port_sched_save(apu, snap.data());
  const uint32_t rd = 7, wr = 0x80000000u;  // a damaged count from a snapshot file
  std::memcpy(&snap[16384], &rd, 4);
  std::memcpy(&snap[16388], &wr, 4);
  apu_port_sched_restore(apu, snap.data());
  EXPECT_EQ(apu_portQueueDepth(apu), 0);
  EXPECT_EQ(apu->queueWrite, wr);
  // A full queue of 1,024 is still a valid schedule.
  const uint32_t full = rd + 1024;
  std::memcpy(&snap[16388], &full, 4);
  apu_port_sched_restore(apu, snap.data());
  EXPECT_EQ(apu_portQueueDepth(apu), 1024);
}

}  // namespace
