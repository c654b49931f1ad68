// The one 65816 register block all guest code runs on: translated routines take it as
// their only argument, and the interpreter bridge copies its registers in and out of it.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpuState {
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  // How the routine now running was entered: 0 none recorded, 2 JSR (2-byte return address
  // on the guest stack), 3 JSL (3 bytes). 1 is an old boolean form meaning "size unknown".
  uint8_t entry_return;
  uint8_t P;
  // One byte per status flag (0 or 1); translated code works on these and rebuilds P
  // as n7 v6 m5 x4 d3 i2 z1 c0.
  uint8_t flag_m, flag_x, flag_e, flag_n, flag_v, flag_z, flag_c, flag_i, flag_d;
  // Last byte that crossed the data bus; unmapped reads return it.
  uint8_t open_bus;
  uint8_t* ram;  // the 128 KiB work RAM ($7E0000-$7FFFFF)
  uint64_t cycles;         // 65816 CPU cycles
  uint64_t master_cycles;  // position on the 21,477,272 Hz master clock
  // master_cycles as it stood when the current block began; coprocessors sync to it.
  uint64_t published_master;
};

inline constexpr size_t kWorkRamSize = 0x20000;

extern CpuState g_cpu;
extern uint8_t g_ram[kWorkRamSize];

// Frames completed since the last reset (signed 32-bit); printed by every per-frame log.
// Advanced and reset by the frame driver.
extern int32_t snes_frame_counter;

void cpu_state_init(CpuState* state, uint8_t* ram);

// Register-width variant index of a routine or dispatch row: 0 M0X0, 1 M0X1, 2 M1X0, 3 M1X1.
inline int cpu_width_index(const CpuState* s) { return s->flag_m * 2 + s->flag_x; }

// Nesting of interrupt-handler runs entered through the tier dispatch.
extern int g_interrupt_context_depth;
void cpu_interrupt_context_enter();
// Leaves one level (never below 0) and returns the new depth.
int cpu_interrupt_context_leave();
bool cpu_interrupt_context_active();
