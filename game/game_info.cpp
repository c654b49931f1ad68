/*
 * Gathers the scheduler, drawing and snapshot functions into one constant table of pointers, with
 * 5 as the lowest snapshot version.
 */
#include "game/game_info.h"

#include "game/frame_scheduler.h"
#include "game/snapshot_extension.h"

const RtlGameInfo kGameInfo = {
    .title = "dorvak",
    .initialize = initialize,
    .run_one_frame = GameRunOneFrame,
    .draw_ppu_frame = GameDrawPpuFrame,
    .save_prefix = "dorvak-beam-v2",
    .save_extra = save_extra,
    .load_extra = load_extra,
    .state_loaded = state_loaded,
    .session_reset = GameSessionReset,
    .min_snapshot_version = 5,
};
