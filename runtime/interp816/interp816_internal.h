// Shared between the interpreter's own files only.
#pragma once

#include "runtime/interp816/interp816.h"

// Executes the instruction whose opcode was just fetched (PC past it, cycles = base count);
// adds the conditional extras to cpu->cycles.
void interp816_execute(Interp816Cpu* cpu, uint8_t opcode);
// Interrupt entry through the vector at $00:vector (NMI $FFEA, IRQ $FFEE); adds its extra cycle.
void interp816_interrupt(Interp816Cpu* cpu, uint16_t vector);
// Loads P with the width rules of the instruction paths (emulation forces m = x = 1; x = 1
// clears the high bytes of X and Y).
inline void interp816_load_p(Interp816Cpu* c, uint8_t p) {
  c->n = (p >> 7) & 1;
  c->v = (p >> 6) & 1;
  c->m = (p >> 5) & 1;
  c->x = (p >> 4) & 1;
  c->d = (p >> 3) & 1;
  c->i = (p >> 2) & 1;
  c->z = (p >> 1) & 1;
  c->c = p & 1;
  if (c->e) c->m = c->x = 1;
  if (c->x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}

// Profiling switches, read once from the environment: bit 0 PC sampling, bit 1 opcode timing;
// -1 until read.
extern int g_interp816_profile;
int interp816_profile_read();
void interp816_profile_sample(const Interp816Cpu* cpu);
// Executes the instruction, timing every 64th.
void interp816_profile_execute(Interp816Cpu* cpu, uint8_t opcode);
