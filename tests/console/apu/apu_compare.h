// Whole-unit comparison of two audio units for the batched-run tests: everything a program, a
// save or the CPU side can see (cycles, RAM, timers, ports, queue position, SPC700 registers and
// the S-DSP's saved state).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"

inline void expect_same_unit(const Apu* a, const Apu* b) {
  ASSERT_EQ(a->cycles, b->cycles);
  EXPECT_EQ(a->ticks, b->ticks);
  EXPECT_EQ(a->opcodeCountdown, b->opcodeCountdown);
  EXPECT_EQ(0, std::memcmp(a->ram, b->ram, sizeof a->ram));
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(a->timer[t].countdown, b->timer[t].countdown) << "timer " << t;
    EXPECT_EQ(a->timer[t].divider, b->timer[t].divider) << "timer " << t;
    EXPECT_EQ(a->timer[t].target, b->timer[t].target) << "timer " << t;
    EXPECT_EQ(a->timer[t].counter, b->timer[t].counter) << "timer " << t;
    EXPECT_EQ(a->timer[t].enabled, b->timer[t].enabled) << "timer " << t;
  }
  EXPECT_EQ(0, std::memcmp(a->inPorts, b->inPorts, 4));
  EXPECT_EQ(0, std::memcmp(a->outPorts, b->outPorts, 4));
  EXPECT_EQ(a->dspAdr, b->dspAdr);
  EXPECT_EQ(a->romMapped, b->romMapped);
  EXPECT_EQ(a->queueRead, b->queueRead);
  EXPECT_EQ(a->spc->PC, b->spc->PC);
  EXPECT_EQ(a->spc->A, b->spc->A);
  EXPECT_EQ(a->spc->X, b->spc->X);
  EXPECT_EQ(a->spc->Y, b->spc->Y);
  EXPECT_EQ(a->spc->stopped, b->spc->stopped);
  EXPECT_EQ(spc_getPsw(a->spc), spc_getPsw(b->spc));
  const size_t at = offsetof(Dsp, registers);
  EXPECT_EQ(0, std::memcmp(reinterpret_cast<const uint8_t*>(a->dsp) + at,
                           reinterpret_cast<const uint8_t*>(b->dsp) + at, kDspSaveSize));
}
