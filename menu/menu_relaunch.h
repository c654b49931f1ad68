// The program's relaunch with a new ROM or after a restart the menu asked for.
#pragma once

#include <cstddef>

inline constexpr size_t kMenuRelaunchArgsMax = 8;

// The new instance's argument vector, null-terminated, pointing into the given strings:
// {exe, "--config", config, [fullscreen flag], [graphics-restart flag], "--no-launcher", rom}. A null
// or empty flag is left out; nothing is quoted (each field is its own argument). The count.
size_t RecompMenuRelaunchArguments(const char* exe, const char* config, const char* fullscreen_flag,
                                   const char* restart_flag, const char* rom,
                                   const char* (&args)[kMenuRelaunchArgsMax]);
