// SA-1 coprocessor model: the cartridge creates it for SA-1 boards.
#pragma once

#include <cstdint>

struct SaveLoadStream;
struct Sa1;

Sa1* sa1_create(const uint8_t* rom, uint32_t romSize, uint8_t* bwram, uint32_t bwramSize);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_saveload(Sa1* sa1, SaveLoadStream* stream);
// Records the main CPU's current bus address (bank << 16 | offset) for synchronisation.
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
void sa1_sync(Sa1* sa1, uint64_t masterTime);
// A null block reads the given open-bus value.
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t openBus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
// Non-zero while the SA-1 raises an IRQ towards the main CPU.
uint8_t sa1_cpu_irq_pending(Sa1* sa1);
