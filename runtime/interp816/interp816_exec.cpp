// The 65816 instruction set bound to the instance's bus callbacks, and the interpreter's public
// step.
#include "runtime/interp816/interp816_internal.h"

namespace {

// Addresses pass through unmasked; rd8 and wr8 in the instruction set cut them to 24 bits first.
inline uint8_t bus_read(Interp816Cpu* c, uint32_t a) { return c->read(c->user, a); }
inline void bus_write(Interp816Cpu* c, uint32_t a, uint8_t v) { c->write(c->user, a, v); }
// A missing callback and one that declines both give false, and the caller then makes two byte
// accesses.
inline bool bus_read_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t* out) {
  return c->read_word && c->read_word(c->user, lo, hi, out);
}
inline bool bus_write_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  return c->write_word && c->write_word(c->user, lo, hi, v, reversed);
}

#include "runtime/interp816/interp816_ops.h"

}  // namespace

void interp816_interrupt(Interp816Cpu* c, uint16_t vec) { interrupt_entry(c, vec); }

// Gives the instruction set, local to this unit, a linkable name for the profiler's timed path.
void interp816_execute(Interp816Cpu* cpu, uint8_t opcode) { execute(cpu, opcode); }

int interp816_runOpcode(Interp816Cpu* cpu) { return run_opcode(cpu); }
