// The audio unit's batched run: apu_run over any span must leave exactly the state (and the
// audio trace) that the same number of single apu_cycle ticks leaves, and the sync helpers
// built on it stop where the tick-by-tick loops stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/audio_trace.h"
#include "console/apu/dsp.h"
#include "console/apu/spc.h"
#include "apu_compare.h"
#include "host/base/host_clock.h"

namespace {

// Sound program at $0200: three timers (timer 1's target follows a loop count and the timer is
// switched off and on now and then), two voices with echo (voice 0 sustains for ever), a loop
// that reads the timer counters, the ports and ENVX/OUTX (summing voice 0's OUTX, which changes
// every frame), re-keys the voices, clears timer 0 by a store, and sleeps once $40 is non-zero.
std::vector<uint8_t> busy_program() {
  std::vector<uint8_t> p;
  auto b = [&](std::initializer_list<uint8_t> bytes) { p.insert(p.end(), bytes); };
  auto dsp = [&](uint8_t reg, uint8_t val) { b({0x8F, reg, 0xF2, 0x8F, val, 0xF3}); };
  b({0x8F, 0x03, 0xFA, 0x8F, 0x00, 0xFB, 0x8F, 0x07, 0xFC});  // targets 3, 0 (256), 7
  b({0x8F, 0x07, 0xF1});                                      // timers on, boot ROM off
  dsp(0x6C, 0x00);                                            // sound on, echo writes on
  dsp(0x0C, 0x60), dsp(0x1C, 0x50), dsp(0x2C, 0x20), dsp(0x3C, 0x20);
  dsp(0x0D, 0x30), dsp(0x0F, 0x40), dsp(0x1F, 0x20);
  dsp(0x4D, 0x03), dsp(0x5D, 0x04), dsp(0x6D, 0x80), dsp(0x7D, 0x01);
  for (uint8_t v = 0; v < 2; ++v) {
    const uint8_t r = static_cast<uint8_t>(v << 4);
    dsp(r | 0, 0x40), dsp(r | 1, 0x30), dsp(r | 2, 0x00), dsp(r | 3, static_cast<uint8_t>(0x08 + 4 * v));
    dsp(r | 4, 0x00), dsp(r | 5, 0x8A), dsp(r | 6, static_cast<uint8_t>(v ? 0x6F : 0xE0));
  }
  dsp(0x4C, 0x03);
  const size_t loop = p.size();
  b({0xE4, 0xFD, 0x60, 0x84, 0x20, 0xC4, 0x20});  // $20 += timer 0
  b({0xE4, 0xFE, 0x84, 0x21, 0xC4, 0x21});        // $21 += timer 1
  b({0xEB, 0xFF, 0xCB, 0x22});                    // $22 := timer 2
  b({0xE4, 0xF4, 0xC4, 0xF5, 0xE4, 0xF6, 0xC4, 0x23});
  b({0x8F, 0x08, 0xF2, 0xE4, 0xF3, 0xC4, 0x24});  // ENVX 0
  b({0x8F, 0x19, 0xF2, 0xE4, 0xF3, 0xC4, 0x25});  // OUTX 1
  b({0x8F, 0x09, 0xF2, 0xE4, 0xF3, 0x60, 0x84, 0x27, 0xC4, 0x27});  // $27 += OUTX 0 (it never decays)
  b({0x8F, 0x7C, 0xF2, 0xE4, 0xF3, 0xC4, 0x26});  // ENDX
  b({0xAB, 0x30, 0xE4, 0x30, 0xC4, 0xFB});        // timer 1 target := ++$30
  b({0x28, 0x3F, 0xD0, 0x06, 0x8F, 0x05, 0xF1, 0x8F, 0x07, 0xF1});  // off and on every 64
  b({0xE4, 0x30, 0x28, 0x7F, 0xD0, 0x02, 0xC4, 0xFD});              // MOV $FD,A every 128
  b({0xE4, 0x30, 0x68, 0x80, 0xD0, 0x06, 0x8F, 0x4C, 0xF2, 0x8F, 0x03, 0xF3});  // re-key
  b({0xE4, 0x40, 0xF0, 0x01, 0xEF});  // SLEEP once $40 is set
  b({0x5F, static_cast<uint8_t>(0x0200 + loop), static_cast<uint8_t>((0x0200 + loop) >> 8)});
  if (p.size() > 0x200) return {};  // the code must leave room for the directory
  p.resize(0x200, 0x00);
  b({0x10, 0x04, 0x10, 0x04});  // $0400: directory entry 0, start and loop at $0410
  p.resize(0x210, 0x00);
  b({0xB2, 0x17, 0x7F, 0x70, 0x08, 0x88, 0x9A, 0xF0, 0x31});  // filter 0, loop
  b({0xC7, 0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F});  // filter 1, end + loop
  return p;
}

Apu* make_unit(const std::vector<uint8_t>& program) {
  if (program.empty()) return nullptr;
  Apu* apu = apu_init();
  if (!apu) return nullptr;
  apu_reset(apu);
  std::memcpy(apu->ram + 0x0200, program.data(), program.size());
  apu->spc->PC = 0x0200;
  // Out of phase with the S-DSP's 32-tick frames (after a reset every timer steps on them),
  // as a loaded state can be.
  apu->timer[0].countdown = 100;
  apu->timer[1].countdown = 45;
  apu->timer[2].countdown = 7;
  return apu;
}

struct Rng {
  uint32_t s;
  uint32_t next(uint32_t n) {
    s = s * 1664525u + 1013904223u;
    return (s >> 8) % n;
  }
};

// The events whose recording does not depend on the trace's process-wide hand-shake memory
// (which the two units share): register writes, drop runs and applied port writes.
std::vector<AudioTraceEvent> timed_events(const AudioTraceEvent* ev, size_t n) {
  std::vector<AudioTraceEvent> out;
  for (size_t i = 0; i < n; ++i)
    if (ev[i].kind == kAudioEvRegWrite || ev[i].kind == kAudioEvDropRun || ev[i].kind == kAudioEvCpuPortApply)
      out.push_back(ev[i]);
  return out;
}

// Runs both units through the same chunks and the same port writes: `ref` a tick at a time,
// `fast` with apu_run. The trace events each records must match too (their sample clocks
// differ by the frames the other unit produced in between).
void run_both(Apu* ref, Apu* fast, int chunks, uint32_t seed, uint32_t max_chunk) {
  Rng rng{seed};
  uint64_t stamp = 1000;
  for (int c = 0; c < chunks; ++c) {
    const uint64_t n = 1 + rng.next(max_chunk);
    if (rng.next(3) == 0) {
      const int writes = 1 + static_cast<int>(rng.next(4));
      for (int w = 0; w < writes; ++w) {
        stamp = std::max(stamp, 1000 + ref->cycles) + rng.next(static_cast<uint32_t>(2 * n));
        const uint8_t port = static_cast<uint8_t>(rng.next(4));
        const uint8_t value = static_cast<uint8_t>(rng.next(256));
        ASSERT_EQ(apu_schedulePortWrite(ref, port, value, stamp), 1);
        ASSERT_EQ(apu_schedulePortWrite(fast, port, value, stamp), 1);
      }
    }
    uint64_t produced0 = 0, produced1 = 0, produced2 = 0;
    uint64_t seq0 = 0, seq1 = 0, seq2 = 0;
    audio_trace_sample_clocks(&produced0, nullptr);
    uint64_t stats[kAudioTraceStatWords];
    audio_trace_get_stats(stats);
    seq0 = stats[14];
    for (uint64_t i = 0; i < n; ++i) apu_cycle(ref);
    audio_trace_sample_clocks(&produced1, nullptr);
    audio_trace_get_stats(stats);
    seq1 = stats[14];
    apu_run(fast, n);
    audio_trace_sample_clocks(&produced2, nullptr);
    audio_trace_get_stats(stats);
    seq2 = stats[14];
    ASSERT_NO_FATAL_FAILURE(expect_same_unit(ref, fast)) << "chunk " << c;
    ASSERT_EQ(produced1 - produced0, produced2 - produced1) << "chunk " << c;
    // The host's side: drain both rings so neither drops frames.
    dsp_advance(ref->dsp, dsp_available(ref->dsp));
    dsp_advance(fast->dsp, dsp_available(fast->dsp));
    if (seq2 - seq0 > kAudioTraceEvents) continue;  // too many to hold both runs
    std::vector<AudioTraceEvent> ev(seq2 - seq0);
    ASSERT_EQ(audio_trace_copy_events(seq0, static_cast<int>(ev.size()), ev.data(), nullptr),
              static_cast<int>(ev.size()));
    const std::vector<AudioTraceEvent> a = timed_events(ev.data(), seq1 - seq0);
    const std::vector<AudioTraceEvent> b = timed_events(ev.data() + (seq1 - seq0), seq2 - seq1);
    ASSERT_EQ(a.size(), b.size()) << "chunk " << c;
    for (size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].kind, b[i].kind) << "chunk " << c << " event " << i;
      EXPECT_EQ(a[i].a, b[i].a);
      EXPECT_EQ(a[i].b, b[i].b);
      EXPECT_EQ(a[i].clock - produced0, b[i].clock - produced1) << "chunk " << c << " event " << i;
    }
  }
}

TEST(ApuRun, MatchesSingleTicksWhileTheProgramRuns) {
  const std::vector<uint8_t> program = busy_program();
  Apu* ref = make_unit(program);
  Apu* fast = make_unit(program);
  ASSERT_TRUE(ref && fast);
  run_both(ref, fast, 400, 7, 3000);
  EXPECT_GT(ref->ram[0x30], 2);        // the loop ran and goes on running
  EXPECT_LT(ref->spc->PC, 0x0200 + program.size());
  EXPECT_NE(ref->dsp->ringWrite, 0u);  // and the S-DSP produced frames
  apu_free(ref);
  apu_free(fast);
}

TEST(ApuRun, MatchesSingleTicksInOddSmallSteps) {
  const std::vector<uint8_t> program = busy_program();
  Apu* ref = make_unit(program);
  Apu* fast = make_unit(program);
  ASSERT_TRUE(ref && fast);
  run_both(ref, fast, 3000, 99, 40);
  apu_free(ref);
  apu_free(fast);
}

TEST(ApuRun, MatchesSingleTicksOnceTheProcessorSleeps) {
  const std::vector<uint8_t> program = busy_program();
  Apu* ref = make_unit(program);
  Apu* fast = make_unit(program);
  ASSERT_TRUE(ref && fast);
  run_both(ref, fast, 100, 3, 3000);
  ref->ram[0x40] = fast->ram[0x40] = 1;
  run_both(ref, fast, 200, 5, 50000);
  EXPECT_EQ(ref->spc->stopped, 1);
  apu_free(ref);
  apu_free(fast);
}

// Timers in every state, stepped in bulk while the SPC700 sleeps.
TEST(ApuRun, TimersAdvanceInBulkAsTickByTick) {
  Rng rng{42};
  Apu* ref = apu_init();
  Apu* fast = apu_init();
  ASSERT_TRUE(ref && fast);
  for (int round = 0; round < 300; ++round) {
    apu_reset(ref);
    ref->spc->stopped = 1;
    for (ApuTimer& t : ref->timer) {
      t.countdown = static_cast<uint8_t>(rng.next(4) == 0 ? 0 : rng.next(128));
      t.divider = static_cast<uint8_t>(rng.next(256));
      t.target = static_cast<uint8_t>(rng.next(3) == 0 ? 0 : rng.next(256));
      t.counter = static_cast<uint8_t>(rng.next(16));
      t.enabled = static_cast<uint8_t>(rng.next(4) != 0);
    }
    ref->timer[2].countdown &= 15;
    apu_reset(fast);
    fast->spc->stopped = 1;
    std::memcpy(fast->timer, ref->timer, sizeof ref->timer);
    const uint64_t n = rng.next(2) ? rng.next(300) : rng.next(200000);
    for (uint64_t i = 0; i < n; ++i) apu_cycle(ref);
    apu_run(fast, n);
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(testing::Message() << "round " << round << " timer " << t << " ticks " << n);
      EXPECT_EQ(ref->timer[t].countdown, fast->timer[t].countdown);
      EXPECT_EQ(ref->timer[t].divider, fast->timer[t].divider);
      EXPECT_EQ(ref->timer[t].counter, fast->timer[t].counter);
    }
  }
  apu_free(ref);
  apu_free(fast);
}

TEST(ApuRun, GuestSyncStopsOnTheSameTickAsBefore) {
  // A write due at the target keeps the run going one tick past it; the limit still binds.
  Apu* apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu_reset(apu);
  apu->spc->stopped = 1;
  ASSERT_EQ(apu_schedulePortWrite(apu, 0, 0x11, 1000), 1);  // due 0, base (1000, 0)
  ASSERT_EQ(apu_schedulePortWrite(apu, 1, 0x22, 1400), 1);  // due 400
  EXPECT_EQ(apu_runToGuestCycle(apu, 1400, 100000), 1);
  EXPECT_EQ(apu->cycles, 401u);
  EXPECT_EQ(apu->inPorts[1], 0x22);
  EXPECT_EQ(apu_runToGuestCycle(apu, 1500, 30), 0);
  EXPECT_EQ(apu->cycles, 431u);
  ASSERT_EQ(apu_schedulePortWrite(apu, 2, 0x33, 1700), 1);  // due 700
  ASSERT_EQ(apu_schedulePortWrite(apu, 3, 0x44, 1900), 1);  // due 900
  EXPECT_EQ(apu_runUntilPortQueueEmpty(apu, 100), 0);
  EXPECT_EQ(apu->cycles, 531u);
  EXPECT_EQ(apu_runUntilPortQueueEmpty(apu, 100000), 1);
  EXPECT_EQ(apu->cycles, 901u);
  EXPECT_EQ(apu->inPorts[3], 0x44);
  apu_free(apu);
}

// --- The wall clock during long runs ------------------------------------------------------------

uint64_t g_clock_ms = 0;
int g_clock_reads = 0;
uint64_t counting_clock_ns() {
  ++g_clock_reads;
  return g_clock_ms * 1000000u;
}

uint64_t snapshots_taken() {
  uint64_t stats[kAudioTraceStatWords];
  audio_trace_get_stats(stats);
  return stats[15];
}

TEST(ApuRunClock, ALongRunReadsTheWallClockOnceAndStillTakesADueSnapshot) {
  Apu* apu = apu_init();
  ASSERT_NE(apu, nullptr);
  apu_reset(apu);
  apu->spc->stopped = 1;
  snes_host_set_time_source(counting_clock_ns);
  g_clock_ms = 100000;
  audio_trace_on_sample(0, 0, 0, 0);  // the first snapshot: the next is due at 101,000 ms
  const uint64_t snaps = snapshots_taken();

  g_clock_reads = 0;
  apu_run(apu, 17088);  // 534 frames
  EXPECT_EQ(g_clock_reads, 1);
  EXPECT_EQ(snapshots_taken(), snaps);

  g_clock_ms = 101000;  // due: the run's first frame takes it, and only one
  g_clock_reads = 0;
  apu_run(apu, 17088);
  EXPECT_EQ(g_clock_reads, 1);
  EXPECT_EQ(snapshots_taken(), snaps + 1);

  // A very long run reads it again every 1,024 frames.
  g_clock_reads = 0;
  apu_run(apu, 4096 * 32);
  EXPECT_EQ(g_clock_reads, 4);

  // Released after the run: single frames read it every time again, as do short runs.
  ASSERT_EQ(apu->ticks % 32, 0u);
  g_clock_reads = 0;
  dsp_cycle(apu->dsp);
  dsp_cycle(apu->dsp);
  apu_run(apu, 40);  // two frames
  EXPECT_EQ(g_clock_reads, 4);
  snes_host_set_time_source(nullptr);
  apu_free(apu);
}

}  // namespace
