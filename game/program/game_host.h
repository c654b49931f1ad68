/*
 * Declares the game descriptor that main passes to the desktop host.
 */
#pragma once

#include "host/recomp_game_host.h"

extern const RecompGameHost kGameHost;
