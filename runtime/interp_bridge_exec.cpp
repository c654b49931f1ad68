// The 65816 instruction set bound straight to the interpreter bridge's bus adapters, for the
// run core's own instructions (see bridge_bus_read_in_step).
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "runtime/cpu_state.h"
#include "runtime/interp816/interp816_internal.h"
#include "runtime/interp_bridge_bus.h"

namespace {

inline CpuState* state_of(Interp816Cpu* c) { return static_cast<CpuState*>(c->user); }

[[gnu::always_inline]] inline uint8_t bus_read(Interp816Cpu* c, uint32_t a) { return bridge_bus_read_in_step(state_of(c), a); }
[[gnu::noinline]] uint8_t bus_read_out_of_line(Interp816Cpu* c, uint32_t a) { return bus_read(c, a); }
// Instruction bytes mostly come from ROM: that page kind is read here, inline, with the same
// timing, bus note and open-bus byte as any host-page read; the rest takes the full read.
[[gnu::always_inline]] inline uint8_t bus_fetch(Interp816Cpu* c, uint32_t a) {
  const CpuBusPage& page = g_cpu_bus_pages[(a >> 12) & (kCpuBusPages - 1)];
  if (page.kind != CpuPageKind::Rom) return bus_read_out_of_line(c, a);
  const uint8_t* host = page.host;
  interp_bridge_count_page(page);
  const uint8_t v = host[a & 0xFFF];
  *g_cpu_bus_pages_note = a;
  state_of(c)->open_bus = v;
  return v;
}
// Both bytes of an operand word on one ROM page: one look at the page, and what the two byte
// fetches would leave (their timing, the second byte's bus note and open-bus value).
inline bool bus_fetch_word(Interp816Cpu* c, uint32_t a, uint16_t* out) {
  const CpuBusPage& page = g_cpu_bus_pages[(a >> 12) & (kCpuBusPages - 1)];
  if (page.kind != CpuPageKind::Rom || (a & 0xFFF) == 0xFFF) return false;
  const uint8_t* host = page.host + (a & 0xFFF);
  interp_bridge_count_page(page, 2);
  const uint8_t lo = host[0];
  const uint8_t hi = host[1];
  *g_cpu_bus_pages_note = a + 1;
  state_of(c)->open_bus = hi;
  *out = static_cast<uint16_t>(lo | hi << 8);
  return true;
}
// The game's write wrappers read the storing instruction's A, X, Y, S and D from the CpuState, so
// every store of the run core brings them up to date first: far cheaper than copying the registers
// before every instruction, which a game with an empty block hook skips.
[[gnu::always_inline]] inline void sync_store_registers(Interp816Cpu* c) {
  static_assert(offsetof(Interp816Cpu, SP) - offsetof(Interp816Cpu, A) == 6 &&
                    offsetof(CpuState, S) - offsetof(CpuState, A) == 6,
                "A X Y S lie in a row in both");
  CpuState* state = state_of(c);
  std::memcpy(&state->A, &c->A, 8);
  state->D = c->DP;
}
[[gnu::always_inline]] inline void bus_write(Interp816Cpu* c, uint32_t a, uint8_t v) {
  sync_store_registers(c);
  bridge_bus_write_in_step(state_of(c), a, v);
}
// Two byte reads, at `first` then `second`, when both sit on one host page: each with its timing
// and, on the low mirror, its volatile-read counts in order; the bus note and open-bus byte the
// second leaves. False (nothing done) otherwise.
inline bool bus_read_pair(Interp816Cpu* c, uint32_t first, uint32_t second, uint16_t* out) {
  first &= 0xFFFFFF;
  second &= 0xFFFFFF;
  if ((first ^ second) >> 12) return false;
  const CpuBusPage& page = g_cpu_bus_pages[(first >> 12) & (kCpuBusPages - 1)];
  const CpuPageKind kind = page.kind;
  if (kind <= CpuPageKind::Device) return false;
  CpuState* state = state_of(c);
  if (kind != CpuPageKind::Rom && state->ram != g_ram) return false;
  const uint8_t* host = page.host;
  if (kind == CpuPageKind::Rom)
    interp_bridge_count_page(page, 2);
  else
    interp_bridge_count_wram(2);
  const uint8_t lo = host[first & 0xFFF];
  const uint8_t hi = host[second & 0xFFF];
  *g_cpu_bus_pages_note = second;
  state->open_bus = hi;
  if (kind == CpuPageKind::LowWram) {
    s_interp_continuous_read_epoch += 2;
    interp_bridge_note_dynamic(first, lo);
    interp_bridge_note_dynamic(second, hi);
  }
  *out = static_cast<uint16_t>(lo | hi << 8);
  return true;
}
// Word reads on one host page are a pair (no host page lies in the I/O window); inside the
// window they are one access; anything else is two byte reads.
inline bool bus_read_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t* out) {
  if (bus_read_pair(c, lo, hi, out)) return true;
  return bridge_bus_in_word_window(lo, hi) && bridge_bus_read_word(c->user, lo, hi, out);
}
// Two byte writes, `first` then `second`, when both sit on one work-RAM page: one look at the
// page, then each byte as bridge_bus_write_in_step stores it (timed, the write epoch raised, one
// call of the game's write wrapper). False (nothing done) otherwise.
inline bool bus_write_pair(Interp816Cpu* c, uint32_t first, uint8_t v1, uint32_t second, uint8_t v2) {
  first &= 0xFFFFFF;
  second &= 0xFFFFFF;
  if ((first ^ second) >> 12) return false;
  const CpuBusPage& page = g_cpu_bus_pages[(first >> 12) & (kCpuBusPages - 1)];
  if (page.kind < CpuPageKind::Wram) return false;
  CpuState* state = state_of(c);
  interp_bridge_count_wram();
  interp_bridge_write_wram(state, first, v1);
  interp_bridge_count_wram();
  interp_bridge_write_wram(state, second, v2);
  return true;
}
// Word writes to work RAM are a pair in the instruction's byte order; inside the I/O window a
// word in order is one access; anything else is two byte writes.
inline bool bus_write_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  sync_store_registers(c);
  const uint8_t l = static_cast<uint8_t>(v);
  const uint8_t h = static_cast<uint8_t>(v >> 8);
  if (reversed ? bus_write_pair(c, hi, h, lo, l) : bus_write_pair(c, lo, l, hi, h)) return true;
  return !reversed && bridge_bus_in_word_window(lo, hi) && bridge_bus_write_word(c->user, lo, hi, v, reversed);
}

// REP and SEP. The eight flags c z v n i d x m sit in a row, each 0 or 1, so P's bits spread to
// those bytes and one 8-byte mask clears or sets them all; the rest is interp816_load_p's.
constexpr size_t kFlagRow = offsetof(Interp816Cpu, c);
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(Interp816Cpu, z) - kFlagRow < 8 && offsetof(Interp816Cpu, v) - kFlagRow < 8 &&
              offsetof(Interp816Cpu, n) - kFlagRow < 8 && offsetof(Interp816Cpu, i) - kFlagRow < 8 &&
              offsetof(Interp816Cpu, d) - kFlagRow < 8 && offsetof(Interp816Cpu, x) - kFlagRow < 8 &&
              offsetof(Interp816Cpu, m) - kFlagRow < 8);
constexpr std::array<uint64_t, 256> kFlagSpread = [] {
  // P bit k (c z i d x m v n from bit 0) -> the flag's byte in the row.
  const size_t byte_of_bit[8] = {0,
                                 offsetof(Interp816Cpu, z) - kFlagRow,
                                 offsetof(Interp816Cpu, i) - kFlagRow,
                                 offsetof(Interp816Cpu, d) - kFlagRow,
                                 offsetof(Interp816Cpu, x) - kFlagRow,
                                 offsetof(Interp816Cpu, m) - kFlagRow,
                                 offsetof(Interp816Cpu, v) - kFlagRow,
                                 offsetof(Interp816Cpu, n) - kFlagRow};
  std::array<uint64_t, 256> t{};
  for (int p = 0; p < 256; ++p)
    for (int k = 0; k < 8; ++k)
      if (p >> k & 1) t[p] |= uint64_t{1} << (8 * byte_of_bit[k]);
  return t;
}();

[[gnu::always_inline]] inline uint8_t* flag_row(Interp816Cpu* c) { return reinterpret_cast<uint8_t*>(c) + kFlagRow; }
[[gnu::always_inline]] inline void finish_p(Interp816Cpu* c) {
  if (c->e) c->m = c->x = 1;
  if (c->x) {
    c->X &= 0xFF;
    c->Y &= 0xFF;
  }
}
inline uint8_t fetch_operand_byte(Interp816Cpu* c) {
  const uint8_t v = bus_fetch(c, (static_cast<uint32_t>(c->K) << 16) | c->PC);
  c->PC = static_cast<uint16_t>(c->PC + 1);
  return v;
}
// REP (kSet false) clears and SEP sets the flags of the operand's bits.
template <bool kSet>
inline void op_flags(Interp816Cpu* c) {
  const uint64_t mask = kFlagSpread[fetch_operand_byte(c)];
  uint64_t row;
  memcpy(&row, flag_row(c), sizeof row);
  row = kSet ? row | mask : row & ~mask;
  memcpy(flag_row(c), &row, sizeof row);
  finish_p(c);
}
inline void op_rep(Interp816Cpu* c) { op_flags<false>(c); }
inline void op_sep(Interp816Cpu* c) { op_flags<true>(c); }

#include "runtime/interp816/interp816_ops.h"

}  // namespace

int interp_bridge_run_opcode(Interp816Cpu* cpu) { return run_opcode(cpu); }

int interp_bridge_run_seen_opcode(Interp816Cpu* cpu, uint32_t pc24, uint8_t op, uint8_t fetch_master) {
  // The four request bytes sit together: one load tells whether any is set.
  static_assert(offsetof(Interp816Cpu, nmi_wanted) == offsetof(Interp816Cpu, irq_wanted) + 1 &&
                offsetof(Interp816Cpu, waiting) == offsetof(Interp816Cpu, irq_wanted) + 2 &&
                offsetof(Interp816Cpu, stopped) == offsetof(Interp816Cpu, irq_wanted) + 3);
  uint32_t requests;
  memcpy(&requests, &cpu->irq_wanted, sizeof requests);
  if (requests != 0 || g_interp816_profile != 0) return run_opcode(cpu);
  // The fetch's timing; the look already left its other effects (bus note, open bus).
  ++s_interp_bus_cycles;
  s_interp_bus_master += fetch_master;
  return run_prefetched(cpu, pc24, op);
}
