// STAND-IN for the menu window's state that the input units ask about (shown, a file dialog pending)
// and the two window actions they trigger (toggle, hold the mouse focus). The menu window replaces
// these with its own state; tests set them through MenuWindowStandinSet.
#pragma once

bool MenuWindowShown();
bool MenuWindowDialogPending();
// Opens a hidden menu or closes a shown one.
void RecompMenuUiToggle();
// Keeps a window move (a fullscreen switch) from reading as a hover or a click.
void RecompMenuUiLockMouseFocus();

void MenuWindowStandinSet(bool shown, bool dialog_pending);
int MenuWindowStandinMouseLocks();
