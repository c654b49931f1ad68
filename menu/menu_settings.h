// The menu's settings model: setters that edit g_config in place, the output and shader settings
// latched for the run, and the open/close transaction that decides on a restart. The entry points
// the host and the game call are declared in host/recomp_menu*.h.
#pragma once

bool RecompMenuSetFullscreenCheckbox(int flag);
// 0 4:3, 1 8:7; other values are ignored.
void RecompMenuSetDisplayAspect(int value);
void RecompMenuSetControllerVibration(int flag);
bool RecompMenuFullscreen();
int RecompMenuSoftwareBackbufferSize();

// The menu opened: remembers the active mods, output method and shader settings.
void RecompMenuOpened();
// The menu closes: false keeps it open (the autosave or the commit a restart needs failed).
bool RecompMenuClosed();
// Why the menu refused to close ("Game could not be saved for the restart: <file>: <reason>" or
// "Settings could not be saved: <file>: <reason>"), "" otherwise;
// cleared when the menu opens.
const char* RecompMenuCloseError();

// The menu's start: clears the restart flags, the snapshot and the pending mask, and latches the
// output method; the shader settings are latched after the shader list is refreshed.
void RecompMenuSettingsStart();
void RecompMenuSettingsLatchShaders();
// The menu's shutdown: writes every menu-owned key and the active mods to config.ini in one commit.
// False, with the file and the system's reason in `failure`, when it could not be written and a
// start would not read them from the file as they are.
struct MenuWriteFailure;
bool RecompMenuSettingsPersist(MenuWriteFailure* failure = nullptr);
void RecompMenuSettingsStop();
