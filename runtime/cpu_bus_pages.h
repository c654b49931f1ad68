// Page decode of the guest bus: what each 4 KiB page of the 24-bit space is, for the accesses
// that need no device behind them. Work RAM (banks $7E/$7F and the low mirror) and the ROM of
// plain LoROM and HiROM boards resolve to host memory here; everything else is a device page and
// takes the full decode of cpu_read8. The table fills lazily and is dropped whenever the machine,
// its cartridge or the cartridge's mapping generation changes.
#pragma once

#include <cstdint>

#include "console/cart.h"
#include "console/snes.h"

enum class CpuPageKind : uint8_t {
  Unknown = 0,  // not decoded yet
  Device,       // registers, battery RAM, coprocessors, unmapped (and work RAM on S-DD1 boards,
                // whose decompressor watches bank $40-$FF reads): the full decode
  Rom,          // cartridge ROM, `rom` points at the page's first byte
  Wram,         // banks $7E/$7F: work RAM at `wram` + page offset
  LowWram,      // $0000-$1FFF of banks $00-$3F/$80-$BF: the first 8 KiB of work RAM
};

struct CpuBusPage {
  // The page's first byte in host memory: the ROM image, or for work-RAM pages the machine's
  // own work RAM (g_ram; a CpuState with other work RAM uses `wram` instead).
  union {
    uint8_t* rom;
    uint8_t* host;
  };
  uint32_t wram;  // work-RAM offset of the page's first byte
  CpuPageKind kind;
  // Master clocks of one access anywhere in a host-memory page (cpu_region_speed), with FastROM
  // off and on.
  uint8_t speed[2];
};

inline constexpr int kCpuBusPages = 1 << 12;

extern CpuBusPage g_cpu_bus_pages[kCpuBusPages];
extern uint32_t g_cpu_bus_pages_generation;
extern const Snes* g_cpu_bus_pages_snes;
extern Cart* g_cpu_bus_pages_cart;  // the machine's cartridge when the table was keyed
// Where a host-page access notes its bus address: the cartridge's lastCpuBus, or a spare word
// when there is no cartridge (so the note needs no test).
extern uint32_t* g_cpu_bus_pages_note;

// Decodes the page (dropping the whole table first when its key is stale).
const CpuBusPage& cpu_bus_page_decode(uint32_t address24);

// Drops the table when the machine or the mapping generation changed since it was filled.
inline void cpu_bus_pages_validate() {
  if (g_cpu_bus_pages_generation != g_cart_map_generation || g_cpu_bus_pages_snes != g_snes)
    (void)cpu_bus_page_decode(0);
}

// The page of a 24-bit address, for callers that validated the table since anything could have
// changed the mapping (the interpreter bridge does so before each instruction).
inline const CpuBusPage& cpu_bus_page_unchecked(uint32_t address24) {
  const CpuBusPage& p = g_cpu_bus_pages[(address24 >> 12) & (kCpuBusPages - 1)];
  if (p.kind != CpuPageKind::Unknown) return p;
  return cpu_bus_page_decode(address24);
}

// The page of a 24-bit address.
inline const CpuBusPage& cpu_bus_page(uint32_t address24) {
  const CpuBusPage& p = g_cpu_bus_pages[(address24 >> 12) & (kCpuBusPages - 1)];
  // A machine's cartridge record never changes, so the machine and the mapping generation are
  // the whole key.
  if (p.kind != CpuPageKind::Unknown && g_cpu_bus_pages_generation == g_cart_map_generation &&
      g_cpu_bus_pages_snes == g_snes)
    return p;
  return cpu_bus_page_decode(address24);
}
