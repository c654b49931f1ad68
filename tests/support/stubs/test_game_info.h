// A game-registration record for tests, standing in for the game module's kGameInfo.
// Tests edit it freely (each test runs in its own process) and register it themselves.
#pragma once

#include "runtime/common_rtl.h"

// title "dorvak-test", save prefix "dorvak-test", initialize and run_one_frame count their
// calls, every other callback null.
extern RtlGameInfo g_test_game_info;
extern int g_test_game_initialize_calls;
extern int g_test_game_run_frame_calls;
