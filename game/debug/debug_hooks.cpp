// The debug hooks the runtime and the bus call by name; empty in this game. The game does not
// declare its block hook empty: the bridge's register copy before every interpreted instruction
// is what gives the write observers the storing instruction's A and D.
#include <cstdint>

#include "console/game_hooks.h"
#include "runtime/cpu_bus.h"
#include "runtime/interp_bridge_hooks.h"

void debug_on_block_enter(uint32_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
