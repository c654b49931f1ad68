// The scheme every translated routine of the game follows: its entry (call-stack level, yield at
// the header), its prologue (entry S, entry-return kind, expected return address), its blocks
// (watchdog, deadline yield, cycle charge), calls, tail transfers and returns.
//
// A routine's result: 0 continue in the caller; k > 0 the caller abandons k more frames (a
// translated caller that receives it pops its own level and returns k - 1); the yield value
// 0x40000000 travels back the same way and the runtime knows it by its own unwind state.
//
//   int bank_80_87C9_M0X0(CpuState* s) {
//     int r;
//     if (routine_enter(s, "bank_80_87C9_M0X0", 0x8087C9, false, &r)) return r;
//     RoutineEntry e = routine_prologue(s);
//     if (routine_block(s, 0x8087C9, 13, &r)) return r;
//     ...
//     return routine_return(s, e, 3, 0x8087D1);
//   }
#pragma once

#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "runtime/recomp_stack.h"

// Values an activation keeps: the entry S and entry-return kind (inherited through tail
// transfers) and the return address the caller left (24-bit, -1 when the kind is not 2 or 3).
struct RoutineEntry {
  uint16_t entry_s;
  uint8_t kind;
  int32_t expected;
};

// The header: pushes the routine's level; when the scheduler's deadline has passed (or, for the
// routines that always run interpreted inside the scheduler, whenever it runs) pops the level
// again and stores the yield result with the routine's own address. True: return *result.
bool routine_enter(CpuState* s, const char* name, uint32_t self, bool yields_in_scheduler, int* result);

// Takes the entry S and kind (or the pending tail-call context), reads the return address the
// caller left on the stack and records the entry S on the routine's level.
RoutineEntry routine_prologue(CpuState* s);

// Cost of one cycle in master clocks: 6 with FastROM on, else 8; bank $00 code always 8.
uint32_t routine_cycle_clocks(bool slow_bank);

// A block start: watchdog, deadline yield (true: return *result), then the block's charge.
bool routine_block(CpuState* s, uint32_t address, uint32_t cycles, int* result, bool slow_bank = false);

// One extra cycle where the instruction runs (direct page with D's low byte set, a page-crossing
// indexed read, a taken branch); the published clock stays.
void routine_extra_cycle(CpuState* s);

// The width variants of a call target, indexed by (m << 1) | x; null where none exists.
using RoutineVariants = RecompFn[4];

// JSR (frame 2) or JSL (frame 3) from `site` to `target`: pushes the return address, sets the
// entry-return kind, runs the variant for the live widths or the interpreter over the pushed
// frame; JSL restores PB afterwards. Returns the callee's result.
int routine_call(CpuState* s, uint32_t site, uint32_t target, const RoutineVariants& variants, int frame);

// Tail transfer to `target` (a variant chosen by the caller's own widths): hands the entry S and
// kind on, runs it, pops this routine's level and returns its result unchanged.
int routine_tail(CpuState* s, const RoutineEntry& e, RecompFn target);

// RTS (frame 2) or RTL (frame 3) at `site`: pops the return address and ends the activation as
// the return protocol decides (normal return, ancestor skip, dispatch of the popped target, the
// interpreter, or a yield to the run that owns the bounce).
int routine_return(CpuState* s, const RoutineEntry& e, int frame, uint32_t site);

// RTI: pulls P and drops the return address (3 bytes in native mode, 2 in emulation mode); the
// runtime's interrupt delivery resumes the interrupted code.
int routine_rti(CpuState* s);

// A direct-page operand's bank-0 address (D + offset + index, within 16 bits); charges the extra
// cycle while D's low byte is not zero.
uint16_t routine_dp(CpuState* s, uint16_t offset, uint16_t index = 0);

// An indexed absolute operand's 24-bit address (carrying into the bank past $FFFF). A read
// whose index crosses a page of the base charges the extra cycle; a write never does.
uint32_t routine_indexed(CpuState* s, uint8_t bank, uint16_t base, uint16_t index, bool read);

// A conditional branch: charges the taken branch's extra cycle and returns whether it is taken.
bool routine_branch(CpuState* s, bool taken);

// Inside a routine body (with `s` the CPU state and `int r` in scope): a block start that may
// yield, and a call whose non-zero result abandons this routine's level too.
#define BLOCK(address, cycles)                           \
  do {                                                   \
    if (routine_block(s, address, cycles, &r)) return r; \
  } while (0)
#define CALL(site, target, variants, frame)                            \
  do {                                                                 \
    const int called = routine_call(s, site, target, variants, frame); \
    if (called != 0) {                                                 \
      RecompStackPop();                                                \
      return called - 1;                                               \
    }                                                                  \
  } while (0)
