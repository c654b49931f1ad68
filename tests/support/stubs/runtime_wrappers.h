// Pass-through stand-ins for the game module's observing wrappers of the guest byte write and
// the register writes. Each forwards to the framework's core version exactly once and counts
// the call, so tests can check that callers go through the observed names.
#pragma once

#include <cstdint>

extern int g_test_cpu_write8_calls;
extern int g_test_write_reg_calls;
extern int g_test_write_reg_word_calls;
// Work-RAM observer calls of the guest bus's word stores, with the last arguments.
extern int g_test_wram_word_calls;
extern uint32_t g_test_wram_word_offset;
extern uint16_t g_test_wram_word_old;
extern uint16_t g_test_wram_word_new;
