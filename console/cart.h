// Cartridge record: ROM image, battery RAM and the coprocessor chips of the board, and the
// address mapping of every bus access the machine does not serve itself.
#pragma once

#include <cstdint>

struct Snes;
struct SaveLoadStream;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum class CartType : uint8_t {
  None = 0,
  LoRom = 1,
  HiRom = 2,
  SuperFx = 3,
  Cx4 = 4,
  Dsp1LoRom = 5,
  Dsp1HiRom = 6,
  Sa1 = 7,
  Sdd1 = 8,
};

struct Cart {
  Snes* snes;
  uint8_t type;  // a CartType value
  uint8_t* rom;
  uint32_t romSize;  // a power of two once loaded
  uint8_t* ram;
  uint32_t ramSize;
  // Clock read before coprocessor accesses (the machine's, then the published CPU clock).
  const uint64_t* masterClockSource;
  uint32_t lastCpuBus;  // bank << 16 | offset of the last CPU bus access
  SuperFx* superfx;
  Cx4* cx4;
  Dsp1* dsp1;
  Sa1* sa1;
  Sdd1* sdd1;
};

// Raised whenever what a bus address maps to may have changed: a cartridge is created, loaded,
// reset, freed or restored from a snapshot. Caches of the mapping compare it before use.
extern uint32_t g_cart_map_generation;

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
// Takes a copy of the ROM image; the SRAM is zero-filled (none when ramSize is 0).
void cart_load(Cart* cart, int type, const uint8_t* rom, uint32_t romSize, uint32_t ramSize);
void cart_saveload(Cart* cart, SaveLoadStream* stream);
void cart_set_master_clock_source(Cart* cart, const uint64_t* clock);
inline void cart_note_cpu_bus(Cart* cart, uint8_t bank, uint16_t offset) {
  if (cart) cart->lastCpuBus = (uint32_t(bank) << 16) | offset;
}
void cart_sync_coprocessors(Cart* cart, uint64_t masterTime);
// Whether the board has a coprocessor model (only then does a sync do anything).
inline bool cart_has_chips(const Cart* cart) {
  return cart->superfx || cart->cx4 || cart->dsp1 || cart->sa1 || cart->sdd1;
}
// Pointer into ROM for a mapped ROM address, else null.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t offset);
uint8_t cart_read(Cart* cart, uint8_t bank, uint16_t offset);
void cart_write(Cart* cart, uint8_t bank, uint16_t offset, uint8_t value);
