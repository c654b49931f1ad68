// The menu's command layer: numbered commands, the menu's own SDL event type and the file dialogs'
// pending flag. RecompMenuCommand and the slot and ROM entry points are declared in host/recomp_menu.h.
#pragma once

#include <cstdint>

// Registers the menu's event type (the menu's start) and clears the pending dialog.
void RecompMenuCommandsStart();
// The menu's event type, 0 before the menu's start.
uint32_t RecompMenuCommandEvent();
// Posts `command` as a menu event, to run later on the event thread; false when it was not posted.
bool RecompMenuQueueCommand(int command);
// A file dialog's result was handled: no dialog is pending any more.
void RecompMenuDialogDone();
