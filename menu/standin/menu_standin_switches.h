// STAND-IN: switches and state of the stand-in menu that tests set and read.
#pragma once

#include <cstdint>

// What RecompMenuVisible and RecompMenuOwnsInput answer (false unless a test sets them).
extern bool g_menu_standin_visible;
extern bool g_menu_standin_owns_input;
// An SDL event type RecompMenuEvent consumes (0: none).
extern uint32_t g_menu_standin_consume_event;
