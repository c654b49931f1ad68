// What a batched run (apu_run) keeps exact although it steps the timers lazily and runs the S-DSP
// frames from inside the SPC700's instruction loop: timer counters read at odd cycle counts,
// timers switched and re-targeted between reads, ENVX/OUTX/ENDX read right before and after a
// frame, the trace's port-read count, and a save taken between two runs. The reference is always
// the same unit ticked by apu_cycle.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "apu_compare.h"
#include "host/base/saveload_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Asm {
  Bytes p;
  void b(std::initializer_list<uint8_t> bytes) { p.insert(p.end(), bytes); }
  uint16_t here() const { return static_cast<uint16_t>(0x0200 + p.size()); }
  void dsp(uint8_t reg, uint8_t val) { b({0x8F, reg, 0xF2, 0x8F, val, 0xF3}); }
};

// Reads the three timer counters into tables at $0400/$0500/$0600 (indexed by X), then waits a
// varying number of cycles (a DBNZ loop of 1-8 turns plus 0-3 NOPs, so reads land on every
// phase of the timers' periods). Every 8 passes timer 1 is switched off and on and timers 0 and
// 2 get new targets; every 32 passes timer 0's counter is cleared by a store to $FD.
Bytes timer_program() {
  Asm a;
  a.b({0x8F, 0x05, 0xFA, 0x8F, 0x00, 0xFB, 0x8F, 0x03, 0xFC});  // targets 5, 256, 3
  a.b({0x8F, 0x07, 0xF1});                                      // timers on, boot ROM off
  a.b({0xCD, 0x00});                                            // MOV X,#0
  const uint16_t loop = a.here();
  a.b({0xE4, 0xFD, 0xD5, 0x00, 0x04});  // MOV A,$FD; MOV !$0400+X,A
  a.b({0xE4, 0xFE, 0xD5, 0x00, 0x05});  // MOV A,$FE; MOV !$0500+X,A
  a.b({0xE4, 0xFF, 0xD5, 0x00, 0x06});  // MOV A,$FF; MOV !$0600+X,A
  a.b({0x3D});                          // INC X
  a.b({0x7D, 0x28, 0x07, 0xFD, 0xFC});  // MOV A,X; AND A,#7; MOV Y,A; INC Y
  a.b({0xFE, 0xFE});                    // DBNZ Y,$ (to itself)
  a.b({0x7D, 0x28, 0x03, 0x68, 0x00});  // MOV A,X; AND A,#3; CMP A,#0
  a.b({0xF0, 0x01, 0x00});              // BEQ +1; NOP
  a.b({0x68, 0x01, 0xF0, 0x01, 0x00});  // CMP A,#1; BEQ +1; NOP
  a.b({0x68, 0x02, 0xF0, 0x01, 0x00});  // CMP A,#2; BEQ +1; NOP
  a.b({0x7D, 0x28, 0x07, 0xD0, 0x10});  // MOV A,X; AND A,#7; BNE past the next 16 bytes
  a.b({0x8F, 0x05, 0xF1, 0x00, 0x8F, 0x07, 0xF1});  // timer 1 off, NOP, on again
  a.b({0x7D, 0x9F, 0x28, 0x0F, 0xBC});              // A := (X >> 4) + 1
  a.b({0xC4, 0xFA, 0xC4, 0xFC});                    // MOV $FA,A; MOV $FC,A
  a.b({0x7D, 0x28, 0x1F, 0xD0, 0x02});              // MOV A,X; AND A,#31; BNE +2
  a.b({0xC4, 0xFD});                                // MOV $FD,A (read first: clears timer 0)
  const int back = loop - (a.here() + 2);
  a.b({0x2F, static_cast<uint8_t>(back)});  // BRA loop
  return a.p;
}

// Two voices: voice 0 holds, voice 1 is keyed on and released in turn (the other six stay
// unused); the program reads ENVX/OUTX of both and ENDX into a ring at $0700, and writes OUTX
// itself (a register the S-DSP overwrites on its next frame).
Bytes dsp_program() {
  Asm a;
  a.dsp(0x6C, 0x20);  // sound on, echo writes off
  a.dsp(0x0C, 0x7F), a.dsp(0x1C, 0x7F), a.dsp(0x5D, 0x04);
  for (uint8_t v = 0; v < 2; ++v) {
    const uint8_t r = static_cast<uint8_t>(v << 4);
    a.dsp(r | 0, 0x50), a.dsp(r | 1, 0x50), a.dsp(r | 2, 0x00), a.dsp(r | 3, static_cast<uint8_t>(0x04 + 8 * v));
    a.dsp(r | 4, 0x00), a.dsp(r | 5, static_cast<uint8_t>(v ? 0xFF : 0x8F)), a.dsp(r | 6, static_cast<uint8_t>(v ? 0x1F : 0xE0));
  }
  a.dsp(0x4C, 0x03);
  a.b({0xCD, 0x00});  // MOV X,#0
  const uint16_t loop = a.here();
  for (uint8_t reg : {uint8_t(0x08), uint8_t(0x09), uint8_t(0x18), uint8_t(0x19), uint8_t(0x7C)}) {
    a.b({0x8F, reg, 0xF2, 0xE4, 0xF3, 0xD5, 0x00, 0x07, 0x3D});  // MOV A,$F3; MOV !$0700+X,A; INC X
  }
  a.dsp(0x19, 0x55);                    // OUTX 1 := $55 until the next frame
  a.b({0xE4, 0xF3, 0xD5, 0x00, 0x07, 0x3D});
  // Voice 1 is keyed on (pitch $0C00) when X & $7F is 0 and released at pitch 0 when it is $3C,
  // so it is silent by release at a moving and at a standing pitch in turn.
  a.b({0x7D, 0x28, 0x7F, 0xD0, 0x12});  // MOV A,X; AND A,#$7F; BNE past 18 bytes
  a.dsp(0x5C, 0x00), a.dsp(0x13, 0x0C), a.dsp(0x4C, 0x02);
  a.b({0x7D, 0x28, 0x7F, 0x68, 0x3C, 0xD0, 0x0C});  // ...; CMP A,#$3C; BNE past 12 bytes
  a.dsp(0x5C, 0x02), a.dsp(0x13, 0x00);
  const int back = loop - (a.here() + 2);
  a.b({0x2F, static_cast<uint8_t>(back)});
  a.p.resize(0x0200, 0x00);
  a.b({0x10, 0x04, 0x10, 0x04});  // $0400: directory entry 0
  a.p.resize(0x0210, 0x00);
  a.b({0xB2, 0x17, 0x7F, 0x70, 0x08, 0x88, 0x9A, 0xF0, 0x31});
  a.b({0xC3, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F});
  return a.p;
}

Apu* make_unit(const Bytes& program, uint8_t phase) {
  Apu* apu = apu_init();
  if (!apu) return nullptr;
  apu_reset(apu);
  std::memcpy(apu->ram + 0x0200, program.data(), program.size());
  apu->spc->PC = 0x0200;
  // Timers out of phase with the S-DSP frames and with each other, as a loaded state can be.
  apu->timer[0].countdown = static_cast<uint8_t>(phase * 37 % 128);
  apu->timer[1].countdown = static_cast<uint8_t>(phase * 91 % 128);
  apu->timer[2].countdown = static_cast<uint8_t>(phase % 16);
  apu->ticks = phase * 7u;
  return apu;
}

uint64_t spc_port_reads() {
  uint64_t stats[kAudioTraceStatWords];
  audio_trace_get_stats(stats);
  return stats[22];
}

// Chunk sizes: every size from 1 to 70 in turn (odd sizes end runs mid-instruction, between a
// frame and the next, and on every timer phase), then a few long ones.
uint64_t chunk(int i) { return i < 210 ? 1 + i % 70 : 997 + 1709 * (i % 3); }

void run_both(Apu* ref, Apu* fast, int chunks) {
  for (int c = 0; c < chunks; ++c) {
    const uint64_t n = chunk(c);
    const uint64_t reads0 = spc_port_reads();
    for (uint64_t i = 0; i < n; ++i) apu_cycle(ref);
    const uint64_t reads1 = spc_port_reads();
    apu_run(fast, n);
    const uint64_t reads2 = spc_port_reads();
    ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, fast)) << "chunk " << c << " of " << n << " ticks";
    ASSERT_EQ(reads1 - reads0, reads2 - reads1) << "chunk " << c;
    dsp_advance(ref->dsp, dsp_available(ref->dsp));
    dsp_advance(fast->dsp, dsp_available(fast->dsp));
  }
}

// The program from each starting phase, tick by tick and batched side by side; `check` then
// looks at the tick-by-tick unit.
template <typename Check>
void compare_from_each_phase(const Bytes& program, uint8_t phases, Check check) {
  for (uint8_t phase = 0; phase < phases; ++phase) {
    SCOPED_TRACE(testing::Message() << "phase " << int(phase));
    Apu* ref = make_unit(program, phase);
    Apu* fast = make_unit(program, phase);
    ASSERT_TRUE(ref && fast);
    run_both(ref, fast, 240);
    check(ref);
    apu_free(ref);
    apu_free(fast);
  }
}

TEST(ApuBatchedRun, TimerCountersReadAtEveryPhaseMatchSingleTicks) {
  compare_from_each_phase(timer_program(), 6, [](const Apu* ref) {
    // The program really read moving counters: the tables are not all zero.
    int nonzero = 0;
    for (int i = 0; i < 0x300; ++i) nonzero += ref->ram[0x0400 + i] != 0;
    EXPECT_GT(nonzero, 20);
  });
}

TEST(ApuBatchedRun, SDspRegistersReadAroundFramesMatchSingleTicks) {
  compare_from_each_phase(dsp_program(), 4, [](const Apu* ref) {
    EXPECT_NE(ref->dsp->voice[0].level, 0);  // the held voice sounds
  });
}

Bytes save(Apu* apu) {
  SaveLoadMemStream count;
  saveload_mem_init(&count, nullptr, 0, true);
  apu_saveload(apu, &count.base);
  Bytes buf(count.pos);
  SaveLoadMemStream s;
  saveload_mem_init(&s, buf.data(), buf.size(), true);
  apu_saveload(apu, &s.base);
  EXPECT_FALSE(s.error);
  return buf;
}

void load(Apu* apu, Bytes& buf) {
  SaveLoadMemStream s;
  saveload_mem_init(&s, buf.data(), buf.size(), false);
  apu_saveload(apu, &s.base);
  EXPECT_FALSE(s.error);
}

// A save between two batched runs holds the timers as the ticks left them (nothing is pending),
// and a unit loaded from it goes on exactly as the one that never stopped.
TEST(ApuBatchedRun, SaveBetweenRunsCarriesExactTimersAndResumesTheSame) {
  const Bytes program = timer_program();
  Apu* ref = make_unit(program, 3);
  Apu* fast = make_unit(program, 3);
  Apu* loaded = apu_init();
  ASSERT_TRUE(ref && fast && loaded);
  for (int i = 0; i < 4567; ++i) apu_cycle(ref);
  apu_run(fast, 4000);
  apu_run(fast, 567);  // ends mid-instruction
  ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, fast));
  Bytes ref_state = save(ref);
  Bytes fast_state = save(fast);
  ASSERT_EQ(ref_state, fast_state);

  apu_reset(loaded);
  load(loaded, fast_state);
  loaded->cycles = fast->cycles;  // the cycle count lives in the port schedule, saved apart
  for (int i = 0; i < 3001; ++i) apu_cycle(ref);
  apu_run(loaded, 1500);
  apu_run(loaded, 1501);
  ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, loaded));
  apu_free(ref);
  apu_free(fast);
  apu_free(loaded);
}

// Poking a timer between runs (as a debugger or a test does) is seen by the next run: the unit
// keeps no stale copy of them at rest.
TEST(ApuBatchedRun, TimersChangedBetweenRunsAreUsedAsTheyStand) {
  const Bytes program = timer_program();
  Apu* ref = make_unit(program, 1);
  Apu* fast = make_unit(program, 1);
  ASSERT_TRUE(ref && fast);
  for (int round = 0; round < 20; ++round) {
    const uint64_t n = 300 + 37 * round;
    for (uint64_t i = 0; i < n; ++i) apu_cycle(ref);
    apu_run(fast, n);
    ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, fast)) << "round " << round;
    for (Apu* u : {ref, fast}) {
      u->timer[round % 3].counter = static_cast<uint8_t>(round & 15);
      u->timer[(round + 1) % 3].countdown = static_cast<uint8_t>(round % 16);
      u->cycles += 1000;  // a restored schedule moves the cycle count at rest
    }
  }
  apu_free(ref);
  apu_free(fast);
}

}  // namespace
