// Game functions the interpreter bridge calls by name. The program's versions come with the game
// module; test binaries link stand-ins from the test stubs.
#pragma once

#include <cstdint>

// Before every interpreted instruction, with the registers already copied into g_cpu (which it
// may change; the bridge reloads them afterwards).
void debug_on_block_enter(uint32_t pc24, uint16_t a);
// Defined true by a game whose debug_on_block_enter is empty: the bridge then skips that call and
// the copy of the registers into g_cpu made for it before every instruction. A game that does
// not define it gets both.
[[gnu::weak]] extern const bool g_debug_block_hook_empty;

// After every interpreted instruction while a master deadline is set and reached: the master
// clock before the instruction, before plus the instruction's clocks, and after the DRAM-refresh
// charge. Records them for the game's timing trace.
void DorvakTimingCrossing(uint32_t pc24, uint64_t master_before, uint64_t master_plus_instruction,
                          uint64_t master_after);
