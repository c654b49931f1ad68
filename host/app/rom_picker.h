// The open-file dialog for choosing a ROM image (SDL's).
#pragma once

#include <cstddef>

// "Select SNES ROM" with the filters "SNES ROMs (*.sfc;*.smc)" and "All Files (*.*)". 1 when a
// file was chosen and its path fits in out; 0 when cancelled, failed, or no dialog can be shown.
int corvane_pick_rom_file(char* out, size_t size);
