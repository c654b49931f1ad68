// Not drawn yet: the pages choose nothing.
#include "menu/menu_pages.h"

#include "menu/menu_window_state.h"

void RecompMenuPagesReset() {}
void RecompMenuPagesOpened() {}
void RecompMenuPagesClosed() {}
int RecompMenuPagesDraw(MenuWindowState&) { return 0; }
bool RecompMenuPagesClearBinding(const MenuWindowState&, const SDL_Event*) { return false; }
