// 65816 interpreter: one instruction per call against a bus given as callbacks.
// Used by the interpreter bridge (game main program) and by the SA-1 model.
// Bus access goes only through the instance's callbacks; the interpreter keeps no memory.
#pragma once

#include <cstdint>

struct SaveLoadStream;

// Byte read of a 24-bit address (code and data).
typedef uint8_t (*Interp816ReadFn)(void* user, uint32_t addr);
// Byte write of a 24-bit address (data and pushes).
typedef void (*Interp816WriteFn)(void* user, uint32_t addr, uint8_t value);
// Optional 16-bit read in one access: true when done (value in *out), false to fall back to two bytes.
typedef bool (*Interp816ReadWordFn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t* out);
// Optional 16-bit write in one access; `reversed` asks for the high byte first. False: fall back.
typedef bool (*Interp816WriteWordFn)(void* user, uint32_t addr_lo, uint32_t addr_hi, uint16_t value,
                                     bool reversed);

struct Interp816Cpu {
  void* user;
  Interp816ReadFn read;
  Interp816WriteFn write;
  Interp816ReadWordFn read_word;    // may be null
  Interp816WriteWordFn write_word;  // may be null
  // Registers. With an 8-bit accumulator A's high byte (B) keeps its value.
  uint16_t A, X, Y, SP, PC, DP;
  uint8_t K, DB;
  // Status flags and the emulation flag, each 0 or 1.
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t irq_wanted;        // cleared when the IRQ is taken
  uint8_t nmi_wanted;        // cleared when the NMI is taken
  uint8_t waiting;           // WAI executed
  uint8_t stopped;           // STP executed
  uint8_t brk_hook_enabled;  // BRK does nothing beyond its fetch
  uint8_t cycles;            // cycles of the instruction in progress
};

// Size of the save block written by interp816_saveload.
constexpr int kInterp816SaveBlockSize = 28;

// Base cycles per opcode (8-bit registers, no conditional extras).
extern const int32_t cyclesPerOpcode[256];

// K:PC of the opcode most recently fetched (attributes guest writes to an instruction).
extern uint32_t g_interp816_cur_pc;
extern uint64_t s_interp816_opcodes_run;  // calls of interp816_runOpcode
extern uint64_t s_interp816_insns;        // instructions executed
extern uint64_t s_interp816_cycles;       // their cycles

// New heap instance: callbacks set, word callbacks null, all state 0, BRK hook enabled.
// Does not reset; returns null only when memory runs out.
Interp816Cpu* interp816_init(void* user, Interp816ReadFn read, Interp816WriteFn write);
void interp816_free(Interp816Cpu* cpu);
// Power-on state: emulation mode, 8-bit registers, i = 1, SP = $0100, PC from $00:FFFC.
// Keeps the callbacks and the BRK-hook setting.
void interp816_reset(Interp816Cpu* cpu);
void interp816_set_brk_hook_enabled(Interp816Cpu* cpu, int enabled);
// One transfer of the 28-byte save block, in the stream's direction.
void interp816_saveload(Interp816Cpu* cpu, SaveLoadStream* stream);
// Runs one instruction (or takes a pending interrupt); returns the cycles used.
int interp816_runOpcode(Interp816Cpu* cpu);
uint8_t interp816_getFlags(const Interp816Cpu* cpu);
void interp816_setFlags(Interp816Cpu* cpu, uint8_t p);

uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
// Print the profiles to standard error and clear them.
void interp816_perf_dump();
void interp816_opcode_hist_dump();
// Host time in nanoseconds from the performance counter (0 when unavailable).
uint64_t corvane_host_now_ns();
