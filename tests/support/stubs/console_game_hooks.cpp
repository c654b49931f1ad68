// Empty game-module observers the console calls by name.
#include "console/game_hooks.h"

void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
