// 65816 instructions rendered on the CPU state block, for the game's translated routines. Every
// flag lives in its flag byte and in its bit of P; register writes honour m and x at run time;
// memory goes through the guest bus with an explicit bank. None of these charge time: the
// routine's blocks do.
#pragma once

#include <cstdint>

#include "runtime/cpu_bus.h"
#include "runtime/cpu_state.h"

namespace guest {

// P from the flag bytes (a nonzero byte counts as 1); stored and returned.
inline uint8_t cpu_mirrors_to_p(CpuState* s) {
  const uint8_t p = static_cast<uint8_t>((s->flag_n ? 0x80 : 0) | (s->flag_v ? 0x40 : 0) |
                                         (s->flag_m ? 0x20 : 0) | (s->flag_x ? 0x10 : 0) |
                                         (s->flag_d ? 0x08 : 0) | (s->flag_i ? 0x04 : 0) |
                                         (s->flag_z ? 0x02 : 0) | (s->flag_c ? 0x01 : 0));
  s->P = p;
  return p;
}

// The flag bytes from P (e untouched). Making the index registers 8 bits wide clears their high
// bytes, as on the chip.
inline void cpu_p_to_mirrors(CpuState* s) {
  const uint8_t p = s->P;
  s->flag_n = (p >> 7) & 1;
  s->flag_v = (p >> 6) & 1;
  s->flag_m = (p >> 5) & 1;
  s->flag_x = (p >> 4) & 1;
  s->flag_d = (p >> 3) & 1;
  s->flag_i = (p >> 2) & 1;
  s->flag_z = (p >> 1) & 1;
  s->flag_c = p & 1;
  if (s->flag_x) {
    s->X &= 0xFF;
    s->Y &= 0xFF;
  }
}

inline void set_flag(CpuState* s, uint8_t* flag, uint8_t bit, bool on) {
  *flag = on ? 1 : 0;
  s->P = static_cast<uint8_t>(on ? (s->P | bit) : (s->P & ~bit));
}
inline void set_n(CpuState* s, bool on) { set_flag(s, &s->flag_n, 0x80, on); }
inline void set_v(CpuState* s, bool on) { set_flag(s, &s->flag_v, 0x40, on); }
inline void set_z(CpuState* s, bool on) { set_flag(s, &s->flag_z, 0x02, on); }
inline void set_c(CpuState* s, bool on) { set_flag(s, &s->flag_c, 0x01, on); }

inline void set_nz(CpuState* s, uint16_t v, bool wide) {
  if (wide) {
    set_n(s, (v & 0x8000) != 0);
    set_z(s, v == 0);
  } else {
    set_n(s, (v & 0x80) != 0);
    set_z(s, (v & 0xFF) == 0);
  }
}

inline bool wide_a(const CpuState* s) { return s->flag_m == 0; }
inline bool wide_xy(const CpuState* s) { return s->flag_x == 0; }

// A write honouring m: only the low byte when m = 1.
inline void cpu_write_a_m(CpuState* s, uint16_t v) {
  s->A = wide_a(s) ? v : static_cast<uint16_t>((s->A & 0xFF00) | (v & 0xFF));
}
inline uint16_t index_value(const CpuState* s, uint16_t v) {
  return wide_xy(s) ? v : static_cast<uint16_t>(v & 0xFF);
}

// REP / SEP: P rebuilt from the flag bytes, bits changed, flag bytes reloaded.
inline void rep(CpuState* s, uint8_t bits) {
  s->P = static_cast<uint8_t>(cpu_mirrors_to_p(s) & ~bits);
  cpu_p_to_mirrors(s);
}
inline void sep(CpuState* s, uint8_t bits) {
  s->P = static_cast<uint8_t>(cpu_mirrors_to_p(s) | bits);
  cpu_p_to_mirrors(s);
}

// Memory operands of the accumulator's or the index registers' width.
inline uint16_t read(CpuState* s, uint8_t bank, uint16_t addr, bool wide) {
  return wide ? cpu_read16(s, bank, addr) : cpu_read8(s, bank, addr);
}
inline void write(CpuState* s, uint8_t bank, uint16_t addr, uint16_t v, bool wide) {
  if (wide)
    cpu_write16(s, bank, addr, v);
  else
    cpu_write8(s, bank, addr, static_cast<uint8_t>(v));
}

// Loads set n and z from the value in the register's width.
inline void lda(CpuState* s, uint16_t v) {
  cpu_write_a_m(s, v);
  set_nz(s, v, wide_a(s));
}
inline void ldx(CpuState* s, uint16_t v) {
  s->X = index_value(s, v);
  set_nz(s, s->X, wide_xy(s));
}
inline void ldy(CpuState* s, uint16_t v) {
  s->Y = index_value(s, v);
  set_nz(s, s->Y, wide_xy(s));
}
inline void sta(CpuState* s, uint8_t bank, uint16_t addr) { write(s, bank, addr, s->A, wide_a(s)); }
inline void stx(CpuState* s, uint8_t bank, uint16_t addr) { write(s, bank, addr, s->X, wide_xy(s)); }
inline void sty(CpuState* s, uint8_t bank, uint16_t addr) { write(s, bank, addr, s->Y, wide_xy(s)); }
inline void stz(CpuState* s, uint8_t bank, uint16_t addr) { write(s, bank, addr, 0, wide_a(s)); }

inline void tax(CpuState* s) { ldx(s, s->A); }
inline void tay(CpuState* s) { ldy(s, s->A); }
inline void txa(CpuState* s) { lda(s, s->X); }
inline void tya(CpuState* s) { lda(s, s->Y); }
inline void tcd(CpuState* s) {
  s->D = s->A;
  set_nz(s, s->D, true);
}
inline void tcs(CpuState* s) { s->S = s->A; }
inline void txs(CpuState* s) { s->S = s->X; }
inline void tsc(CpuState* s) {
  s->A = s->S;
  set_nz(s, s->A, true);
}
inline void xba(CpuState* s) {
  s->A = static_cast<uint16_t>((s->A >> 8) | (s->A << 8));
  set_nz(s, s->A, false);
}
inline void inx(CpuState* s) { ldx(s, static_cast<uint16_t>(s->X + 1)); }
inline void dex(CpuState* s) { ldx(s, static_cast<uint16_t>(s->X - 1)); }
inline void iny(CpuState* s) { ldy(s, static_cast<uint16_t>(s->Y + 1)); }
inline void dey(CpuState* s) { ldy(s, static_cast<uint16_t>(s->Y - 1)); }

inline void ora(CpuState* s, uint16_t v) { lda(s, static_cast<uint16_t>(s->A | v)); }
inline void and_(CpuState* s, uint16_t v) { lda(s, static_cast<uint16_t>(s->A & v)); }

// Shifts and rotates of A in its width; c takes the bit shifted out.
inline uint16_t top_bit(const CpuState* s) { return wide_a(s) ? 0x8000 : 0x80; }
inline uint16_t a_value(const CpuState* s) { return wide_a(s) ? s->A : static_cast<uint16_t>(s->A & 0xFF); }
inline void asl_a(CpuState* s) {
  const uint16_t v = a_value(s);
  set_c(s, (v & top_bit(s)) != 0);
  lda(s, static_cast<uint16_t>(v << 1));
}
inline void lsr_a(CpuState* s) {
  const uint16_t v = a_value(s);
  set_c(s, (v & 1) != 0);
  lda(s, static_cast<uint16_t>(v >> 1));
}
inline void rol_a(CpuState* s) {
  const uint16_t v = a_value(s);
  const bool carry = s->flag_c != 0;
  set_c(s, (v & top_bit(s)) != 0);
  lda(s, static_cast<uint16_t>((v << 1) | (carry ? 1 : 0)));
}

// Compare: register minus operand in the register's width.
inline void compare(CpuState* s, uint16_t reg, uint16_t v, bool wide) {
  const uint32_t mask = wide ? 0xFFFF : 0xFF;
  const uint32_t r = (reg & mask) - (v & mask);
  set_c(s, (reg & mask) >= (v & mask));
  set_nz(s, static_cast<uint16_t>(r), wide);
}
inline void cmp(CpuState* s, uint16_t v) { compare(s, s->A, v, wide_a(s)); }
inline void cpx(CpuState* s, uint16_t v) { compare(s, s->X, v, wide_xy(s)); }

// ADC in A's width, binary or decimal by d.
inline void adc(CpuState* s, uint16_t v) {
  const bool wide = wide_a(s);
  const uint32_t a = wide ? s->A : (s->A & 0xFF);
  const uint32_t b = wide ? v : (v & 0xFF);
  const uint32_t top = wide ? 0x8000 : 0x80;
  uint32_t r;
  if (s->flag_d) {
    uint32_t carry = s->flag_c ? 1 : 0;
    r = 0;
    const int digits = wide ? 4 : 2;
    for (int i = 0; i < digits; ++i) {
      uint32_t d = ((a >> (4 * i)) & 0xF) + ((b >> (4 * i)) & 0xF) + carry;
      carry = d > 9;
      if (carry) d += 6;
      r |= (d & 0xF) << (4 * i);
    }
    set_v(s, (~(a ^ b) & (a ^ r) & top) != 0);
    set_c(s, carry != 0);
  } else {
    r = a + b + (s->flag_c ? 1 : 0);
    set_v(s, (~(a ^ b) & (a ^ r) & top) != 0);
    set_c(s, r > (wide ? 0xFFFFu : 0xFFu));
  }
  lda(s, static_cast<uint16_t>(r));
}

// Read-modify-write decrement / increment of a memory operand in A's width.
inline void dec_mem(CpuState* s, uint8_t bank, uint16_t addr) {
  const bool wide = wide_a(s);
  const uint16_t v = static_cast<uint16_t>(read(s, bank, addr, wide) - 1);
  write(s, bank, addr, v, wide);
  set_nz(s, v, wide);
}
inline void inc_mem(CpuState* s, uint8_t bank, uint16_t addr) {
  const bool wide = wide_a(s);
  const uint16_t v = static_cast<uint16_t>(read(s, bank, addr, wide) + 1);
  write(s, bank, addr, v, wide);
  set_nz(s, v, wide);
}

// Stack: bank 0. One-byte pushes write at S then lower S; two-byte pushes store one word at S - 1.
inline void push8(CpuState* s, uint8_t v) {
  cpu_write8(s, 0, s->S, v);
  s->S = static_cast<uint16_t>(s->S - 1);
}
inline void push16(CpuState* s, uint16_t v) {
  cpu_write16(s, 0, static_cast<uint16_t>(s->S - 1), v);
  s->S = static_cast<uint16_t>(s->S - 2);
}
inline uint8_t pull8(CpuState* s) {
  s->S = static_cast<uint16_t>(s->S + 1);
  return cpu_read8(s, 0, s->S);
}
inline uint16_t pull16(CpuState* s) {
  const uint16_t v = cpu_read16(s, 0, static_cast<uint16_t>(s->S + 1));
  s->S = static_cast<uint16_t>(s->S + 2);
  return v;
}
inline void push_reg(CpuState* s, uint16_t v, bool wide) {
  if (wide)
    push16(s, v);
  else
    push8(s, static_cast<uint8_t>(v));
}
inline uint16_t pull_reg(CpuState* s, bool wide) { return wide ? pull16(s) : pull8(s); }

inline void pha(CpuState* s) { push_reg(s, s->A, wide_a(s)); }
inline void phx(CpuState* s) { push_reg(s, s->X, wide_xy(s)); }
inline void phy(CpuState* s) { push_reg(s, s->Y, wide_xy(s)); }
inline void phd(CpuState* s) { push16(s, s->D); }
inline void phb(CpuState* s) { push8(s, s->DB); }
inline void phk(CpuState* s) { push8(s, s->PB); }
inline void php(CpuState* s) { push8(s, cpu_mirrors_to_p(s)); }
inline void pla(CpuState* s) { lda(s, pull_reg(s, wide_a(s))); }
inline void plx(CpuState* s) { ldx(s, pull_reg(s, wide_xy(s))); }
inline void ply(CpuState* s) { ldy(s, pull_reg(s, wide_xy(s))); }
inline void pld(CpuState* s) {
  s->D = pull16(s);
  set_nz(s, s->D, true);
}
inline void plb(CpuState* s) {
  s->DB = pull8(s);
  set_nz(s, s->DB, false);
}
inline void plp(CpuState* s) {
  s->P = pull8(s);
  cpu_p_to_mirrors(s);
}

}  // namespace guest
