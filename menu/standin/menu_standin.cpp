// STAND-IN for the in-game menu's file dialogs: none is ever pending. The menu replaces this file
// and keeps the names.
#include "host/menu_services.h"
#include "menu/menu_commands.h"

bool RecompMenuDialogActive() { return false; }
void RecompMenuDialogDone() {}
