// Main-loop pacing: emulated frames at the simulation rate and pictures at the presentation rate,
// as two independent schedules. Times are seconds (doubles) of a monotonic clock.
// No locking: the main thread owns the record.
#pragma once

#include <cstdint>

struct DesktopHostClock {
  double next_simulation;
  double next_presentation;
  double simulation_hz;
  double presentation_hz;
  uint64_t simulations;
  uint64_t presentations;
  uint64_t missed;  // presentation intervals that passed without a picture
};

constexpr double kHostDefaultSimulationHz = 60.098811862;
constexpr double kHostDefaultPresentationHz = 60.0;

// Rates that are not finite or not above 0 fall back to the defaults.
void snes_host_clock_reset(DesktopHostClock* clock, double now, double simulation_hz, double presentation_hz);
bool snes_host_clock_simulation_due(const DesktopHostClock* clock, double now);
// frame_periods: length of the frame just run, in frame units.
void snes_host_clock_simulation_done(DesktopHostClock* clock, double now, bool catching_up, double frame_periods);
bool snes_host_clock_presentation_due(const DesktopHostClock* clock, double now);
void snes_host_clock_presentation_done(DesktopHostClock* clock, double now);
// How far the current frame interval has progressed, 0..1.
double snes_host_clock_alpha(const DesktopHostClock* clock, double now);
double snes_host_clock_next_deadline(const DesktopHostClock* clock);
// Presentation-rate settings: 0 (automatic), 60, 90, 120, 144, 165, 240, 360.
bool snes_host_valid_fps(int value);
double snes_host_presentation_hz(int setting, double display_hz);

// The time source: monotonic nanoseconds (CLOCK_MONOTONIC) unless replaced; null restores it.
using HostTimeSourceFn = uint64_t (*)();
void snes_host_set_time_source(HostTimeSourceFn fn);
uint64_t snes_host_now_ns();
// Milliseconds of the coarse tick counter (cheap enough to read for every audio frame); with a
// replaced time source, that source's time.
uint64_t snes_host_tick_ms();
double snes_host_now_seconds();
