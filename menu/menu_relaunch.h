// The program's relaunch with a new ROM or after a restart the menu asked for.
#pragma once

#include <cstddef>

inline constexpr size_t kMenuRelaunchArgsMax = 11;

// Marks a start as a relaunch: its first process waits for the old copy, which ends right after
// starting it, to leave the folder (RecompMenuBootEnter takes the mark out of the arguments).
inline constexpr char kMenuRelaunchedFlag[] = "--dorvak-relaunched";
// Followed by the notices of files this copy kept as its window closed ('\n' between them), which the
// new instance's game shows (RecompMenuBootEnter takes them out too).
inline constexpr char kMenuKeptNoticesFlag[] = "--dorvak-kept-notices";

// The new instance's argument vector, null-terminated, pointing into the given strings:
// {exe, "--config", config, [fullscreen flag], [graphics-restart flag], kMenuRelaunchedFlag,
// [kMenuKeptNoticesFlag, notices], "--no-launcher", rom}. A null or empty flag (or notices) is left
// out; nothing is quoted (each field is its own argument). The count.
size_t RecompMenuRelaunchArguments(const char* exe, const char* config, const char* fullscreen_flag,
                                   const char* restart_flag, const char* notices, const char* rom,
                                   const char* (&args)[kMenuRelaunchArgsMax]);
