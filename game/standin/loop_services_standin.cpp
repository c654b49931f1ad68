// STAND-IN for the game module's loop services: the rumble switch, which holds no state of the
// game. The game
// module replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include <cstdio>

#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "runtime/frame_driver.h"

namespace {
bool s_rumble_enabled = true;
}  // namespace

void DorvakRumbleSetEnabled(bool flag) { s_rumble_enabled = flag; }

