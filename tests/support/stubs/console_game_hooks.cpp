// Game-module observers the console calls by name; the byte observer keeps its last call.
#include "console/game_hooks.h"
#include "runtime/cpu_state.h"
#include "stubs/console_game_hooks.h"

int g_test_wram_byte_calls = 0;
uint32_t g_test_wram_byte_offset = 0;
uint8_t g_test_wram_byte_old = 0;
uint8_t g_test_wram_byte_new = 0;
uint16_t g_test_wram_byte_a = 0;

void debug_on_wram_write_byte(uint32_t offset, uint8_t old_value, uint8_t new_value) {
  ++g_test_wram_byte_calls;
  g_test_wram_byte_offset = offset;
  g_test_wram_byte_old = old_value;
  g_test_wram_byte_new = new_value;
  g_test_wram_byte_a = g_cpu.A;
}
