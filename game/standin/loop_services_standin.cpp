// STAND-IN for the game module's loop services: the widescreen switch. The game module replaces
// this file and keeps the name.
#include <SDL3/SDL.h>

#include <cstdio>

#include "host/base/dorvak_log.h"
#include "host/game_loop_services.h"
#include "host/game_services.h"
#include "host/config/kyr_config.h"
#include "host/menu_services.h"
#include "host/recomp_menu.h"
#include "runtime/frame_driver.h"

// The stand-in draws no side space, so widescreen is never active.
bool DorvakVideoWidescreen() { return false; }

