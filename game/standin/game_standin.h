// STAND-IN declarations of game-module services that later work builds (music routing). The real
// ones keep these names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/music_routing.h"
#include "host/config/dorvak_config.h"

union SDL_Event;
struct RecompFrameInfo;

