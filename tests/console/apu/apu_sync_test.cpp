// CPU-side audio synchronisation: guest-time stamps, the port-write paths with and without the
// frame timeline, the catch-up budget (port accesses and the wall-clock consumer watch on an
// injected clock), the touch scale and the port observers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "console/apu/apu.h"
#include "console/apu/dsp.h"
#include "console/apu/apu_sync.h"
#include "console/snes.h"
#include "console/snes_bus.h"
#include "host/base/host_clock.h"
#include "host/base/host_services.h"
#include "kit/machine_fixture.h"

namespace {

uint64_t g_master = 0;
int32_t g_frame = 0;
uint64_t g_now_ns = 0;
uint64_t fake_now() { return g_now_ns; }
void at_ms(uint64_t ms) { g_now_ns = ms * 1000000u; }

class ApuSync : public kit::MachineTest {
 protected:
  void SetUp() override {
    kit::MachineTest::SetUp();
    apu_sync_set_clock_source(&g_master, &g_frame);
    snes_host_set_time_source(fake_now);
    apu_ = snes_->apu;
  }
  void TearDown() override {
    snes_host_set_time_source(nullptr);
    apu_sync_set_clock_source(nullptr, nullptr);
    host_set_runahead_active_hook(nullptr);
    kit::MachineTest::TearDown();
  }
  Apu* apu_ = nullptr;
};

struct StampCase {
  bool extended;
  int32_t frame;
  uint64_t start;     // standard: g_apu_frame_start_master; extended: frame-start master clock
  uint64_t apu_start;  // extended: APU frame start
  uint64_t master;
  uint64_t stamp;
};

// Computed by hand: 17,088 ticks per 357,368 master clocks, the product taken before the division.
const StampCase kStamps[] = {
    {false, 2, 1000, 0, 1000, 34176},
    {false, 2, 1000, 0, 1000 + 178684, 34176 + 8544},
    {false, 2, 1000, 0, 1000 + 1000, 34176 + 47},          // 17,088,000 / 357,368 = 47.8
    {false, 2, 1000, 0, 1000 + 357367, 34176 + 17087},     // the cap itself
    {false, 2, 1000, 0, 1000 + 5000000, 34176 + 17087},    // a long frame caps
    {false, 2, 1000, 0, 999, 34176 + 17087},               // a clock behind the frame start caps too
    {false, 0, 0, 0, 357368, 17087},
    {true, 9, 2000, 50000, 1999, 50000},                   // behind the frame start: the start
    {true, 9, 2000, 50000, 2000, 50000},
    {true, 9, 2000, 50000, 2000 + 357368, 50000 + 17088},
    {true, 9, 2000, 50000, 2000 + 3 * 357368 + 1000, 50000 + 3 * 17088 + 47},  // no cap
};

TEST_F(ApuSync, StampsMatchTheHandComputedTable) {
  for (const StampCase& c : kStamps) {
    g_extended_frame_timing = c.extended;
    g_frame = c.frame;
    g_apu_frame_start_master = c.extended ? 0 : c.start;
    g_apu_frame_clock[0] = c.extended ? c.start : 0;
    g_apu_frame_clock[1] = c.apu_start;
    EXPECT_EQ(rtl_apu_guest_stamp(c.master), c.stamp)
        << "extended " << c.extended << " master " << c.master;
  }
}

TEST_F(ApuSync, TimelineWritesAreQueuedWithTheirStamp) {
  g_apu_frame_time_valid = 1;
  g_frame = 3;
  g_apu_frame_start_master = 100;
  g_master = 100 + 178684;
  RtlApuWrite(0x2141, 0x5C);
  EXPECT_EQ(apu_portQueueDepth(apu_), 1);
  EXPECT_EQ(apu_->lastGuestStamp, 3u * 17088 + 8544);
  EXPECT_EQ(apu_->inPorts[1], 0);  // not yet visible to the SPC700
  // A read at a later CPU time runs the unit to it, and the write lands.
  g_master += 2000;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  EXPECT_EQ(apu_->inPorts[1], 0x5C);
  EXPECT_EQ(apu_portQueueDepth(apu_), 0);
  EXPECT_EQ(apu_->cycles, (2000u * 17088) / 357368);
}

TEST_F(ApuSync, AFullQueueRunsTheUnitUntilTheOldestWriteApplies) {
  g_apu_frame_time_valid = 1;
  g_apu_frame_start_master = 0;
  for (int i = 0; i < 1024; ++i) {
    g_master = static_cast<uint64_t>(i) * 100;  // about 4.8 ticks apart
    RtlApuWrite(0x2140, static_cast<uint8_t>(i + 1));
  }
  ASSERT_EQ(apu_portQueueDepth(apu_), 1024);
  const uint64_t second_due = apu_->portQueue[1].due;
  EXPECT_EQ(apu_->cycles, 0u);
  g_master = 1024 * 100;
  RtlApuWrite(0x2140, 0xEE);
  EXPECT_EQ(apu_portQueueDepth(apu_), 1024);
  EXPECT_EQ(apu_->inPorts[0], 1);  // only the oldest write applied
  EXPECT_EQ(apu_->cycles, 1u);
  EXPECT_LT(apu_->cycles, second_due);
  EXPECT_EQ(apu_->portQueue[(apu_->queueWrite - 1) & 1023].value, 0xEE);
}

TEST_F(ApuSync, WithoutTheTimelineAWriteLandsRightAfterTheCatchUp) {
  g_apu_frame_time_valid = 0;
  snes_->apuCatchupCycles = 100.0;
  g_apu_pace_cycles_estimate = 256;  // one port access: 2 x 256 / 7 = 73.14 ticks
  RtlApuWrite(0x2142, 0x77);
  EXPECT_EQ(apu_->cycles, 173u);
  EXPECT_EQ(apu_->inPorts[2], 0x77);
  EXPECT_EQ(apu_portQueueDepth(apu_), 0);
  EXPECT_NEAR(snes_->apuCatchupCycles, 73.142857 + 100.0 - 173.0, 1e-4);
}

// A frame start gives an unwritten unit a clock base; one based on an earlier stamp, or with a write
// still queued, keeps its own.
struct AnchorCase {
  const char* name;
  uint64_t written_at;  // stamp of a write queued before (0: none)
  bool applied;         // the unit ran past that write
  bool moves;           // the base becomes (the frame's stamp, the current cycle)
};
const AnchorCase kAnchors[] = {
    {"never written", 0, false, true},
    {"based earlier", 100, true, false},
    {"timeline went back", 40000, true, true},
    {"write still queued", 40000, false, false},
};

TEST_F(ApuSync, FrameStartAnchorsTheClockOfAnUnwrittenUnit) {
  g_extended_frame_timing = 0;
  for (const AnchorCase& c : kAnchors) {
    SCOPED_TRACE(c.name);
    apu_reset(apu_);
    if (c.written_at) {
      ASSERT_TRUE(apu_schedulePortWrite(apu_, 0, 1, c.written_at));
      if (c.applied) ASSERT_TRUE(apu_runToGuestCycle(apu_, c.written_at + 10, 1000));
    }
    const uint64_t base_stamp = apu_->baseGuestStamp, base_cycle = apu_->baseApuCycle;
    g_apu_frame_time_valid = 1;
    g_frame = 2;
    g_apu_frame_start_master = g_master = 0;  // stamp 2 x 17,088
    rtl_apu_anchor_guest_clock();
    if (c.moves) {
      EXPECT_TRUE(apu_->baseValid);
      EXPECT_EQ(apu_->baseGuestStamp, 34176u);
      EXPECT_EQ(apu_->baseApuCycle, apu_->cycles);
      const uint64_t from = apu_->cycles;
      // A write later in the frame is timed from the new base, even after the clock went back.
      ASSERT_TRUE(apu_schedulePortWrite(apu_, 1, 0x22, 34176 + 500));
      EXPECT_EQ(apu_->portQueue[(apu_->queueWrite - 1) % kApuPortQueueSize].due, from + 500);
      // The frame-boundary sync then runs the unit one frame's worth of ticks.
      ASSERT_TRUE(apu_runToGuestCycle(apu_, 34176 + 17088, 1 << 20));
      EXPECT_EQ(apu_->cycles - from, 17088u);
      EXPECT_EQ(apu_->inPorts[1], 0x22);
    } else {
      EXPECT_EQ(apu_->baseGuestStamp, base_stamp);
      EXPECT_EQ(apu_->baseApuCycle, base_cycle);
    }
  }
}

TEST_F(ApuSync, LastFramePeriodsReportsTheSpanUnderExtendedTiming) {
  g_apu_frame_clock[3] = 17088 * 3 / 2;
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);  // standard timing
  RtlEnableExtendedFrameTiming();
  EXPECT_EQ(rtl_apu_extended_frame_timing(), 1);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.5);
  g_apu_frame_clock[3] = 0;
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
}

TEST_F(ApuSync, PacingSnapshotRoundTrips) {
  g_apu_frame_start_master = 4242;
  g_apu_frame_time_valid = 1;
  uint64_t start = 0;
  uint8_t flag = 0;
  rtl_apu_snapshot_pacing(&start, &flag);
  rtl_apu_restore_pacing(7, 0);
  EXPECT_EQ(g_apu_frame_start_master, 7u);
  EXPECT_EQ(g_apu_frame_time_valid, 0);
  rtl_apu_restore_pacing(start, 5);
  EXPECT_EQ(g_apu_frame_start_master, 4242u);
  EXPECT_EQ(g_apu_frame_time_valid, 1);
}

// The consumer watch on the injected clock: accumulations with no port traffic.
TEST_F(ApuSync, WallClockFeedsTheBudgetOnlyAfter250MsWithoutConsumption) {
  Dsp* dsp = apu_->dsp;
  auto accumulate_at = [&](uint64_t ms) {
    at_ms(ms);
    const double before = snes_->apuCatchupCycles;
    rtl_accumulate_apu_catchup();
    return snes_->apuCatchupCycles - before;
  };
  dsp->ringRead = 5;                       // the host consumed
  EXPECT_EQ(accumulate_at(1000), 0.0);     // first sight of the consumption
  EXPECT_EQ(accumulate_at(1100), 0.0);
  EXPECT_EQ(accumulate_at(1249), 0.0);     // 249 ms: still paced
  EXPECT_EQ(accumulate_at(1250), 1.0 * 1024);  // 250 ms: 1 ms since the previous call
  EXPECT_EQ(accumulate_at(1290), 32.0 * 1024);  // 40 ms elapsed, at most 32 count
  EXPECT_EQ(accumulate_at(1300), 10.0 * 1024);
  dsp->ringRead = 9;                       // consumption resumes
  EXPECT_EQ(accumulate_at(1400), 0.0);
  // Run-ahead in force: paced whatever the ring does.
  host_set_runahead_active_hook([] { return true; });
  EXPECT_EQ(accumulate_at(2000), 0.0);
  EXPECT_EQ(accumulate_at(2030), 0.0);
  host_set_runahead_active_hook(nullptr);
  EXPECT_EQ(accumulate_at(2050), 20.0 * 1024);
  // While the interpreter bridge drives the unit nothing accumulates.
  g_interp_apu_driving = 1;
  EXPECT_EQ(accumulate_at(2080), 0.0);
  g_interp_apu_driving = 0;
}

TEST_F(ApuSync, AHostThatNeverConsumedGetsWallTimeFromTheSecondCall) {
  at_ms(500);
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(snes_->apuCatchupCycles, 0.0);
  at_ms(520);
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(snes_->apuCatchupCycles, 20.0 * 1024);
}

// The touch scale is read once per process; each case runs in its own.
struct ScaleCase {
  const char* name;
  const char* value;  // null: unset
  double per_access;
};
class TouchScale : public ApuSync, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(TouchScale, ScalesTheBudgetPerPortAccess) {
  if (GetParam().value)
    setenv("CORVANE_APU_TOUCH_CYCLES", GetParam().value, 1);
  else
    unsetenv("CORVANE_APU_TOUCH_CYCLES");
  apu_->dsp->ringRead = 1;  // a consuming host: no wall-clock share
  at_ms(10);
  g_apu_pace_cycles_estimate += 256;
  rtl_accumulate_apu_catchup();
  EXPECT_NEAR(snes_->apuCatchupCycles, GetParam().per_access, 1e-9);
  EXPECT_EQ(g_apu_last_sync_cycles, g_apu_pace_cycles_estimate);
}

INSTANTIATE_TEST_SUITE_P(Values, TouchScale,
                         ::testing::Values(ScaleCase{"Unset", nullptr, 512.0 / 7}, ScaleCase{"Empty", "", 512.0 / 7},
                                           ScaleCase{"Zero", "0", 512.0 / 7}, ScaleCase{"Negative", "-256", 512.0 / 7},
                                           ScaleCase{"Doubled", "512", 1024.0 / 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// Observers.
std::vector<int> g_calls;
int swallow(uint16_t, uint8_t) { g_calls.push_back(1); return 1; }
int pass(uint16_t, uint8_t) { g_calls.push_back(2); return 0; }
int pass3(uint16_t, uint8_t) { return 0; }
int replace_read(uint16_t adr, uint8_t* v) { if (adr == 0x2141) { *v = 0x99; return 1; } return 0; }
int never_reached(uint16_t, uint8_t* v) { *v = 0x11; return 1; }

TEST_F(ApuSync, AWriteObserverSwallowsTheWriteAndEveryObserverStillRuns) {
  ASSERT_EQ(RtlAddApuPortObserver(swallow), 1);
  ASSERT_EQ(RtlAddApuPortObserver(pass), 1);
  RtlApuWrite(0x2140, 0x33);
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(apu_->inPorts[0], 0);
  EXPECT_EQ(rtl_apu_port_observers_filter(0x2140, 0x33), 1);
  RtlRemoveApuPortObserver(swallow);
  EXPECT_EQ(rtl_apu_port_observers_filter(0x2140, 0x33), 0);
  RtlApuWrite(0x2140, 0x34);
  EXPECT_EQ(apu_->inPorts[0], 0x34);
}

TEST_F(ApuSync, AReadObserverReplacesThePortValue) {
  apu_->outPorts[1] = 0x42;
  ASSERT_EQ(RtlAddApuPortReadObserver(replace_read), 1);
  ASSERT_EQ(RtlAddApuPortReadObserver(never_reached), 1);
  EXPECT_EQ(snes_readBBus(snes_, 0x41), 0x99);  // the first claim stops the offer
  RtlRemoveApuPortReadObserver(replace_read);
  EXPECT_EQ(snes_readBBus(snes_, 0x41), 0x11);
  RtlRemoveApuPortReadObserver(never_reached);
  EXPECT_EQ(snes_readBBus(snes_, 0x41), 0x42);
}

int obs0(uint16_t, uint8_t) { return 0; }
int obs1(uint16_t, uint8_t) { return 0; }
int obs2(uint16_t, uint8_t) { return 0; }
int obs3(uint16_t, uint8_t) { return 0; }
int obs4(uint16_t, uint8_t) { return 0; }
int obs5(uint16_t, uint8_t) { return 0; }
int obs6(uint16_t, uint8_t) { return 0; }
int obs7(uint16_t, uint8_t) { return 0; }
int obs8(uint16_t, uint8_t) { return 0; }

TEST_F(ApuSync, ObserverTablesFollowTheAddAndRemoveRules) {
  EXPECT_EQ(RtlAddApuPortObserver(nullptr), 0);
  RtlApuPortObserverFn fns[] = {obs0, obs1, obs2, obs3, obs4, obs5, obs6, obs7};
  for (auto fn : fns) EXPECT_EQ(RtlAddApuPortObserver(fn), 1);
  EXPECT_EQ(RtlAddApuPortObserver(obs3), 1);  // already present: no second entry
  EXPECT_EQ(RtlAddApuPortObserver(obs8), 0);  // table full
  RtlRemoveApuPortObserver(pass3);             // absent: nothing happens
  RtlRemoveApuPortObserver(obs3);
  EXPECT_EQ(RtlAddApuPortObserver(obs8), 1);  // the freed slot is usable again
  EXPECT_EQ(RtlAddApuPortObserver(obs3), 0);  // full again
  EXPECT_EQ(RtlAddApuPortReadObserver(nullptr), 0);
}

}  // namespace
