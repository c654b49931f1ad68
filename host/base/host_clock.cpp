/*
 * Supplies the host's time and paces two independent schedules, simulation and presentation, held
 * in a caller-owned clock. After a reset, the caller asks whether each kind of frame is due, does
 * the work and reports it done, which moves that due time on. The schedule functions take the
 * current time in seconds as an argument and never read a clock themselves.
 */
#include "host/base/host_clock.h"

#include <time.h>

#include <atomic>
#include <cmath>

namespace {

uint64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

std::atomic<HostTimeSourceFn> g_time_source{nullptr};

constexpr int kFpsSettings[] = {60, 90, 120, 144, 165, 240, 360};

}  // namespace

void snes_host_set_time_source(HostTimeSourceFn fn) { g_time_source.store(fn); }

uint64_t snes_host_now_ns() {
  // Loaded once, so clearing the source from another thread cannot put a null between the test and
  // the call.
  HostTimeSourceFn fn = g_time_source.load();
  return fn ? fn() : monotonic_ns();
}

uint64_t snes_host_tick_ms() {
  if (HostTimeSourceFn fn = g_time_source.load()) return fn() / 1000000u;
  timespec ts;
  // The coarse clock is cheaper to read but advances only with the kernel tick, so it can lag
  // behind snes_host_now_ns.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

double snes_host_now_seconds() { return double(snes_host_now_ns()) / 1e9; }

void snes_host_clock_reset(DesktopHostClock* clock, double now, double simulation_hz, double presentation_hz) {
  // Both rates are used as divisors later, so zero, negative, infinite and NaN values are replaced
  // by defaults.
  if (!std::isfinite(simulation_hz) || !(simulation_hz > 0)) simulation_hz = kHostDefaultSimulationHz;
  if (!std::isfinite(presentation_hz) || !(presentation_hz > 0)) presentation_hz = kHostDefaultPresentationHz;
  clock->simulation_hz = simulation_hz;
  clock->presentation_hz = presentation_hz;
  clock->simulations = clock->presentations = clock->missed = 0;
  clock->next_simulation = clock->next_presentation = now;
}

bool snes_host_clock_simulation_due(const DesktopHostClock* clock, double now) {
  return now >= clock->next_simulation;
}

// At 60 Hz with one frame period, a frame due at 10.000 and finished at 10.050 is next due at
// 10.067. When catching up it is due at 10.017, already past, so the next frame can run at once.
void snes_host_clock_simulation_done(DesktopHostClock* clock, double now, bool catching_up, double frame_periods) {
  double next = clock->next_simulation + frame_periods / clock->simulation_hz;
  // Without catching up, a late frame restarts the schedule from now instead of running frames back to back.
  if (!catching_up && next < now) next = now + 1.0 / clock->simulation_hz;
  clock->simulations++;
  clock->next_simulation = next;
}

bool snes_host_clock_presentation_due(const DesktopHostClock* clock, double now) {
  return now >= clock->next_presentation;
}

void snes_host_clock_presentation_done(DesktopHostClock* clock, double now) {
  const double interval = 1.0 / clock->presentation_hz;
  const double late = std::fmax(now - clock->next_presentation, 0.0);
  // Whole intervals missed. At 100 Hz, a frame due at 5.000 and shown at 5.025 gives k = 2, and
  // the next is due at 5.030.
  const double k = std::floor(late / interval);
  clock->presentations++;
  clock->missed += uint64_t(k);
  // Stay on the grid of the first due time, skipping the intervals already passed.
  clock->next_presentation += (k + 1.0) * interval;
}

// Fraction of the current simulation period that has elapsed, clamped to 0..1: at 60 Hz, 5 ms
// before the next step gives 0.7.
double snes_host_clock_alpha(const DesktopHostClock* clock, double now) {
  const double a = 1.0 - (clock->next_simulation - now) * clock->simulation_hz;
  return std::fmin(std::fmax(a, 0.0), 1.0);
}

double snes_host_clock_next_deadline(const DesktopHostClock* clock) {
  return std::fmin(clock->next_presentation, clock->next_simulation);
}

bool snes_host_valid_fps(int value) {
  if (value == 0) return true;
  for (int v : kFpsSettings)
    if (v == value) return true;
  return false;
}

// A listed setting wins over the display; any other value, 0 included, follows the display rate. A
// 500 Hz display is capped at 360, and an unusable rate such as 0 gives 60.
double snes_host_presentation_hz(int setting, double display_hz) {
  for (int v : kFpsSettings)
    if (v == setting) return v;
  if (!std::isfinite(display_hz) || display_hz < 1.0) return 60.0;
  return std::fmin(display_hz, 360.0);
}
