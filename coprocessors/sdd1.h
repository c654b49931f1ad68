// S-DD1 cartridge chip: the 1 MiB ROM page mapper of banks $C0-$FF and the decompressor that
// feeds DMA transfers (and plain main-CPU reads) from context-coded ROM streams.
// Every entry point accepts a null block (it then does nothing and returns 0, or -1 for offsets).
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct Sdd1;

// Size of the save-state piece written by sdd1_saveload.
constexpr size_t kSdd1SaveSize = 118;

// Codeword -> run length of the bit generators (see sdd1.cpp).
extern const uint8_t sdd1_run_count_table[256];

Sdd1* sdd1_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void sdd1_destroy(Sdd1* sdd1);
void sdd1_reset(Sdd1* sdd1);
void sdd1_saveload(Sdd1* sdd1, SaveLoadStream* stream);
void sdd1_sync(Sdd1* sdd1, uint64_t masterTime);
// Registers $4800, $4801, $4804-$4807 by the address's low bits.
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);
void sdd1_write(Sdd1* sdd1, uint16_t address, uint8_t value);
// True with the byte when the 24-bit address is the source of an enabled decompression.
bool sdd1_cpu_read(Sdd1* sdd1, uint32_t address, uint8_t* out);
uint8_t sdd1_mmc_read(Sdd1* sdd1, uint32_t address);
// ROM offset of a bank $C0-$FF address; -1 beyond the ROM or for a null block.
int64_t sdd1_mmc_offset(Sdd1* sdd1, uint32_t address);
// ROM offset of a LoROM-window address; -1 when not mapped or beyond the ROM.
int64_t sdd1_lorom_window_offset(Sdd1* sdd1, uint8_t bank, uint16_t address);
// Channels outside 0-7 are refused by every channel entry point.
bool sdd1_dma_active(Sdd1* sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1* sdd1, int channel);
void sdd1_dma_init(Sdd1* sdd1, int channel, uint32_t source, uint16_t size);
uint32_t sdd1_dma_src_addr(Sdd1* sdd1, int channel);
// Keeps the model's copy of a channel's $43x2-$43x6 registers.
void sdd1_dma_channel_write(Sdd1* sdd1, uint16_t address, uint8_t value);

// Decompresses `length` bytes (0 = 65536) from an in-memory stream of `compressedSize` bytes;
// bytes past its end read as 0.
void sdd1_decompress(uint8_t* out, const uint8_t* compressed, size_t compressedSize, uint32_t length);
// Decompresses min(length, limit, 65535) bytes from the ROM stream at a 24-bit address through
// the bank registers; returns min(length, limit), 0 without arguments or ROM.
uint32_t sdd1_decompress_to_buf(Sdd1* sdd1, uint32_t source, uint32_t limit, uint8_t* out, uint32_t length);
// Decompresses from a copy of the ROM starting at the mapped offset of the address; returns
// min(length, limit), 0 when the address does not map or memory runs out.
uint32_t sdd1_test_decompress(Sdd1* sdd1, uint32_t address, uint32_t limit, uint8_t* out, uint32_t length);
