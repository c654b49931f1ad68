// A game-registration record whose extra-state callbacks do what the game module's do: the resume
// PC and vertical-blank-due flag, the runtime's execution state and the trailer "A", "C", "P", 1;
// loading accepts the execution state only with the trailer and a plausible resume PC, and
// state_loaded applies it. Frames run through the test frame scheduler (its resume PC is the
// game's). Tests register g_test_state_game_info.
#pragma once

#include <cstdint>

#include "runtime/common_rtl.h"

struct SaveLoadStream;

void test_state_save_extra(SaveLoadStream* st);
void test_state_load_extra(SaveLoadStream* st, int version);
void test_state_loaded(int version);

extern RtlGameInfo g_test_state_game_info;
extern uint8_t g_test_vblank_due;
extern int g_test_load_extra_calls;
extern int g_test_state_loaded_calls;
// Whether the last load_extra accepted the execution state.
extern bool g_test_state_accepted;
