// Stand-ins for the game functions the interpreter bridge calls by name; they count and record
// their calls so tests can see them.
#pragma once

#include <cstdint>

extern long g_test_block_enter_calls;
extern uint32_t g_test_block_enter_last_pc;

struct TestTimingCrossing {
  uint32_t pc24;
  uint64_t before, plus_instruction, after;
};
extern long g_test_timing_crossing_calls;
extern TestTimingCrossing g_test_timing_crossing_last;
