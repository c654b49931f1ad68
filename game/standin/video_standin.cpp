// STAND-IN for the game module's shader draw: no shader presets (the plain copy always draws). The
// game module replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include "host/game_services.h"

bool DorvakShaderDraw(SDL_Renderer*, const uint32_t*, int, int, const SDL_Rect*) { return false; }

void DorvakShaderShutdown() {}

