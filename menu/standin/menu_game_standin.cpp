// STAND-IN for the in-game menu's services the game module calls: the boot observer, relaunch and
// configure calls, which do nothing. The menu replaces this file and keeps the names.
#include <SDL3/SDL.h>

#include "host/recomp_menu_game.h"

void RecompMenuSetBootObserver(void (*)(bool)) {}
int RecompMenuRelaunch() { return 0; }
void RecompMenuConfigure() {}
