// The menu's restart state, shared by the settings model, the commands and the relaunch.
#pragma once

#include <cstddef>

inline constexpr size_t kMenuPathMax = 4096;

// A shader chain failed this run.
extern bool g_menu_shader_restart;
// The close transaction asked for a restart (cleared only by the menu's start).
extern bool g_menu_state_restart;
// The reboot command set up a relaunch with the current ROM.
extern bool g_menu_cold_boot;
// The relaunched program starts fullscreen.
extern bool g_menu_relaunch_fullscreen;
// The ROM of a pending relaunch ("" when none) and the ROM the host resolved at start.
extern char g_menu_relaunch[kMenuPathMax];
extern char g_menu_translation_rom[kMenuPathMax];
