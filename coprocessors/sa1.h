// SA-1 cartridge chip: a second 65816 (an instance of the interpreter) with 2 KiB of I-RAM,
// the BW-RAM window and its bitmap view, ROM banking, DMA with character conversion, the
// arithmetic unit, the variable-length bit reader, the H/V timer and interrupts both ways.
// Every entry point accepts a null block (it then does nothing and returns 0 or null).
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;
struct Sa1;

// Size of the save-state piece written by sa1_saveload.
constexpr size_t kSa1SaveSize = 2238;

struct Sa1ObserverInfo {
  uint32_t pc;  // program bank << 16 | PC
  uint64_t clock;
  const uint8_t* iram;
  const uint8_t* bwram;
  uint64_t iramSize;
  uint64_t bwramSize;
  uint16_t x;
};
using Sa1ObserverFn = void (*)(void* user, const Sa1ObserverInfo* info);

Sa1* sa1_create(const uint8_t* rom, uint32_t romSize, uint8_t* bwram, uint32_t bwramSize);
void sa1_destroy(Sa1* sa1);
void sa1_reset(Sa1* sa1);
void sa1_saveload(Sa1* sa1, SaveLoadStream* stream);
// Records the main CPU's current bus address (bank << 16 | offset) for synchronisation.
void sa1_set_cpu_bus_address(Sa1* sa1, uint32_t address);
// Runs the SA-1 up to the master time. The first sync after a reset only anchors the chip's
// clock there, so a reset late in the machine's life costs no catch-up.
void sa1_sync(Sa1* sa1, uint64_t masterTime);
// Main-CPU side. A null block reads the given open-bus value.
uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t openBus);
void sa1_cpu_write(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t* sa1_cpu_memory_ptr(Sa1* sa1, uint8_t bank, uint16_t address);
// Non-zero while the SA-1 raises an IRQ towards the main CPU.
uint8_t sa1_cpu_irq_pending(Sa1* sa1);
// The SA-1's own bus (the interpreter's callbacks).
uint8_t sa1_bus_read(Sa1* sa1, uint32_t address);
void sa1_bus_write(Sa1* sa1, uint32_t address, uint8_t value);
// Diagnostic hook called before the SA-1 executes one of up to 4 PCs; a null callback clears it.
int sa1_set_observer(Sa1* sa1, const uint32_t* pcs, int count, Sa1ObserverFn callback, void* user);
uint64_t sa1_instructions_executed(Sa1* sa1);
uint64_t sa1_master_clock(Sa1* sa1);
