/*
 * Joins the test scheduler, the test drawing and the state_game callbacks in one record; unlike
 * g_test_state_game_info, it also supplies a draw_ppu_frame callback.
 */
#include "testgame/test_game_info.h"

#include "testgame/frame_scheduler.h"
#include "testgame/frame_draw.h"
#include "testgame/state_game.h"

const RtlGameInfo g_testgame_info = {
    .title = "dorvak",
    .run_one_frame = test_frame_scheduler_run_one_frame,
    .draw_ppu_frame = test_draw_ppu_frame,
    .save_prefix = "dorvak-beam-v2",
    .save_extra = test_state_save_extra,
    .load_extra = test_state_load_extra,
    .state_loaded = test_state_loaded,
    .session_reset = test_frame_scheduler_session_reset,
    .min_snapshot_version = 5,
};
