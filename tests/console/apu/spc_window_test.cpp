// The SPC700's batched window (apu_run) keeps what it may hold between instructions up to date:
// the boot ROM's mapping, switched by the program itself in the middle of a window; the
// registers, changed at rest between runs; and a processor that stops in the middle of a window.
// The reference is the same unit ticked by apu_cycle, and the programs also check what they read
// against the memory map itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "apu_compare.h"

namespace {

using Bytes = std::vector<uint8_t>;

Apu* make_unit(const Bytes& program) {
  Apu* apu = apu_init();
  if (!apu) return nullptr;
  apu_reset(apu);
  std::memcpy(apu->ram + 0x0200, program.data(), program.size());
  // RAM under the boot ROM: a pattern unlike the ROM, and at $FFC0 a routine MOV A,#$5A; RET.
  for (int i = 0; i < 64; ++i) apu->ram[0xFFC0 + i] = static_cast<uint8_t>(0xA0 ^ i);
  apu->ram[0xFFC0] = 0xE8;
  apu->ram[0xFFC1] = 0x5A;
  apu->ram[0xFFC2] = 0x6F;
  apu->spc->PC = 0x0200;
  apu->spc->SP = 0xEF;
  return apu;
}

// Each pass: boot ROM in, one byte of $FFC0+X into $0400+X; boot ROM out, one byte into
// $0500+X; a call into the RAM under the ROM (only reachable while it is out) whose A lands in
// $0600+X; INC X. The writes to $F1 and the reads after them come in one instruction stream,
// so a window that kept the old mapping reads the wrong byte.
Bytes mapping_program() {
  return {
      0xCD, 0x00,              // MOV X,#0
      0x8F, 0x80, 0xF1,        // $0202: MOV $F1,#$80   boot ROM in
      0x7D, 0x28, 0x3F, 0x5D,  // MOV A,X; AND A,#$3F; MOV X,A
      0xF5, 0xC0, 0xFF,        // MOV A,!$FFC0+X
      0xD5, 0x00, 0x04,        // MOV !$0400+X,A
      0x8F, 0x00, 0xF1,        // MOV $F1,#$00   boot ROM out
      0xF5, 0xC0, 0xFF,        // MOV A,!$FFC0+X
      0xD5, 0x00, 0x05,        // MOV !$0500+X,A
      0xE8, 0x00,              // MOV A,#0
      0x3F, 0xC0, 0xFF,        // CALL !$FFC0   (RAM: MOV A,#$5A; RET)
      0xD5, 0x00, 0x06,        // MOV !$0600+X,A
      0x3D,                    // INC X
      0x2F, 0xDF,              // BRA $0202
  };
}

// Runs both units the same number of ticks in the given chunks and compares them after each.
void run_both(Apu* ref, Apu* fast, const std::vector<uint64_t>& chunks) {
  for (size_t c = 0; c < chunks.size(); ++c) {
    for (uint64_t i = 0; i < chunks[c]; ++i) apu_cycle(ref);
    apu_run(fast, chunks[c]);
    ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, fast)) << "chunk " << c << " of " << chunks[c] << " ticks";
    dsp_advance(ref->dsp, dsp_available(ref->dsp));
    dsp_advance(fast->dsp, dsp_available(fast->dsp));
  }
}

TEST(SpcWindow, BootRomSwitchedInsideOneRunIsSeenAtOnce) {
  const Bytes program = mapping_program();
  // Short chunks end windows at every point of the loop; long ones hold many passes each.
  const std::vector<std::vector<uint64_t>> plans = {
      {3, 7, 11, 1, 2, 5, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71},
      {5000, 7777, 1},
      {40000},
  };
  for (size_t p = 0; p < plans.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "plan " << p);
    Apu* ref = make_unit(program);
    Apu* fast = make_unit(program);
    ASSERT_TRUE(ref && fast);
    run_both(ref, fast, plans[p]);
    if (p == 2) {
      // 40,000 ticks cover every X: the tables hold the ROM, the RAM under it and the routine's A.
      for (int x = 0; x < 64; ++x) {
        EXPECT_EQ(fast->ram[0x0400 + x], bootRom[x]) << "x " << x;
        EXPECT_EQ(fast->ram[0x0500 + x], x < 3 ? fast->ram[0xFFC0 + x] : static_cast<uint8_t>(0xA0 ^ x)) << "x " << x;
        EXPECT_EQ(fast->ram[0x0600 + x], 0x5A) << "x " << x;
      }
    }
    apu_free(ref);
    apu_free(fast);
  }
}

// Registers poked between runs (a debugger, a loaded state, the transfer helpers) are what the
// next run starts from; nothing of the previous window's copy survives it.
TEST(SpcWindow, RegistersChangedBetweenRunsAreUsedAsTheyStand) {
  const Bytes program = {
      0xBC,              // $0200: INC A
      0xD5, 0x00, 0x04,  // MOV !$0400+X,A
      0x3D,              // INC X
      0xFC,              // INC Y
      0x60,              // CLRC
      0x88, 0x01,        // ADC A,#1
      0x2F, 0xF5,        // BRA $0200
  };
  Apu* ref = make_unit(program);
  Apu* fast = make_unit(program);
  ASSERT_TRUE(ref && fast);
  for (int round = 0; round < 24; ++round) {
    const uint64_t n = 200 + 31 * round;
    ASSERT_NO_FATAL_FAILURE(run_both(ref, fast, {n}));
    for (Apu* u : {ref, fast}) {
      Spc* s = u->spc;
      switch (round % 4) {
        case 0: s->A = static_cast<uint8_t>(0x10 * round); break;
        case 1: s->X = static_cast<uint8_t>(0x80 + round); break;
        case 2: spc_setPsw(s, static_cast<uint8_t>(0xFF - round)); break;  // P: direct page $0100
        default: s->PC = 0x0200; s->Y = 0; break;
      }
    }
  }
  apu_free(ref);
  apu_free(fast);
}

// SLEEP in the middle of a long run: the window ends on it with the processor's state written
// back (PC past it, registers, stopped), and the rest of the run only moves time and frames.
TEST(SpcWindow, StopInsideALongRunEndsTheWindowWithItsState) {
  const Bytes program = {
      0xE8, 0x00,        // MOV A,#0
      0x8D, 0x40,        // MOV Y,#$40
      0xBC,              // $0204: INC A
      0xFE, 0xFD,        // DBNZ Y,$0204
      0x5D,              // MOV X,A
      0xEF,              // SLEEP
      0xE8, 0x77,        // MOV A,#$77 (never runs)
  };
  for (uint64_t first : {uint64_t(1), uint64_t(333), uint64_t(2000)}) {
    SCOPED_TRACE(testing::Message() << "first run " << first);
    Apu* ref = make_unit(program);
    Apu* fast = make_unit(program);
    ASSERT_TRUE(ref && fast);
    ASSERT_NO_FATAL_FAILURE(run_both(ref, fast, {first, 5000, 64}));
    EXPECT_EQ(fast->spc->stopped, 1);
    EXPECT_EQ(fast->spc->PC, 0x0209);
    EXPECT_EQ(fast->spc->A, 0x40);
    EXPECT_EQ(fast->spc->X, 0x40);
    apu_free(ref);
    apu_free(fast);
  }
}

}  // namespace
