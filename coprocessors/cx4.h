// CX4 coprocessor model: the cartridge creates it for CX4 boards. An HG51B processor with
// 24-bit registers, a two-page program cache filled from cartridge ROM, 3 KiB of RAM shared
// with the main CPU, DMA, a bus port with wait states, an IRQ line and a 24-bit data ROM.
#pragma once

#include <cstddef>
#include <cstdint>

struct SaveLoadStream;

// Processor registers (a save format: 112 bytes; 24-bit values in 32-bit fields).
struct Cx4Regs {
  uint16_t pb;  // program bank, 15 bits
  uint8_t pc;   // word index within the cache page
  uint8_t n, z, c, v, i;
  uint32_t a;
  uint16_t p;  // page register, 15 bits
  uint16_t reserved14;
  uint64_t mul;  // 48-bit product
  uint32_t mdr, rom, ram, mar, dpr;
  uint32_t r[16];
  uint32_t reserved108;
};

// I/O state (a save format: 84 bytes).
struct Cx4Io {
  uint8_t lock;  // a DMA between two ROM or two RAM addresses; only $7F53 releases it
  uint8_t halted;
  uint8_t irqDisable;
  uint8_t romSelect;
  uint8_t vectors[32];
  uint8_t romWait, ramWait;
  uint8_t suspendEnable, suspendDuration;  // duration 0: until resumed
  uint8_t cacheLoad, cachePage;
  uint8_t pageLock[2];
  uint32_t pageAddress[2];
  uint32_t cacheBase;
  uint16_t startPb;
  uint8_t startPc, reserved59;
  uint8_t dmaEnable, reserved61[3];
  uint32_t dmaSource, dmaTarget;
  uint16_t dmaLength, reserved74;
  uint8_t busEnable, busReading, busWriting, busPending;
  uint32_t busAddress;
};

static_assert(sizeof(Cx4Regs) == 112 && offsetof(Cx4Regs, a) == 8 && offsetof(Cx4Regs, mul) == 16 &&
                  offsetof(Cx4Regs, dpr) == 40 && offsetof(Cx4Regs, r) == 44,
              "Cx4Regs layout");
static_assert(sizeof(Cx4Io) == 84 && offsetof(Cx4Io, romWait) == 36 && offsetof(Cx4Io, pageAddress) == 44 &&
                  offsetof(Cx4Io, startPb) == 56 && offsetof(Cx4Io, dmaSource) == 64 &&
                  offsetof(Cx4Io, busEnable) == 76 && offsetof(Cx4Io, busAddress) == 80,
              "Cx4Io layout");

// One recorded start: count, program bank, PC, cache base (12 bytes).
struct Cx4RunEntry {
  uint32_t count;
  uint16_t pb;
  uint8_t pc, reserved;
  uint32_t cacheBase;
};
static_assert(sizeof(Cx4RunEntry) == 12, "Cx4RunEntry layout");

constexpr size_t kCx4RamSize = 3072;
constexpr size_t kCx4DataRomEntries = 1024;
constexpr size_t kCx4DataRomFileSize = 3072;
constexpr size_t kCx4RunRingSize = 4096;
constexpr size_t kCx4SavePieceSize = 4337;

struct Cx4 {
  uint16_t cache[2][256];
  uint32_t dataRom[kCx4DataRomEntries];
  uint8_t ram[kCx4RamSize];
  Cx4Regs regs;
  Cx4Io io;
  uint32_t stack[8];
  const uint8_t* rom;  // not owned
  uint32_t romSize;
  uint8_t* sram;  // not owned
  uint32_t sramSize;
  uint8_t mapping;  // 0: LoROM-style bus map (nothing selects another)
  uint8_t irq;
  uint32_t dataRomLoaded;
  uint64_t clock;
  int64_t owed;
  uint32_t remainder;
  uint32_t inSync;
  Cx4RunEntry ring[kCx4RunRingSize];
  uint32_t ringCount;
  uint64_t instructions;
  // RDROM diagnostics.
  uint64_t rdromHits;
  uint64_t rdromMap[kCx4DataRomEntries / 64];
  uint64_t rdromQuarter[4];
  uint32_t rdromLowest, rdromHighest;
  uint8_t rdromWarned;
};

// Null when allocation fails. The ROM and RAM images stay the caller's.
Cx4* cx4_create(const uint8_t* rom, uint32_t romSize, uint8_t* sram, uint32_t sramSize);
void cx4_destroy(Cx4* cx4);
void cx4_reset(Cx4* cx4);
// The 4337-byte piece, one transfer per field; the same call saves or loads.
void cx4_saveload(Cx4* cx4, SaveLoadStream* stream);
// Transfers only the chip's 8-byte clock value (execution residue).
void cx4_saveload_clock(Cx4* cx4, SaveLoadStream* stream);
void cx4_sync(Cx4* cx4, uint64_t masterTime);
uint8_t cx4_read(Cx4* cx4, uint16_t address);
void cx4_write(Cx4* cx4, uint16_t address, uint8_t value);
bool cx4_owns_bus(Cx4* cx4);
uint8_t cx4_read_vector_override(Cx4* cx4, uint16_t address);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint16_t address);
uint8_t cx4_irq_pending(Cx4* cx4);
void cx4_irq_acknowledge(Cx4* cx4);
uint8_t cx4_locked(Cx4* cx4);
uint64_t cx4_instructions_executed(Cx4* cx4);
uint32_t cx4_run_ring_count(Cx4* cx4);
// The last min(n, 4096, count) starts, oldest first.
uint32_t cx4_run_ring_copy(Cx4* cx4, Cx4RunEntry* out, uint32_t n);

// ---- Data ROM ----

// Builds the data ROM from closed forms, then cross-checks it against the first file that
// exists: $CORVANE_CX4_ROM, "cx4.rom", "cx4.data.rom", "firmware/cx4.rom", then "cx4.rom" beside
// the ROM path. 1, or 0 for a null block.
bool cx4_load_firmware(Cx4* cx4, const char* romPath);
void cx4_synthesize_data_rom(Cx4* cx4);
// 1 when the file was used (a mismatching file replaces the table), 0 when it could not be
// opened or had the wrong size.
int cx4_verify_against_file(Cx4* cx4, const char* path);
uint32_t cx4_firmware_loaded(Cx4* cx4);
// RDROM: the 24-bit entry at index & $3FF, with the diagnostics below.
uint32_t cx4_read_data_rom(Cx4* cx4, uint32_t index);
uint64_t cx4_rdrom_hits(Cx4* cx4);
uint64_t cx4_rdrom_block_hits(Cx4* cx4, int quarter);
uint32_t cx4_rdrom_distinct(Cx4* cx4);
void cx4_rdrom_index_range(Cx4* cx4, uint32_t* lowest, uint32_t* highest);
