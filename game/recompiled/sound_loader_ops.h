// Operand forms the sound-bank loader's routines use beyond guest_ops.h: direct-page operands
// (each instruction charging the extra cycle while D's low byte is set, through routine_dp),
// long pointers on the direct page ([dp] and [dp],Y, whose index carries into the bank), long
// indexed work-RAM tables, the rotate of a direct-page word and the LoROM pointer of the passes.
#pragma once

#include <cstdint>

#include "game/recompiled/guest_ops.h"
#include "game/recompiled/routine_conventions.h"
#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace loader {

using namespace guest;

// A 24-bit read of A's width: the second byte of a word comes from the next address, carrying
// into the bank.
inline uint16_t read_long(CpuState* s, uint32_t ea, bool wide) {
  const uint8_t lo = cpu_read8(s, static_cast<uint8_t>(ea >> 16), static_cast<uint16_t>(ea));
  if (!wide) return lo;
  const uint32_t next = (ea + 1) & 0xFFFFFF;
  const uint8_t hi = cpu_read8(s, static_cast<uint8_t>(next >> 16), static_cast<uint16_t>(next));
  return static_cast<uint16_t>(lo | (hi << 8));
}
inline void write_long(CpuState* s, uint32_t ea, uint16_t v, bool wide) {
  cpu_write8(s, static_cast<uint8_t>(ea >> 16), static_cast<uint16_t>(ea), static_cast<uint8_t>(v));
  if (!wide) return;
  const uint32_t next = (ea + 1) & 0xFFFFFF;
  cpu_write8(s, static_cast<uint8_t>(next >> 16), static_cast<uint16_t>(next), static_cast<uint8_t>(v >> 8));
}

// Direct-page operands of A's width.
inline uint16_t dp_read(CpuState* s, uint8_t off) { return read(s, 0, routine_dp(s, off), wide_a(s)); }
inline void lda_dp(CpuState* s, uint8_t off) { lda(s, dp_read(s, off)); }
inline void sta_dp(CpuState* s, uint8_t off) { write(s, 0, routine_dp(s, off), s->A, wide_a(s)); }
inline void stz_dp(CpuState* s, uint8_t off, uint16_t index = 0) {
  write(s, 0, routine_dp(s, off, index), 0, wide_a(s));
}
inline void adc_dp(CpuState* s, uint8_t off) { adc(s, dp_read(s, off)); }
inline void cmp_dp(CpuState* s, uint8_t off) { cmp(s, dp_read(s, off)); }
inline void inc_dp(CpuState* s, uint8_t off) { inc_mem(s, 0, routine_dp(s, off)); }
inline void dec_dp(CpuState* s, uint8_t off) { dec_mem(s, 0, routine_dp(s, off)); }
inline void ldy_dp(CpuState* s, uint8_t off) { ldy(s, read(s, 0, routine_dp(s, off), wide_xy(s))); }

// The effective address of [dp],Y (Y = 0 for [dp]).
inline uint32_t dp_pointer(CpuState* s, uint8_t off, uint16_t index) {
  const uint16_t at = routine_dp(s, off);
  const uint32_t lo = cpu_read8(s, 0, at);
  const uint32_t hi = cpu_read8(s, 0, static_cast<uint16_t>(at + 1));
  const uint32_t bank = cpu_read8(s, 0, static_cast<uint16_t>(at + 2));
  return ((bank << 16 | hi << 8 | lo) + index) & 0xFFFFFF;
}
inline void lda_ptr(CpuState* s, uint8_t off, uint16_t index = 0) {
  lda(s, read_long(s, dp_pointer(s, off, index), wide_a(s)));
}

// Long indexed operands (no page-crossing cycle).
inline uint32_t long_x(uint32_t base, uint16_t x) { return (base + x) & 0xFFFFFF; }
inline void lda_long_x(CpuState* s, uint32_t base) { lda(s, read_long(s, long_x(base, s->X), wide_a(s))); }
inline void sta_long_x(CpuState* s, uint32_t base) { write_long(s, long_x(base, s->X), s->A, wide_a(s)); }

inline void clc(CpuState* s) { set_c(s, false); }
inline void sec(CpuState* s) { set_c(s, true); }

inline void rol_dp(CpuState* s, uint8_t off) {
  const bool wide = wide_a(s);
  const uint16_t at = routine_dp(s, off);
  const uint16_t v = read(s, 0, at, wide);
  const bool carry = s->flag_c != 0;
  set_c(s, (v & (wide ? 0x8000 : 0x80)) != 0);
  const uint16_t r = static_cast<uint16_t>((v << 1) | (carry ? 1 : 0));
  write(s, 0, at, r, wide);
  set_nz(s, r, wide);
}
// A ROM offset (its low word in A, its high word in $66) made a LoROM pointer at $64/$66 and added
// to the one at `base`: the offset's low 15 bits into the address with bit 15 on, the rest into the
// bank, the address's carry going on into the bank.
inline void lorom_pointer(CpuState* s, uint8_t base) {
  asl_a(s);
  rol_dp(s, 0x66);
  lsr_a(s);
  and_(s, 0x7FFF);
  clc(s);
  adc_dp(s, base);
  ora(s, 0x8000);
  sta_dp(s, 0x64);
  lda_dp(s, 0x66);
  adc_dp(s, static_cast<uint8_t>(base + 2));
  sta_dp(s, 0x66);
}
inline void inc_a(CpuState* s) { lda(s, static_cast<uint16_t>(a_value(s) + 1)); }
inline void eor(CpuState* s, uint16_t v) { lda(s, static_cast<uint16_t>(s->A ^ v)); }
inline void cpy(CpuState* s, uint16_t v) { compare(s, s->Y, v, wide_xy(s)); }
inline void tyx(CpuState* s) { ldx(s, s->Y); }

}  // namespace loader
