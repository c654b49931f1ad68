// The game descriptor. Frames run through the game's frame scheduler, all in the interpreter until
// the translated routines land. The game id starts the mods. The ROM identity is the build's
// DORVAK_ROM_SHA256 (with DORVAK_ROM_CRC32, if given); without it the digest fields stay empty and
// the host skips its check.
#include "game/program/game_host.h"

#include "game/game_descriptor.h"
#include "game/game_info.h"
#include "game/rom_guard.h"
#include "game/video_geometry.h"
#include "game/music_routing.h"
#include "host/config/dorvak_config.h"
#include "host/config/dorvak_config.h"
#include "mods/dorvak/dorvak_mods.h"

const RecompGameHost kGameHost = {
    .display_name = "Dorvak Recompiled",
    .window_title = "Dorvak Recompiled",
    .region = "JPN",
    .rom_file_name = "Dorvak (Japan).sfc",
    .rom_sha256 = kDorvakRomSha256,
    .rom_crc32 = kDorvakRomCrc32,
    .game_id = "dorvak-jp",
    .version = "1.0.1",
    .default_config = DorvakDefaultConfig,
    .game_info = &kGameInfo,
    .extra_width = 1,
    .state_menu_defaults = 1,
    .configure = DorvakConfigureVideo,
    .rom_loaded = DorvakLoadedRom,
    .before_frame = DorvakModsBeforeFrame,
    .frame_complete = DorvakFrameComplete,
    .prepare_frame = DorvakPrepareFrame,
    .viewport = DorvakVideoComputeViewport,
};
