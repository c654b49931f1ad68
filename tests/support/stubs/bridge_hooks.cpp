#include "bridge_hooks.h"

#include "runtime/interp_bridge_hooks.h"

long g_test_block_enter_calls = 0;
uint32_t g_test_block_enter_last_pc = 0;
long g_test_timing_crossing_calls = 0;
TestTimingCrossing g_test_timing_crossing_last{};

void debug_on_block_enter(uint32_t pc24, uint16_t) {
  ++g_test_block_enter_calls;
  g_test_block_enter_last_pc = pc24;
}

// Weak: a test that links the game module's frame scheduler gets the game's probe instead.
[[gnu::weak]] void DorvakTimingCrossing(uint32_t pc24, uint64_t before, uint64_t plus_instruction,
                                        uint64_t after) {
  ++g_test_timing_crossing_calls;
  g_test_timing_crossing_last = {pc24, before, plus_instruction, after};
}
