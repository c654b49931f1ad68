// The last ROM image the player chose, remembered as [General] Rom in the selected config.ini.
#pragma once

#include <cstddef>

// 1 when the file was read and names a ROM (the last [General] Rom entry, cut to size).
int corvane_rom_cache_read(char* out, size_t size);
// Remembers the path (written inside double quotes). A null or empty path, or one holding a
// double quote, CR or LF, is refused with 0.
int corvane_rom_cache_write(const char* path);
