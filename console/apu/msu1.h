// MSU-1 streaming chip: data file and PCM tracks answering $2000-$2007.
#pragma once

#include <cstdint>

void msu1_init();
void msu1_set_rom_path(const char* rom_path);
uint8_t msu1_enabled();
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track to interleaved stereo signed 16-bit frames.
void msu1_mix(int16_t* frames, int count);
void msu_resolve_base_if_dir();
