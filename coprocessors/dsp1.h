// DSP-1 coprocessor (NEC uPD77C25) behind its data (DR) and status (SR) ports. With a firmware
// image on disk the modelled chip runs it at 7.6 MHz; without one the firmware-free command
// emulation (dsp1_hle.h) serves the ports. Every entry point accepts a null block and then does
// nothing and returns 0.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Dsp1;

Dsp1* dsp1_create();
void dsp1_destroy(Dsp1* dsp);
void dsp1_reset(Dsp1* dsp);
void dsp1_saveload(Dsp1* dsp, SaveLoadStream* stream);
// Runs the chip up to the master time (21,477,272 Hz clock).
void dsp1_sync(Dsp1* dsp, uint64_t masterTime);
// Looks for a firmware image (CORVANE_DSP1_ROM, then the usual names in the working directory and
// beside romPath, which may be null). 1 when one was loaded; 0 switches to the firmware-free mode.
int dsp1_load_firmware(Dsp1* dsp, const char* romPath);
// Register select bit 0: 1 status, 0 data.
uint8_t dsp1_read(Dsp1* dsp, uint8_t select);
// Status writes are ignored.
void dsp1_write(Dsp1* dsp, uint8_t select, uint8_t value);

// Data RAM by byte: word (address >> 1) & $FF, low byte at even addresses.
uint8_t dsp1_read_data_ram(Dsp1* dsp, uint16_t address);
void dsp1_write_data_ram(Dsp1* dsp, uint16_t address, uint8_t value);

// Diagnostics.
uint32_t dsp1_firmware_loaded(Dsp1* dsp);
uint32_t dsp1_hle_active(Dsp1* dsp);
int dsp1_hle_failed(Dsp1* dsp);
uint8_t dsp1_hle_failed_command(Dsp1* dsp);
uint64_t dsp1_instructions_executed(Dsp1* dsp);
uint64_t dsp1_host_reads(Dsp1* dsp);
uint64_t dsp1_host_writes(Dsp1* dsp);
uint64_t dsp1_command_count(Dsp1* dsp, uint8_t command);
