// The game descriptor. Until the game module lands the program plays whatever cartridge it is
// given with the stand-in frame scheduler: no game id (mods stay off), and a ROM identity only when
// the build names the supported image's SHA-256 (DORVAK_ROM_SHA256).
#include "game/program/game_host.h"

#include "game/frames/game_info.h"
#include "host/config/dorvak_config.h"
#include "host/base/dorvak_log.h"

#ifndef DORVAK_ROM_SHA256
#define DORVAK_ROM_SHA256 nullptr
#define DORVAK_ROM_CRC32 nullptr
#else
// The CRC only switches the check on; the digest decides.
#define DORVAK_ROM_CRC32 "00000000"
#endif

namespace {
void frame_complete(const RecompFrameInfo*) { DorvakLogFrame(); }
}  // namespace

const RecompGameHost kGameHost = {
    .display_name = "Dorvak Recompiled",
    .window_title = "Dorvak Recompiled",
    .region = "JPN",
    .rom_file_name = "Dorvak (Japan).sfc",
    .rom_sha256 = DORVAK_ROM_SHA256,
    .rom_crc32 = DORVAK_ROM_CRC32,
    .version = "1.0.1",
    .default_config = DorvakDefaultConfig,
    .game_info = &kGameInfo,
    .extra_width = 1,
    .state_menu_defaults = 1,
    .frame_complete = frame_complete,
};
