// STAND-IN for the menu window: a shown flag the toggle flips, a dialog flag and a count of mouse
// focus locks. Nothing is drawn.
#include "menu/menu_window_standin.h"

namespace {

bool shown = false;
bool dialog_pending = false;
int mouse_locks = 0;

}  // namespace

bool MenuWindowShown() { return shown; }
bool MenuWindowDialogPending() { return dialog_pending; }
void RecompMenuUiToggle() { shown = !shown; }
void RecompMenuUiLockMouseFocus() { ++mouse_locks; }

void MenuWindowStandinSet(bool is_shown, bool is_dialog_pending) {
  shown = is_shown;
  dialog_pending = is_dialog_pending;
}

int MenuWindowStandinMouseLocks() { return mouse_locks; }
