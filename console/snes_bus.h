// The machine's 24-bit bus and the CPU-side I/O registers ($21xx B bus, $4016/$4017,
// $4200-$421F, $43xx). There is no open-bus model: an address nothing answers reads 0.
#pragma once

#include <cstdint>

struct Snes;

// Last value written to HDMAEN ($420C); the raster record reads it at frame start.
extern uint8_t g_corvane_last_hdmaen;

uint8_t snes_read(Snes* snes, uint32_t adr);
void snes_write(Snes* snes, uint32_t adr, uint8_t val);
uint8_t snes_readBBus(Snes* snes, uint8_t adr);
void snes_writeBBus(Snes* snes, uint8_t adr, uint8_t val);
uint8_t snes_readReg(Snes* snes, uint16_t adr);
void snes_writeReg(Snes* snes, uint16_t adr, uint8_t val);
// Bit-reverses the low 16 bits (bit 0 to bit 15 and so on); higher bits are kept.
uint32_t SwapInputBits(uint32_t word);

// The runtime registers the CPU's master-cycle counter here at start-up: a general DMA
// charges its cost to it before the bytes move. Unregistered, the cost only moves the beam.
void snes_bus_set_cpu_master_counter(uint64_t* counter);
