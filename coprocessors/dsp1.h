// DSP-1 coprocessor model: the cartridge creates it for DSP-1 boards (LoROM and HiROM wiring).
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Dsp1;

Dsp1* dsp1_create();
void dsp1_destroy(Dsp1* dsp);
void dsp1_reset(Dsp1* dsp);
void dsp1_saveload(Dsp1* dsp, SaveLoadStream* stream);
void dsp1_sync(Dsp1* dsp, uint64_t masterTime);
// Looks for firmware; without it the chip runs its command emulation. Null: no ROM path.
bool dsp1_load_firmware(Dsp1* dsp, const char* romPath);
// Register select bit 0: 1 status, 0 data.
uint8_t dsp1_read(Dsp1* dsp, uint8_t select);
void dsp1_write(Dsp1* dsp, uint8_t select, uint8_t value);
