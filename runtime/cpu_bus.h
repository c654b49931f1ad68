// Guest bus access for translated code: every memory access of a translated routine goes
// through these calls, which decode the 24-bit address as the console's CPU bus does.
#pragma once

#include <cstdint>

struct CpuState;

uint8_t cpu_read8(CpuState* state, uint8_t bank, uint16_t address);
// Little-endian word: low byte at the address, high byte at address + 1 in the same bank.
uint16_t cpu_read16(CpuState* state, uint8_t bank, uint16_t address);

// The framework's byte write. Translated routines call cpu_write8, the game module's observing
// wrapper, which calls this once; the runtime's own byte writes call it directly.
void DorvakCoreCpuWrite8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value);
// Defined by whoever links the final binary (the game module, or the test stubs).
void cpu_write8(CpuState* state, uint8_t bank, uint16_t address, uint8_t value);
void cpu_write16(CpuState* state, uint8_t bank, uint16_t address, uint16_t value);

// The same accesses charging their bus time to the state's master clock.
uint8_t cpu_read8_paced(CpuState* state, uint8_t bank, uint16_t address);
uint16_t cpu_read16_paced(CpuState* state, uint8_t bank, uint16_t address);
void cpu_write8_paced(CpuState* state, uint8_t bank, uint16_t address, uint8_t value);
void cpu_write16_paced(CpuState* state, uint8_t bank, uint16_t address, uint16_t value);

// Bit 0 of the last value written to $420D (FastROM select).
extern uint8_t g_memsel;

// Master clocks of one access at a 24-bit address (the console's memory timing), with FastROM
// as given.
constexpr uint32_t cpu_region_speed_with(uint32_t address24, bool fast) {
  const uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  const uint16_t a = static_cast<uint16_t>(address24);
  if (bank >= 0x40 && bank <= 0x7F) return 8;
  if (bank >= 0xC0) return fast ? 6 : 8;
  if (a >= 0x8000) return (bank >= 0x80 && fast) ? 6 : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}

// Work RAM (banks $7E/$7F and the low mirror) is slow whatever $420D selects.
inline constexpr uint32_t kWorkRamAccessMaster = 8;
static_assert(cpu_region_speed_with(0x7E0000, true) == kWorkRamAccessMaster &&
              cpu_region_speed_with(0x7FFFFF, true) == kWorkRamAccessMaster &&
              cpu_region_speed_with(0x801FFF, true) == kWorkRamAccessMaster &&
              cpu_region_speed_with(0x000000, false) == kWorkRamAccessMaster);

// The same with FastROM as last selected through $420D.
inline uint32_t cpu_region_speed(uint32_t address24) { return cpu_region_speed_with(address24, g_memsel & 1); }
// Battery-RAM offset of a bus address, or -1.
int32_t cpu_sram_offset(uint8_t bank, uint16_t address);

// Main-CPU access estimate, raised by 256 on every register access of the guest bus.
extern uint64_t g_main_cpu_cycles_estimate;
// The interpreter's current 24-bit PC, stored by the interpreter bridge while the state
// write log is on; printed by diagnostics.
extern uint32_t g_interp_wlog_pc24;

// Write-log scope (CORVANE_WLOG): the call stack opens a scope for routines with the write-log
// prefix and closes it on their pop.
bool wlog_scope_available();
void wlog_scope_enter(const char* name);
void wlog_scope_exit();
// Whether a scope is open now (whoever opened it).
bool wlog_scope_open();
// Reads the address-log settings (CORVANE_WLOG_ADDR ...) once.
void wlog_addr_lazy();

// Game-module observer after every work-RAM word store of the guest bus (offset of the low byte,
// old and new word). The byte observer is debug_on_wram_write_byte (console/game_hooks.h).
void debug_on_wram_write_word(uint32_t offset, uint16_t old_value, uint16_t new_value);

// Hook told of work-RAM stores into the stage window ($1E71-$1E79 of bank $7E / low mirror).
using CpuStageWindowStoreHook = void (*)(uint32_t offset, uint32_t interp_pc);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook hook);
