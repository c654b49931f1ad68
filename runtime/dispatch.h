// Computed-target dispatch: translated routines (and the interpreter core) hand a 24-bit guest
// address known only at run time to these calls, which find the translated body for the current
// register widths in the game's dispatch table, or hand the target to the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;

// A translated routine: takes the CPU state block and returns a result code
// (0 return, k >= 1 unwind k more levels, 0x40000000 yield unwind).
using RecompFn = int (*)(CpuState* state);

// One row of the game's dispatch table. Rows are sorted by address (ascending, unsigned).
struct RecompDispatchEntry {
  uint32_t address;  // 24-bit guest entry address
  // Translated bodies indexed by register width (flag_m * 2 + flag_x: M0X0, M0X1, M1X0, M1X1);
  // null where no variant exists.
  RecompFn fn[4];
  // Inline argument bytes that follow every call of the routine in guest code.
  uint8_t inline_arg_bytes;
};

// Snapshot of a work-RAM routine as it was translated: its body only runs while the live bytes
// still hash to this value. Rows are sorted by address.
struct RecompRamRoutineGuard {
  uint32_t address;
  uint32_t length;
  uint32_t hash;  // 32-bit FNV-1a of the routine's bytes
};

// The game's tables (the game module defines them; test binaries use a small stand-in).
extern const RecompDispatchEntry g_dispatch_table[];
extern const size_t g_dispatch_table_count;
extern const RecompRamRoutineGuard g_ram_routine_guards[];
extern const size_t g_ram_routine_guard_count;

// One dispatch event of the crash-report ring.
struct CpuDispatchEvent {
  uint32_t target;     // 24-bit
  uint32_t source;     // 24-bit dispatching site, $FFFFFF when unknown
  const char* func;    // innermost routine name at the time (may be null)
  uint8_t mx;          // register-width index 0-3
  uint8_t found;       // 1 when a body ran
  uint8_t mirror;      // 1 when the body came from the bank-mirror retry
  uint32_t frame;      // frame counter
};

inline constexpr uint32_t kDispatchUnknownSource = 0xFFFFFF;
inline constexpr uint32_t kDispatchLogSize = 1024;

// Main entry of translated routines. Without a body and without any row, S becomes fallback_s
// and the result is 0 (a plain return); with a row but no runnable body, the target runs in
// the interpreter.
int cpu_dispatch_pc_from(CpuState* state, uint32_t target, uint16_t fallback_s, uint32_t source);
int cpu_dispatch_pc(CpuState* state, uint32_t target, uint16_t fallback_s);
// The interpreter core's bounce: runs the body with entry_return = entry_kind; 0 when none.
int cpu_dispatch_pc_paired(CpuState* state, uint32_t target, uint8_t entry_kind);
// Pushes the JSR return address (call_site + 2) and calls the target.
int cpu_dispatch_call_pc(CpuState* state, uint32_t target, uint32_t call_site);
// As cpu_dispatch_call_pc with the return address already pushed (entry_kind bytes plus
// extra further bytes on the guest stack).
int cpu_dispatch_call_pc_pushed(CpuState* state, uint32_t target, uint32_t source,
                                uint8_t entry_kind, uint8_t extra);

// Whether a body exists for the current widths at the target or its FastROM mirror.
bool cpu_dispatch_has_entry(const CpuState* state, uint32_t target);
// The same for the widths index m*2+x, for a caller whose registers are not in a CpuState.
bool cpu_dispatch_has_entry_width(int mx, uint32_t target);
// Inline argument bytes of the row at the target (or its mirror); 0 without a row.
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target);

// Replaces the dispatch and guard tables (rows sorted by address).
void cpu_select_program(const RecompDispatchEntry* table, size_t count,
                        const RecompRamRoutineGuard* guards, size_t guard_count);

// Dispatch log.
uint32_t cpu_dispatch_log_count();
void cpu_dispatch_found_totals(uint64_t* found, uint64_t* not_found);
// The event with total index i; null when i >= total or the event has been overwritten.
const CpuDispatchEvent* cpu_dispatch_log_at(uint32_t i);
// Writes the ring as a report fragment ("dispatch_log" member of a JSON object).
void CpuDispatchLogDumpJson(FILE* file);
