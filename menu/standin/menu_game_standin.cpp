// STAND-IN for the in-game menu's services the game module calls: the cursor and sync calls, which
// do nothing. The menu replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include "host/recomp_menu_game.h"
#include "menu/standin/menu_standin_switches.h"

uint32_t g_menu_standin_consume_event = 0;

void RecompMenuCursorReset() {}
void RecompMenuCursorUpdate(const SDL_Event*) {}
void RecompMenuSync() {}

