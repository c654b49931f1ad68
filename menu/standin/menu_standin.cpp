// STAND-IN for the in-game menu's services the host calls: no menu bar, nothing drawn.
// The menu replaces this file and keeps the names.
#include "host/menu_services.h"

int RecompMenuHeight(int) { return 0; }
void RecompMenuDraw(SDL_Renderer*, int) {}
void RecompMenuRendererShutdown() {}
