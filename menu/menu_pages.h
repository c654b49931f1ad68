// The menu's pages: the menu window with its eight tabs and the rows of every page. The window's
// build pass calls them once per frame while the menu is shown.
#pragma once

union SDL_Event;
struct MenuWindowState;

// Initialisation: forgets every page's bookkeeping (open sections, shader folders, captures).
void RecompMenuPagesReset();
// Opening the menu: both remapping sections and every shader folder start closed.
void RecompMenuPagesOpened();
// The window's close path: forgets the Controls and Hotkeys pages' restore and was-capturing
// flags and their remembered focused rows.
void RecompMenuPagesClosed();

// Draws the menu window, its tab bar and the page of `window.active_tab`; returns the command a
// page chose this frame (0 for none), which the window runs after closing the menu.
int RecompMenuPagesDraw(MenuWindowState& window);

// Delete on the focused binding row of the Controls or Hotkeys page: clears that binding; true
// when the event is consumed.
bool RecompMenuPagesClearBinding(const MenuWindowState& window, const SDL_Event* event);
