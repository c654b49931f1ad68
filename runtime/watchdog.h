// Per-frame wall-clock watchdog, checked at the entry of every translated routine: a frame whose
// guest runs longer than five seconds is abandoned by a jump back to the frame driver.
#pragma once

#include <csetjmp>
#include <cstdint>

// Set by the frame driver around the game's frame callback; the watchdog jumps here with 1.
// Nothing between that setjmp and a WatchdogCheck may own a destructor or hold a lock.
extern jmp_buf g_watchdog_jmp;

inline constexpr double kWatchdogLimitSeconds = 5.0;
inline constexpr int kWatchdogCheckInterval = 10000;

// Arms the watchdog for a new frame and clears the nesting bookkeeping a previous jump may have
// left behind (call stack, refused pushes, tail-call context, interrupt-context depth).
void WatchdogFrameStart();
// Charges DRAM refresh, then tests the watchdog; does not return when it fires.
void WatchdogCheck();

// Monotonic milliseconds. Tests inject their own clock; null restores the default.
using WatchdogClockFn = uint64_t (*)();
void watchdog_set_clock(WatchdogClockFn fn);
