/*
 * Holds the register block, work RAM and interrupt nesting depth that guest code shares, and sets
 * a register block's starting values.
 */
#include "runtime/cpu_state.h"

CpuState g_cpu;
alignas(64) uint8_t g_ram[kWorkRamSize];
int32_t snes_frame_counter = 0;
int g_interrupt_context_depth = 0;

void cpu_state_init(CpuState* state, uint8_t* ram) {
  *state = CpuState{};
  state->S = 0x01FF;
  // 0x34 is m (0x20), x (0x10) and i (0x04), so P agrees with the flag bytes set below.
  state->P = 0x34;
  state->flag_m = 1;
  state->flag_x = 1;
  state->flag_e = 1;
  state->flag_i = 1;
  state->ram = ram;
}

void cpu_interrupt_context_enter() { ++g_interrupt_context_depth; }

int cpu_interrupt_context_leave() {
  if (g_interrupt_context_depth > 0) --g_interrupt_context_depth;
  return g_interrupt_context_depth;
}

bool cpu_interrupt_context_active() { return g_interrupt_context_depth != 0; }
