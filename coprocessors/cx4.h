// CX4 coprocessor model: the cartridge creates it for CX4 boards.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Cx4;

Cx4* cx4_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
void cx4_saveload(Cx4* cx4, SaveLoadStream* stream);
// Transfers only the chip's 8-byte clock value (execution residue).
void cx4_saveload_clock(Cx4* cx4, SaveLoadStream* stream);
void cx4_sync(Cx4* cx4, uint64_t masterTime);
// Builds the chip's data ROM; a null path means no firmware file to cross-check.
bool cx4_load_firmware(Cx4* cx4, const char* romPath);
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address);
uint8_t cx4_irq_pending(Cx4* cx4);
