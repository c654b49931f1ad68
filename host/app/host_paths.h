// Where the executable lives, and keeping config.ini and saves beside it when that folder is
// writable. Results are 1 or 0; texts never exceed the given size (terminator included).
#pragma once

#include <cstddef>

// The executable's directory (with its trailing "/") followed by `name`.
int corvane_exe_dir_path(const char* name, char* out, size_t size);
// Makes the executable's directory the working directory when a probe file can be created there;
// 1 when it is now the working directory. Says why on the error stream when it declines.
int corvane_anchor_to_exe_dir();
// The executable's file name without directory and without a trailing ".exe" (any case).
int corvane_exe_basename(char* out, size_t size);
// Absolute form of a non-empty path, lexically ("a/../b" resolves without either existing).
int corvane_abspath(const char* path, char* out, size_t size);
