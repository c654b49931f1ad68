// Main-loop pacing schedules, driven by explicit times.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/base/host_clock.h"

namespace {

// The rate a reset is expected to fall back on when it is handed no usable simulation rate.
constexpr double kSim = kHostDefaultSimulationHz;

TEST(HostClock, ResetReplacesUnusableRates) {
  DesktopHostClock c{};
  // Nonzero counters here make the zeros below prove that the reset cleared them.
  c.simulations = c.presentations = c.missed = 7;
  snes_host_clock_reset(&c, 5.0, -1.0, 0.0);
  EXPECT_DOUBLE_EQ(c.simulation_hz, kSim);
  EXPECT_DOUBLE_EQ(c.presentation_hz, 60.0);
  EXPECT_EQ(c.simulations, 0u);
  EXPECT_EQ(c.presentations, 0u);
  EXPECT_EQ(c.missed, 0u);
  EXPECT_DOUBLE_EQ(c.next_simulation, 5.0);
  EXPECT_DOUBLE_EQ(c.next_presentation, 5.0);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN compares false with everything, so a check for rates of zero or below would not catch it.
  snes_host_clock_reset(&c, 0.0, inf, nan);
  EXPECT_DOUBLE_EQ(c.simulation_hz, kSim);
  EXPECT_DOUBLE_EQ(c.presentation_hz, 60.0);
  snes_host_clock_reset(&c, 0.0, 50.0, 144.0);
  EXPECT_DOUBLE_EQ(c.simulation_hz, 50.0);
  EXPECT_DOUBLE_EQ(c.presentation_hz, 144.0);
}

TEST(HostClock, FramesFollowTheirPeriod) {
  DesktopHostClock c{};
  snes_host_clock_reset(&c, 10.0, 50.0, 60.0);
  EXPECT_TRUE(snes_host_clock_simulation_due(&c, 10.0));
  // At 50 Hz a frame lasts 0.02 s, and the next deadline is counted from the old one: 10.0 + 0.02
  // = 10.02, then 10.02 + 1.5 * 0.02 = 10.05.
  snes_host_clock_simulation_done(&c, 10.0, false, 1.0);
  EXPECT_DOUBLE_EQ(c.next_simulation, 10.02);
  EXPECT_FALSE(snes_host_clock_simulation_due(&c, 10.019));
  EXPECT_TRUE(snes_host_clock_simulation_due(&c, 10.02));
  // A frame 1.5 units long pushes the next one further.
  snes_host_clock_simulation_done(&c, 10.02, false, 1.5);
  EXPECT_DOUBLE_EQ(c.next_simulation, 10.05);
  EXPECT_EQ(c.simulations, 2u);
}

// The frame due at 0 ends at 0.5. Without catching up, the next one is counted from that end; with
// it, from the missed deadline, so it is already due again.
TEST(HostClock, LateFrameRestartsScheduleUnlessCatchingUp) {
  DesktopHostClock c{};
  snes_host_clock_reset(&c, 0.0, 0.0, 0.0);
  snes_host_clock_simulation_done(&c, 0.5, false, 1.0);
  EXPECT_DOUBLE_EQ(c.next_simulation, 0.5 + 1.0 / kSim);

  snes_host_clock_reset(&c, 0.0, 0.0, 0.0);
  snes_host_clock_simulation_done(&c, 0.5, true, 1.0);
  EXPECT_DOUBLE_EQ(c.next_simulation, 1.0 / kSim);
  EXPECT_TRUE(snes_host_clock_simulation_due(&c, 0.5));  // frames run back to back
}

TEST(HostClock, LatePictureCountsMissedIntervalsAndKeepsGrid) {
  DesktopHostClock c{};
  snes_host_clock_reset(&c, 1.0, 0.0, 60.0);
  const double iv = 1.0 / 60.0;
  // Due at 1.0 and shown 2.5 intervals later: two whole intervals went by, and the next deadline
  // is the first grid point still ahead, 1.0 + 3 intervals.
  snes_host_clock_presentation_done(&c, 1.0 + 2.5 * iv);
  EXPECT_EQ(c.missed, 2u);
  EXPECT_EQ(c.presentations, 1u);
  EXPECT_NEAR(c.next_presentation, 1.0 + 3 * iv, 1e-12);
  // On time: no interval missed, next one on the grid.
  snes_host_clock_presentation_done(&c, c.next_presentation);
  EXPECT_EQ(c.missed, 2u);
  EXPECT_NEAR(c.next_presentation, 1.0 + 4 * iv, 1e-12);
  // Early: same as on time.
  snes_host_clock_presentation_done(&c, 0.0);
  // The step is taken from the deadline, not from the time passed in, so an early picture can't
  // pull the schedule back.
  EXPECT_NEAR(c.next_presentation, 1.0 + 5 * iv, 1e-12);
  EXPECT_FALSE(snes_host_clock_presentation_due(&c, 1.0 + 4.9 * iv));
}

TEST(HostClock, AlphaIsClampedProgressThroughTheFrame) {
  DesktopHostClock c{};
  snes_host_clock_reset(&c, 0.0, 50.0, 60.0);
  snes_host_clock_simulation_done(&c, 0.0, false, 1.0);  // next at 0.02
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 0.0), 0.0);
  // The frame spans 0 to 0.02, so 0.01 lies halfway.
  EXPECT_NEAR(snes_host_clock_alpha(&c, 0.01), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 0.02), 1.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&c, -5.0), 0.0);
}

TEST(HostClock, NextDeadlineIsTheEarlierSchedule) {
  DesktopHostClock c{};
  snes_host_clock_reset(&c, 0.0, 50.0, 100.0);
  snes_host_clock_simulation_done(&c, 0.0, false, 1.0);
  // The next frame is at 0.02, but the first picture is still due at 0 and wins until it is done.
  EXPECT_DOUBLE_EQ(snes_host_clock_next_deadline(&c), 0.0);
  snes_host_clock_presentation_done(&c, 0.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_next_deadline(&c), 0.01);
  snes_host_clock_presentation_done(&c, 0.01);
  EXPECT_DOUBLE_EQ(snes_host_clock_next_deadline(&c), 0.02);
}

TEST(HostClock, PresentationRateSettings) {
  for (int v : {0, 60, 90, 120, 144, 165, 240, 360}) EXPECT_TRUE(snes_host_valid_fps(v)) << v;
  for (int v : {-60, 1, 59, 75, 100, 361}) EXPECT_FALSE(snes_host_valid_fps(v)) << v;
  // A listed nonzero setting is used as it stands. Zero, or an unlisted value such as 75, hands
  // over to the second argument, which is capped at 360 and replaced by 60 when it is far too low
  // or NaN.
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(144, 60.0), 144.0);
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(75, 144.0), 144.0);
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(0, 500.0), 360.0);
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(0, 0.5), 60.0);
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(0, std::numeric_limits<double>::quiet_NaN()), 60.0);
  EXPECT_DOUBLE_EQ(snes_host_presentation_hz(0, 75.0), 75.0);
}

uint64_t g_fake_ns = 0;
uint64_t fake_now() { return g_fake_ns; }

TEST(HostClock, InjectedTimeSourceDrivesTheSchedule) {
  // The source stays in force across tests, so each test that sets it must put the monotonic clock
  // back before it ends.
  snes_host_set_time_source(fake_now);
  g_fake_ns = 3'000'000'000;
  EXPECT_EQ(snes_host_now_ns(), 3'000'000'000u);
  DesktopHostClock c{};
  snes_host_clock_reset(&c, snes_host_now_seconds(), 50.0, 60.0);
  snes_host_clock_simulation_done(&c, snes_host_now_seconds(), false, 1.0);
  // A frame at 50 Hz takes 20 ms: 19 ms after the start it is not yet due, one more makes it so.
  g_fake_ns += 19'000'000;
  EXPECT_FALSE(snes_host_clock_simulation_due(&c, snes_host_now_seconds()));
  g_fake_ns += 1'000'000;
  EXPECT_TRUE(snes_host_clock_simulation_due(&c, snes_host_now_seconds()));

  snes_host_set_time_source(nullptr);  // back to the monotonic clock
  const uint64_t a = snes_host_now_ns();
  EXPECT_LE(a, snes_host_now_ns());
}

TEST(HostClock, TickMillisecondsFollowTheTimeSourceAndTheMonotonicClock) {
  snes_host_set_time_source(fake_now);
  // Milliseconds are cut, not rounded: one nanosecond short of 7124 ms still reads 7123.
  g_fake_ns = 7'123'999'999;
  EXPECT_EQ(snes_host_tick_ms(), 7123u);
  g_fake_ns += 1;
  EXPECT_EQ(snes_host_tick_ms(), 7124u);
  snes_host_set_time_source(nullptr);
  // The coarse tick runs on the same monotonic clock, a tick or so behind the precise one.
  const uint64_t before = snes_host_now_ns() / 1'000'000u;
  const uint64_t tick = snes_host_tick_ms();
  const uint64_t after = snes_host_now_ns() / 1'000'000u;
  EXPECT_LE(tick, after);
  // The slack is added to the tick rather than taken from the other side, which keeps the unsigned
  // values from wrapping below zero.
  EXPECT_GE(tick + 50, before);
  EXPECT_LE(tick, snes_host_tick_ms());
}

}  // namespace
