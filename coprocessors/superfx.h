// SuperFX (GSU) coprocessor model: the cartridge creates it for SuperFX boards.
#pragma once

#include <cstdint>

struct SaveLoadStream;

struct SuperFx {
  // Set when the GSU stops with its IRQ unmasked; cleared when the CPU reads $3031.
  uint8_t irq;
};

SuperFx* superfx_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void superfx_destroy(SuperFx* fx);
void superfx_reset(SuperFx* fx);
void superfx_saveload(SuperFx* fx, SaveLoadStream* stream);
void superfx_sync(SuperFx* fx, uint64_t masterTime);
uint8_t superfx_cpu_read_io(SuperFx* fx, uint16_t address);
void superfx_cpu_write_io(SuperFx* fx, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx* fx, uint32_t offset, uint8_t unused);
uint8_t superfx_cpu_read_ram(SuperFx* fx, uint32_t offset, uint8_t blockedValue);
void superfx_cpu_write_ram(SuperFx* fx, uint32_t offset, uint8_t value);
