// In-game menu services the game module calls by name: the boot watchdog, the autosave, the menu's
// folders and the shader settings latched for the run (defined by the menu).
#pragma once

#include <cstdint>

union SDL_Event;

// The boot watchdog: removes its own switches from the arguments. Negative: this process runs the
// game; otherwise the exit code of a process that acted as the watchdog's parent.
int RecompMenuBootEnter(int* argc, char*** argv);
// A watched child (nothing otherwise) leads a process group of its own, which its parent ends with
// it, and is sent SIGTERM when the parent dies. Called by the program right after the above.
void RecompMenuBootLeadGroup();
bool RecompMenuBootStable();
// Shader settings are being applied (true) or have been applied (false).
void RecompMenuBootApplying(bool applying);
// Under the watchdog and before the run is stable: marks the attempt failed and ends the process.
void RecompMenuBootShaderFailure();
void RecompMenuSetBootObserver(void (*observer)(bool dialog_active));
// 0 when nothing was pending or the new instance started, 1 when starting it failed.
int RecompMenuRelaunch();
void RecompMenuConfigure();
void RecompMenuCursorReset();
// Null: no event, only the idle timer.
void RecompMenuCursorUpdate(const SDL_Event* event);
void RecompMenuSync();
// True when the menu consumed the event.
bool RecompMenuEvent(SDL_Event* event);
// Stops the device worker and closes what it opened; nothing when it is not running.
void RecompDevicesShutdown();

// The autosave file is directory + name.
void RecompMenuAutosaveConfigure(const char* directory, const char* name);
// Created when missing.
const char* RecompMenuRomDirectory();
// With its trailing separator.
const char* RecompMenuSaveDirectory();
int RecompMenuRunAheadMax();

// Output method (0 SDL, 1 SDL-Software, 2 OpenGL), shader switch and preset latched for the run.
int RecompMenuActiveOutput();
bool RecompMenuActiveShaders();
const char* RecompMenuActiveShader();
const char* RecompMenuShaderDirectory();
// A shader chain failed: shaders off for the run.
void RecompMenuShaderFailure();
void RecompMenuShadersRefresh();

// The menu's list of mod files (relative, '/'-separated names under the mods directory) and their
// active flags, which the game's mod start-up turns into installed packages.
// The mods directory, ending with a separator ("" when there is none).
const char* RecompMenuModsDirectory();
// Rescans the mods directory and marks the mods [ActiveMods] names; saves nothing.
void RecompMenuModsLoad();
// The same, then saves the list; its save's result.
bool RecompMenuModsInit();
// Writes the active names to [ActiveMods]; false when refused.
bool RecompMenuModsSave();
int RecompMenuModsCount();
const char* RecompMenuModName(int index);
bool RecompMenuModActive(int index);
void RecompMenuModSetActive(int index, bool active);
