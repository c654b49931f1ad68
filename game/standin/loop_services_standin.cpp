// STAND-IN for the game module's loop services: the rumble and widescreen switches that hold no
// state of the game. The game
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
// The stand-in draws no side space, so widescreen is never active.
bool DorvakVideoWidescreen() { return false; }

