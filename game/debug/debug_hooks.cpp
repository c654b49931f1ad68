// The debug hooks the runtime and the bus call by name; empty in this game.
#include <cstdint>

#include "console/game_hooks.h"
#include "runtime/cpu_bus.h"
#include "runtime/interp_bridge_hooks.h"

void debug_on_block_enter(uint32_t, uint16_t) {}
// The bridge skips the call above and the register copy made for it; the write observers still
// find the storing instruction's registers, which the bridge brings up to date at every store.
extern const bool g_debug_block_hook_empty = true;
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}
