// The work-RAM byte observer's calls, with the last arguments and the A g_cpu held then.
#pragma once

#include <cstdint>

extern int g_test_wram_byte_calls;
extern uint32_t g_test_wram_byte_offset;
extern uint8_t g_test_wram_byte_old;
extern uint8_t g_test_wram_byte_new;
extern uint16_t g_test_wram_byte_a;
