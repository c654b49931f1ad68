// Hardware-register routing for the guest bus ($2000-$5FFF of banks $00-$3F/$80-$BF), and host
// pointers into cartridge memory for 24-bit guest addresses.
#pragma once

#include <cstdint>

// Bit 0 of the last value written to $420D (FastROM select); read by the bus timing.
extern uint8_t g_memsel;

// Register reads. Neither changes open_bus; ReadReg falls back to g_cpu.open_bus for registers
// nothing answers, ReadRegOpenBus to the given value.
uint8_t ReadReg(uint16_t address);
uint8_t ReadRegOpenBus(uint16_t address, uint8_t fallback);
// Word read; the sound ports ($2140-$217F) are read as one synchronised pair. open_bus ends as
// the high byte.
uint16_t ReadRegWord(uint16_t address);

// The framework's register writes. Every caller uses WriteReg / WriteRegWord, the game module's
// observing wrappers (the test stubs in test binaries), which call these exactly once.
void DorvakCoreWriteReg(uint16_t address, uint8_t value);
void DorvakCoreWriteRegWord(uint16_t address, uint16_t value);
void WriteReg(uint16_t address, uint8_t value);
void WriteRegWord(uint16_t address, uint16_t value);
// Told of every byte the framework's register writes deliver, in the order the registers receive
// them (a word store as its two bytes); null for none. Lets a test compare write orders.
using RegisterWriteObserver = void (*)(uint16_t address, uint8_t value);
void recomp_set_register_write_observer(RegisterWriteObserver observer);

// The machine's CPU I/O registers ($4016-$4017, $4200-$421F).
uint8_t recomp_read_internal_reg(uint16_t address);
void recomp_write_internal_reg(uint16_t address, uint8_t value);

// Host pointer for a 24-bit guest address in cartridge memory. An address the cartridge does not
// map (or work RAM, which is not served here) falls back to the first ROM byte and is reported
// once ("off the rails"); with no ROM image at all the answer is null.
uint8_t* RomPtr(uint32_t address24);
uint8_t* SnesRomPtr(uint32_t address24);
// Follows a 3-byte little-endian guest pointer plus an offset (work RAM, low mirror or cartridge).
uint8_t* IndirPtr_Slow(const uint8_t* pointer, uint16_t offset);
// The same with the pointer word at a direct-page offset of work RAM and the data bank.
uint8_t* IndirPtrDB(uint8_t dp_offset, uint16_t offset);

void MemCpy(void* dst, const void* src, int length);
int Unreachable();
