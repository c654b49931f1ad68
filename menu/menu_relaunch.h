// The program's relaunch with a new ROM or after a restart the menu asked for.
#pragma once

#include <cstddef>

inline constexpr size_t kMenuRelaunchArgsMax = 9;

// Marks a start as a relaunch: its first process waits for the old copy, which ends right after
// starting it, to leave the folder (RecompMenuBootEnter takes the mark out of the arguments).
inline constexpr char kMenuRelaunchedFlag[] = "--dorvak-relaunched";

// The new instance's argument vector, null-terminated, pointing into the given strings:
// {exe, "--config", config, [fullscreen flag], [graphics-restart flag], kMenuRelaunchedFlag,
// "--no-launcher", rom}. A null or empty flag is left out; nothing is quoted (each field is its own
// argument). The count.
size_t RecompMenuRelaunchArguments(const char* exe, const char* config, const char* fullscreen_flag,
                                   const char* restart_flag, const char* rom,
                                   const char* (&args)[kMenuRelaunchArgsMax]);
