// Game-module observers the console calls by name. The program links the game's
// definitions; test binaries link empty ones from the test stubs.
#pragma once

#include <cstdint>

// After every work-RAM byte stored through the machine bus (banks $7E/$7F, the low 8 KiB
// mirror and the $2180 port): offset 0..$1FFFF, old and new byte.
void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value);
