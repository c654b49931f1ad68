// The 65816 instruction set bound straight to the interpreter bridge's bus adapters, for the
// run core's own instructions (see bridge_bus_read_in_step).
#include "runtime/cpu_state.h"
#include "runtime/interp816_internal.h"
#include "runtime/interp_bridge_bus.h"

namespace {

inline CpuState* state_of(Interp816Cpu* c) { return static_cast<CpuState*>(c->user); }

[[gnu::always_inline]] inline uint8_t bus_read(Interp816Cpu* c, uint32_t a) { return bridge_bus_read_in_step(state_of(c), a); }
inline void bus_write(Interp816Cpu* c, uint32_t a, uint8_t v) { bridge_bus_write(c->user, a, v); }
inline bool bus_read_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t* out) {
  return bridge_bus_read_word(c->user, lo, hi, out);
}
inline bool bus_write_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  return bridge_bus_write_word(c->user, lo, hi, v, reversed);
}

#include "runtime/interp816_ops.h"

}  // namespace

int interp_bridge_run_opcode(Interp816Cpu* cpu) { return run_opcode(cpu); }

int interp_bridge_run_seen_opcode(Interp816Cpu* cpu, uint8_t op, uint8_t fetch_master) {
  if ((cpu->stopped | cpu->nmi_wanted | cpu->irq_wanted | cpu->waiting) || g_interp816_profile != 0)
    return run_opcode(cpu);
  // The fetch's timing; the look already left its other effects (bus note, open bus).
  ++s_interp_bus_cycles;
  s_interp_bus_master += fetch_master;
  return run_prefetched(cpu, (static_cast<uint32_t>(cpu->K) << 16) | cpu->PC, op);
}
