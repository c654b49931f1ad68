// A small dispatch table and guard table standing in for the game's translated routines.
// Every body records that it ran (with the state it saw) and returns g_test_dispatch_result.
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"

// Rows of the test table.
inline constexpr uint32_t kTestRoutineAll = 0x008000;      // all four width variants
inline constexpr uint32_t kTestRoutineM1X1 = 0x008100;     // only the M1X1 variant
inline constexpr uint32_t kTestRoutineHigh = 0x808200;     // exists only in bank $80
inline constexpr uint32_t kTestRoutineBank22 = 0x228000;   // exists only in bank $22
inline constexpr uint32_t kTestRoutineArgs = 0x00A000;     // 2 inline argument bytes
inline constexpr uint32_t kTestRoutineC0 = 0xC08000;       // a bank with bit 22 set
inline constexpr uint32_t kTestRamGuarded = 0x7E2000;      // work-RAM routine with a guard row
inline constexpr uint32_t kTestRamUnguarded = 0x7E3000;    // work-RAM routine without one

// Bytes the guarded work-RAM routine had when it was translated, and the guard's length.
inline constexpr uint8_t kTestRamGuardedBytes[4] = {0xA9, 0x01, 0x60, 0xEA};

// Body ids: row index * 4 + width index + 1 (0: nothing ran yet).
extern int g_test_dispatch_last_body;
extern int g_test_dispatch_calls;
extern int g_test_dispatch_result;
extern CpuState g_test_dispatch_seen;  // the state as the last body saw it

int test_dispatch_body_id(uint32_t address, int width_index);
