/*
 * Fills a game record whose two callbacks only bump global counters, letting a test see how often
 * each one was called.
 */
#include "stubs/test_game_info.h"

int g_test_game_initialize_calls = 0;
int g_test_game_run_frame_calls = 0;

namespace {
void test_initialize() { ++g_test_game_initialize_calls; }
void test_run_one_frame() { ++g_test_game_run_frame_calls; }
}  // namespace

RtlGameInfo g_test_game_info = {
    .title = "dorvak-test",
    .initialize = test_initialize,
    .run_one_frame = test_run_one_frame,
    .save_prefix = "dorvak-test",
    .min_snapshot_version = 5,
};
