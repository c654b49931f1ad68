// S-DD1 decompression chip model: the cartridge creates it for S-DD1 boards.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Sdd1;

Sdd1* sdd1_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_saveload(Sdd1* sdd1, SaveLoadStream* stream);
void sdd1_sync(Sdd1* sdd1, uint64_t masterTime);
// Registers $4800, $4801, $4804-$4807 by the address's low bits.
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);
// True with the byte when the 24-bit address is the source of an armed decompression.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address, uint8_t* out);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address);
// ROM offset of a bank $C0-$FF address; -1 beyond the ROM or for a null block.
int64_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address);
// ROM offset of a LoROM-window address; -1 when not mapped or beyond the ROM.
int64_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source, uint16_t size);
// Keeps the model's copy of a channel's $43x2-$43x6 registers.
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value);
