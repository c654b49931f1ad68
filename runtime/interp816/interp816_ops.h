// The 65816 instruction set: addressing, widths, decimal mode and per-instruction cycle extras,
// over a bus binding. Whoever includes this file defines first, in the namespace it includes it
// into, the four operations every access goes through:
//   uint8_t bus_read(Interp816Cpu* c, uint32_t addr24);
//   void bus_write(Interp816Cpu* c, uint32_t addr24, uint8_t value);
//   bool bus_read_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t* out);  // false: 2 bytes
//   bool bus_write_word(Interp816Cpu* c, uint32_t lo, uint32_t hi, uint16_t value, bool reversed);
// A binding may also define, for the bytes of the instruction stream,
//   uint8_t bus_fetch(Interp816Cpu* c, uint32_t addr24);  // what bus_read does at the address
//   bool bus_fetch_word(Interp816Cpu* c, uint32_t addr24, uint16_t* out);  // false: 2 fetches
// for a stack word
//   bool bus_read_pair(Interp816Cpu* c, uint32_t first, uint32_t second, uint16_t* out);
//   bool bus_write_pair(Interp816Cpu* c, uint32_t first, uint8_t v1, uint32_t second, uint8_t v2);
// and for REP and SEP (the instruction after its opcode fetch)
//   void op_rep(Interp816Cpu* c);  void op_sep(Interp816Cpu* c);
// (the defaults below forward to bus_read, decline every word and pair, and load P through
// interp816_load_p); a word fetch or pair must leave what the two byte accesses would. The interpreter's own binding calls the instance's
// callbacks; the interpreter bridge binds its bus adapters directly so their fast paths compile
// into the instruction code. Both bindings run
// the same instructions. Included once per binding (after runtime/interp816/interp816_internal.h, inside
// an unnamed namespace), so it has no include guard.
//
// Provides execute (one instruction whose opcode was just fetched), interrupt_entry (an interrupt
// through a vector) and run_opcode (what interp816_runOpcode does).

using Cpu = Interp816Cpu;

// Effective address of a data operand: the low byte's address and the high byte's address.
struct Ea {
  uint32_t lo;
  uint32_t hi;
};

enum Mode {
  kImm,
  kDp,
  kDpX,
  kDpY,
  kAbs,
  kAbsX,
  kAbsY,
  kLong,
  kLongX,
  kDpInd,
  kDpIndX,
  kDpIndY,
  kDpIndL,
  kDpIndLY,
  kSr,
  kSrIndY,
};

inline uint8_t rd8(Cpu* c, uint32_t a) { return bus_read(c, a & 0xFFFFFF); }

// The default instruction-stream read; a binding's own (non-template) bus_fetch is preferred.
template <typename C>
inline uint8_t bus_fetch(C* c, uint32_t a) {
  return bus_read(c, a);
}
template <typename C>
inline bool bus_fetch_word(C*, uint32_t, uint16_t*) {
  return false;
}
template <typename C>
inline bool bus_read_pair(C*, uint32_t, uint32_t, uint16_t*) {
  return false;
}
// The default pair write declines at compile time, so a binding without one keeps the plain
// byte pushes unchanged.
struct PairDeclined {
  explicit constexpr operator bool() const { return false; }
};
template <typename R>
inline constexpr bool kPairDeclined = false;
template <>
inline constexpr bool kPairDeclined<PairDeclined> = true;
template <typename C>
inline PairDeclined bus_write_pair(C*, uint32_t, uint8_t, uint32_t, uint8_t) {
  return {};
}
inline void wr8(Cpu* c, uint32_t a, uint8_t v) { bus_write(c, a & 0xFFFFFF, v); }

inline uint16_t rd16(Cpu* c, uint32_t lo, uint32_t hi) {
  uint16_t v;
  if (bus_read_word(c, lo, hi, &v)) return v;
  uint16_t l = rd8(c, lo);
  return (uint16_t)(l | (rd8(c, hi) << 8));
}

inline void wr16(Cpu* c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  if (bus_write_word(c, lo, hi, v, reversed)) return;
  if (reversed) {
    wr8(c, hi, (uint8_t)(v >> 8));
    wr8(c, lo, (uint8_t)v);
  } else {
    wr8(c, lo, (uint8_t)v);
    wr8(c, hi, (uint8_t)(v >> 8));
  }
}

inline uint8_t fetch8(Cpu* c) {
  uint8_t v = bus_fetch(c, ((uint32_t)c->K << 16) | c->PC);
  c->PC = (uint16_t)(c->PC + 1);
  return v;
}

inline uint16_t fetch16(Cpu* c) {
  uint16_t w;
  if (bus_fetch_word(c, ((uint32_t)c->K << 16) | c->PC, &w)) {
    c->PC = (uint16_t)(c->PC + 2);
    return w;
  }
  uint16_t l = fetch8(c);
  return (uint16_t)(l | (fetch8(c) << 8));
}

inline uint32_t fetch24(Cpu* c) {
  uint32_t l = fetch16(c);
  return l | ((uint32_t)fetch8(c) << 16);
}

// In emulation mode every push and pull keeps S in page 1.
inline uint16_t sp_step(const Cpu* c, uint16_t sp, int delta) {
  return c->e ? (uint16_t)(0x100 | ((sp + delta) & 0xFF)) : (uint16_t)(sp + delta);
}

inline void push8(Cpu* c, uint8_t v) {
  wr8(c, c->SP, v);
  c->SP = sp_step(c, c->SP, -1);
}

inline uint8_t pull8(Cpu* c) {
  c->SP = sp_step(c, c->SP, 1);
  return rd8(c, c->SP);
}

inline void push16(Cpu* c, uint16_t v) {
  if constexpr (!kPairDeclined<decltype(bus_write_pair(c, 0u, uint8_t{}, 0u, uint8_t{}))>) {
    const uint16_t first = c->SP;
    const uint16_t second = sp_step(c, first, -1);
    if (bus_write_pair(c, first, (uint8_t)(v >> 8), second, (uint8_t)v)) {
      c->SP = sp_step(c, second, -1);
      return;
    }
  }
  push8(c, (uint8_t)(v >> 8));
  push8(c, (uint8_t)v);
}

inline uint16_t pull16(Cpu* c) {
  const uint16_t first = sp_step(c, c->SP, 1);
  const uint16_t second = sp_step(c, first, 1);
  uint16_t w;
  if (bus_read_pair(c, first, second, &w)) {
    c->SP = second;
    return w;
  }
  uint16_t l = pull8(c);
  return (uint16_t)(l | (pull8(c) << 8));
}

inline uint8_t flags_of(const Cpu* c) {
  return (uint8_t)((c->n << 7) | (c->v << 6) | (c->m << 5) | (c->x << 4) | (c->d << 3) | (c->i << 2) |
                   (c->z << 1) | c->c);
}

// REP and SEP through the status byte; a binding's own (non-template) forms are preferred.
template <typename C>
[[gnu::always_inline]] inline void op_rep(C* c) {
  interp816_load_p(c, flags_of(c) & (uint8_t)~fetch8(c));
}
template <typename C>
[[gnu::always_inline]] inline void op_sep(C* c) {
  interp816_load_p(c, flags_of(c) | fetch8(c));
}

inline void set_nz8(Cpu* c, uint32_t v) {
  c->z = (v & 0xFF) == 0;
  c->n = (v >> 7) & 1;
}

inline void set_nz16(Cpu* c, uint32_t v) {
  c->z = (v & 0xFFFF) == 0;
  c->n = (v >> 15) & 1;
}

inline void set_nz(Cpu* c, uint32_t v, bool wide) {
  if (wide)
    set_nz16(c, v);
  else
    set_nz8(c, v);
}

inline uint32_t dp_base(Cpu* c) {
  if (c->DP & 0xFF) c->cycles++;
  return c->DP;
}

inline Ea bank0(uint32_t a) { return Ea{a & 0xFFFF, (a + 1) & 0xFFFF}; }
inline Ea linear(uint32_t a) { return Ea{a & 0xFFFFFF, (a + 1) & 0xFFFFFF}; }

// Indexed absolute and (direct),Y: one more cycle when the index crosses a page, or when the
// instruction writes memory with 16-bit index registers.
inline Ea indexed(Cpu* c, uint32_t bank, uint16_t base, uint16_t index, bool writes) {
  uint32_t sum = (uint32_t)base + index;
  if ((sum >> 8) != (uint32_t)(base >> 8) || (writes && !c->x)) c->cycles++;
  return linear((bank << 16) + sum);
}

template <int M>
inline Ea ea(Cpu* c, bool writes) {
  if constexpr (M == kDp) {
    uint32_t o = fetch8(c);
    return bank0(dp_base(c) + o);
  } else if constexpr (M == kDpX) {
    uint32_t o = fetch8(c);
    return bank0(dp_base(c) + o + c->X);
  } else if constexpr (M == kDpY) {
    uint32_t o = fetch8(c);
    return bank0(dp_base(c) + o + c->Y);
  } else if constexpr (M == kAbs) {
    return linear(((uint32_t)c->DB << 16) | fetch16(c));
  } else if constexpr (M == kAbsX) {
    uint16_t b = fetch16(c);
    return indexed(c, c->DB, b, c->X, writes);
  } else if constexpr (M == kAbsY) {
    uint16_t b = fetch16(c);
    return indexed(c, c->DB, b, c->Y, writes);
  } else if constexpr (M == kLong) {
    return linear(fetch24(c));
  } else if constexpr (M == kLongX) {
    return linear(fetch24(c) + c->X);
  } else if constexpr (M == kDpInd || M == kDpIndX || M == kDpIndY) {
    uint32_t o = fetch8(c);
    uint32_t p = dp_base(c) + o;
    if constexpr (M == kDpIndX) p += c->X;
    Ea pe = bank0(p);
    uint16_t ptr = rd16(c, pe.lo, pe.hi);
    if constexpr (M == kDpIndY) return indexed(c, c->DB, ptr, c->Y, writes);
    return linear(((uint32_t)c->DB << 16) | ptr);
  } else if constexpr (M == kDpIndL || M == kDpIndLY) {
    uint32_t o = fetch8(c);
    uint32_t p = (dp_base(c) + o) & 0xFFFF;
    Ea pe = bank0(p);
    uint32_t ptr = rd16(c, pe.lo, pe.hi);
    ptr |= (uint32_t)rd8(c, (p + 2) & 0xFFFF) << 16;
    if constexpr (M == kDpIndLY) ptr += c->Y;
    return linear(ptr);
  } else if constexpr (M == kSr) {
    uint32_t a = (c->SP + fetch8(c)) & 0xFFFF;
    return linear(a);
  } else if constexpr (M == kSrIndY) {
    uint32_t p = c->SP + fetch8(c);
    Ea pe = bank0(p);
    uint16_t ptr = rd16(c, pe.lo, pe.hi);
    return linear(((uint32_t)c->DB << 16) + ptr + c->Y);
  } else {
    static_assert(M == kDp, "mode has no data address");
    return Ea{0, 0};
  }
}

inline uint16_t load(Cpu* c, Ea e, bool wide) { return wide ? rd16(c, e.lo, e.hi) : rd8(c, e.lo); }

template <int M>
inline uint16_t operand(Cpu* c, bool wide) {
  if constexpr (M == kImm) {
    return wide ? fetch16(c) : fetch8(c);
  } else {
    return load(c, ea<M>(c, false), wide);
  }
}

// --- Arithmetic -----------------------------------------------------------------------------

// Binary or decimal addition of v (already complemented for SBC). In decimal mode each lower
// nibble is corrected on the way (+6 above 9 when adding, -6 without a nibble carry when
// subtracting); the top nibble is summed uncorrected, V is taken from that, then corrected.
void add(Cpu* c, uint32_t v, bool wide, bool subtract) {
  uint32_t a = wide ? c->A : (c->A & 0xFF);
  uint32_t sign = wide ? 0x8000 : 0x80;
  uint32_t mask = wide ? 0xFFFF : 0xFF;
  uint32_t r;
  if (!c->d) {
    r = a + v + c->c;
  } else {
    int nibbles = wide ? 4 : 2;
    uint32_t carry = c->c;
    r = 0;
    for (int k = 0; k < nibbles - 1; k++) {
      int shift = 4 * k;
      int32_t sum = (int32_t)(((a >> shift) & 0xF) + ((v >> shift) & 0xF) + carry);
      if (!subtract && sum > 9) sum += 6;
      carry = sum > 0xF;
      // Kept within the nibble, also where a non-BCD digit takes it below 0 (no carry then).
      if (subtract && !carry) sum -= 6;
      r |= ((uint32_t)sum & 0xF) << shift;
    }
    int shift = 4 * (nibbles - 1);
    r += (((a >> shift) & 0xF) + ((v >> shift) & 0xF) + carry) << shift;
  }
  c->v = ((~(a ^ v) & (a ^ r) & sign) != 0);
  if (c->d && !subtract && r > (wide ? 0x9FFFu : 0x9Fu)) r += wide ? 0x6000 : 0x60;
  c->c = r > mask;  // the addition's carry out, also when the correction below wraps
  if (c->d && subtract && !c->c) r -= wide ? 0x6000 : 0x60;
  r &= mask;
  if (wide)
    c->A = (uint16_t)r;
  else
    c->A = (uint16_t)((c->A & 0xFF00) | r);
  set_nz(c, r, wide);
}

inline void adc(Cpu* c, uint16_t v, bool wide) { add(c, v, wide, false); }
inline void sbc(Cpu* c, uint16_t v, bool wide) { add(c, ~(uint32_t)v & (wide ? 0xFFFFu : 0xFFu), wide, true); }

inline void compare(Cpu* c, uint32_t reg, uint32_t v, bool wide) {
  uint32_t mask = wide ? 0xFFFF : 0xFF;
  reg &= mask;
  c->c = reg >= v;
  set_nz(c, (reg - v) & mask, wide);
}

inline void set_a(Cpu* c, uint32_t v, bool wide) {
  if (wide)
    c->A = (uint16_t)v;
  else
    c->A = (uint16_t)((c->A & 0xFF00) | (v & 0xFF));
  set_nz(c, v, wide);
}

enum AccOp { kOra, kAnd, kEor, kAdc, kSta, kLda, kCmp, kSbc, kBit, kStz };

template <int OP, int M>
inline void acc(Cpu* c) {
  bool wide = !c->m;
  if (wide) c->cycles++;
  if constexpr (OP == kSta || OP == kStz) {
    Ea e = ea<M>(c, true);
    uint16_t v = OP == kSta ? c->A : 0;
    if (wide)
      wr16(c, e.lo, e.hi, v, false);
    else
      wr8(c, e.lo, (uint8_t)v);
  } else {
    uint32_t v = operand<M>(c, wide);
    if constexpr (OP == kOra) set_a(c, c->A | v, wide);
    if constexpr (OP == kAnd) set_a(c, c->A & v, wide);
    if constexpr (OP == kEor) set_a(c, c->A ^ v, wide);
    if constexpr (OP == kLda) set_a(c, v, wide);
    if constexpr (OP == kAdc) adc(c, (uint16_t)v, wide);
    if constexpr (OP == kSbc) sbc(c, (uint16_t)v, wide);
    if constexpr (OP == kCmp) compare(c, c->A, v, wide);
    if constexpr (OP == kBit) {
      uint32_t r = c->A & v;
      c->z = (wide ? (r & 0xFFFF) : (r & 0xFF)) == 0;
      if constexpr (M != kImm) {
        c->n = (v >> (wide ? 15 : 7)) & 1;
        c->v = (v >> (wide ? 14 : 6)) & 1;
      }
    }
  }
}

enum IdxOp { kLdx, kLdy, kStx, kSty, kCpx, kCpy };

template <int OP, int M>
inline void idx(Cpu* c) {
  bool wide = !c->x;
  if (wide) c->cycles++;
  if constexpr (OP == kStx || OP == kSty) {
    Ea e = ea<M>(c, true);
    uint16_t v = OP == kStx ? c->X : c->Y;
    if (wide)
      wr16(c, e.lo, e.hi, v, false);
    else
      wr8(c, e.lo, (uint8_t)v);
  } else {
    uint32_t v = operand<M>(c, wide);
    if constexpr (OP == kLdx) {
      c->X = (uint16_t)v;
      set_nz(c, v, wide);
    }
    if constexpr (OP == kLdy) {
      c->Y = (uint16_t)v;
      set_nz(c, v, wide);
    }
    if constexpr (OP == kCpx) compare(c, c->X, v, wide);
    if constexpr (OP == kCpy) compare(c, c->Y, v, wide);
  }
}

enum RmwOp { kAsl, kRol, kLsr, kRor, kInc, kDec, kTsb, kTrb };

template <int OP>
inline uint32_t rmw_value(Cpu* c, uint32_t v, bool wide) {
  uint32_t mask = wide ? 0xFFFF : 0xFF;
  uint32_t top = wide ? 15 : 7;
  uint32_t r = 0;
  if constexpr (OP == kAsl) {
    c->c = (v >> top) & 1;
    r = (v << 1) & mask;
  } else if constexpr (OP == kRol) {
    r = ((v << 1) | c->c) & mask;
    c->c = (v >> top) & 1;
  } else if constexpr (OP == kLsr) {
    c->c = v & 1;
    r = v >> 1;
  } else if constexpr (OP == kRor) {
    r = (v >> 1) | ((uint32_t)c->c << top);
    c->c = v & 1;
  } else if constexpr (OP == kInc) {
    r = (v + 1) & mask;
  } else if constexpr (OP == kDec) {
    r = (v - 1) & mask;
  } else if constexpr (OP == kTsb) {
    c->z = (v & c->A & mask) == 0;
    return v | (c->A & mask);
  } else if constexpr (OP == kTrb) {
    c->z = (v & c->A & mask) == 0;
    return v & ~(uint32_t)c->A & mask;
  }
  set_nz(c, r, wide);
  return r;
}

template <int OP, int M>
inline void rmw(Cpu* c) {
  bool wide = !c->m;
  if (wide) c->cycles += 2;
  Ea e = ea<M>(c, true);
  uint32_t v = load(c, e, wide);
  uint32_t r = rmw_value<OP>(c, v, wide);
  if (wide)
    wr16(c, e.lo, e.hi, (uint16_t)r, true);
  else
    wr8(c, e.lo, (uint8_t)r);
}

template <int OP>
inline void rmw_a(Cpu* c) {
  bool wide = !c->m;
  uint32_t v = wide ? c->A : (c->A & 0xFF);
  uint32_t r = rmw_value<OP>(c, v, wide);
  if (wide)
    c->A = (uint16_t)r;
  else
    c->A = (uint16_t)((c->A & 0xFF00) | r);
}

inline void branch(Cpu* c, bool taken) {
  int8_t off = (int8_t)fetch8(c);
  if (taken) {
    c->PC = (uint16_t)(c->PC + off);
    c->cycles++;
  }
}

inline void index_step(Cpu* c, uint16_t& r, int delta) {
  if (c->x) {
    r = (uint16_t)((r + delta) & 0xFF);
    set_nz8(c, r);
  } else {
    r = (uint16_t)(r + delta);
    set_nz16(c, r);
  }
}

inline void to_index(Cpu* c, uint16_t& dst, uint16_t src) {
  if (c->x) {
    dst = src & 0xFF;
    set_nz8(c, dst);
  } else {
    dst = src;
    set_nz16(c, dst);
  }
}

inline void push_reg(Cpu* c, uint16_t v, bool wide) {
  if (wide) {
    c->cycles++;
    push16(c, v);
  } else {
    push8(c, (uint8_t)v);
  }
}

inline uint16_t pull_reg(Cpu* c, bool wide) {
  if (wide) {
    c->cycles++;
    uint16_t v = pull16(c);
    set_nz16(c, v);
    return v;
  }
  uint8_t v = pull8(c);
  set_nz8(c, v);
  return v;
}

inline uint16_t vector(Cpu* c, uint16_t at) {
  uint16_t l = rd8(c, at);
  return (uint16_t)(l | (rd8(c, (uint16_t)(at + 1)) << 8));
}

// The program bank belongs to the interrupt frame in native mode only (as the game's own
// interrupt delivery builds it), so RTI pulls it in native mode only.
void enter_exception(Cpu* c, uint8_t p, uint16_t vec) {
  if (!c->e) push8(c, c->K);
  push16(c, c->PC);
  push8(c, p);
  c->i = 1;
  c->d = 0;
  c->K = 0;
  c->PC = vector(c, vec);
}

void block_move(Cpu* c, int delta) {
  uint8_t dst = fetch8(c);
  uint8_t src = fetch8(c);
  c->DB = dst;
  uint8_t v = rd8(c, ((uint32_t)src << 16) | c->X);
  wr8(c, ((uint32_t)dst << 16) | c->Y, v);
  if (c->x) {
    c->X = (uint16_t)((c->X + delta) & 0xFF);
    c->Y = (uint16_t)((c->Y + delta) & 0xFF);
  } else {
    c->X = (uint16_t)(c->X + delta);
    c->Y = (uint16_t)(c->Y + delta);
  }
  uint16_t before = c->A;
  c->A = (uint16_t)(c->A - 1);
  if (before != 0) c->PC = (uint16_t)(c->PC - 3);
}

inline void interrupt_entry(Interp816Cpu* c, uint16_t vec) {
  uint8_t p = flags_of(c);
  if (c->e) p &= (uint8_t)~0x10;  // B clear: a hardware interrupt, not BRK
  enter_exception(c, p, vec);
  c->cycles++;
}

inline void execute(Interp816Cpu* c, uint8_t op) {
  switch (op) {
    // ORA AND EOR ADC STA LDA CMP SBC share one column layout.
#define ACC_GROUP(base, OP)                       \
  case base + 0x01: acc<OP, kDpIndX>(c); break;   \
  case base + 0x03: acc<OP, kSr>(c); break;       \
  case base + 0x05: acc<OP, kDp>(c); break;       \
  case base + 0x07: acc<OP, kDpIndL>(c); break;   \
  case base + 0x0D: acc<OP, kAbs>(c); break;      \
  case base + 0x0F: acc<OP, kLong>(c); break;     \
  case base + 0x11: acc<OP, kDpIndY>(c); break;   \
  case base + 0x12: acc<OP, kDpInd>(c); break;    \
  case base + 0x13: acc<OP, kSrIndY>(c); break;   \
  case base + 0x15: acc<OP, kDpX>(c); break;      \
  case base + 0x17: acc<OP, kDpIndLY>(c); break;  \
  case base + 0x19: acc<OP, kAbsY>(c); break;     \
  case base + 0x1D: acc<OP, kAbsX>(c); break;     \
  case base + 0x1F: acc<OP, kLongX>(c); break;
    ACC_GROUP(0x00, kOra)
    ACC_GROUP(0x20, kAnd)
    ACC_GROUP(0x40, kEor)
    ACC_GROUP(0x60, kAdc)
    ACC_GROUP(0x80, kSta)
    ACC_GROUP(0xA0, kLda)
    ACC_GROUP(0xC0, kCmp)
    ACC_GROUP(0xE0, kSbc)
#undef ACC_GROUP
    case 0x09: acc<kOra, kImm>(c); break;
    case 0x29: acc<kAnd, kImm>(c); break;
    case 0x49: acc<kEor, kImm>(c); break;
    case 0x69: acc<kAdc, kImm>(c); break;
    case 0xA9: acc<kLda, kImm>(c); break;
    case 0xC9: acc<kCmp, kImm>(c); break;
    case 0xE9: acc<kSbc, kImm>(c); break;

    case 0x89: acc<kBit, kImm>(c); break;
    case 0x24: acc<kBit, kDp>(c); break;
    case 0x2C: acc<kBit, kAbs>(c); break;
    case 0x34: acc<kBit, kDpX>(c); break;
    case 0x3C: acc<kBit, kAbsX>(c); break;

    case 0x64: acc<kStz, kDp>(c); break;
    case 0x74: acc<kStz, kDpX>(c); break;
    case 0x9C: acc<kStz, kAbs>(c); break;
    case 0x9E: acc<kStz, kAbsX>(c); break;

    case 0xA2: idx<kLdx, kImm>(c); break;
    case 0xA6: idx<kLdx, kDp>(c); break;
    case 0xAE: idx<kLdx, kAbs>(c); break;
    case 0xB6: idx<kLdx, kDpY>(c); break;
    case 0xBE: idx<kLdx, kAbsY>(c); break;
    case 0xA0: idx<kLdy, kImm>(c); break;
    case 0xA4: idx<kLdy, kDp>(c); break;
    case 0xAC: idx<kLdy, kAbs>(c); break;
    case 0xB4: idx<kLdy, kDpX>(c); break;
    case 0xBC: idx<kLdy, kAbsX>(c); break;
    case 0x86: idx<kStx, kDp>(c); break;
    case 0x8E: idx<kStx, kAbs>(c); break;
    case 0x96: idx<kStx, kDpY>(c); break;
    case 0x84: idx<kSty, kDp>(c); break;
    case 0x8C: idx<kSty, kAbs>(c); break;
    case 0x94: idx<kSty, kDpX>(c); break;
    case 0xE0: idx<kCpx, kImm>(c); break;
    case 0xE4: idx<kCpx, kDp>(c); break;
    case 0xEC: idx<kCpx, kAbs>(c); break;
    case 0xC0: idx<kCpy, kImm>(c); break;
    case 0xC4: idx<kCpy, kDp>(c); break;
    case 0xCC: idx<kCpy, kAbs>(c); break;

#define RMW_GROUP(OP, dp, abs, dpx, absx)  \
  case dp: rmw<OP, kDp>(c); break;         \
  case abs: rmw<OP, kAbs>(c); break;       \
  case dpx: rmw<OP, kDpX>(c); break;       \
  case absx: rmw<OP, kAbsX>(c); break;
    RMW_GROUP(kAsl, 0x06, 0x0E, 0x16, 0x1E)
    RMW_GROUP(kRol, 0x26, 0x2E, 0x36, 0x3E)
    RMW_GROUP(kLsr, 0x46, 0x4E, 0x56, 0x5E)
    RMW_GROUP(kRor, 0x66, 0x6E, 0x76, 0x7E)
    RMW_GROUP(kInc, 0xE6, 0xEE, 0xF6, 0xFE)
    RMW_GROUP(kDec, 0xC6, 0xCE, 0xD6, 0xDE)
#undef RMW_GROUP
    case 0x04: rmw<kTsb, kDp>(c); break;
    case 0x0C: rmw<kTsb, kAbs>(c); break;
    case 0x14: rmw<kTrb, kDp>(c); break;
    case 0x1C: rmw<kTrb, kAbs>(c); break;

    case 0x0A: rmw_a<kAsl>(c); break;
    case 0x2A: rmw_a<kRol>(c); break;
    case 0x4A: rmw_a<kLsr>(c); break;
    case 0x6A: rmw_a<kRor>(c); break;
    case 0x1A: rmw_a<kInc>(c); break;
    case 0x3A: rmw_a<kDec>(c); break;

    case 0x10: branch(c, !c->n); break;
    case 0x30: branch(c, c->n); break;
    case 0x50: branch(c, !c->v); break;
    case 0x70: branch(c, c->v); break;
    case 0x90: branch(c, !c->c); break;
    case 0xB0: branch(c, c->c); break;
    case 0xD0: branch(c, !c->z); break;
    case 0xF0: branch(c, c->z); break;
    case 0x80: {
      int8_t off = (int8_t)fetch8(c);
      c->PC = (uint16_t)(c->PC + off);
      break;
    }
    case 0x82: {
      uint16_t off = fetch16(c);
      c->PC = (uint16_t)(c->PC + off);
      break;
    }

    case 0x4C: c->PC = fetch16(c); break;
    case 0x5C: {
      uint32_t t = fetch24(c);
      c->PC = (uint16_t)t;
      c->K = (uint8_t)(t >> 16);
      break;
    }
    case 0x6C: {
      uint16_t p = fetch16(c);
      c->PC = rd16(c, p, (uint16_t)(p + 1));
      break;
    }
    case 0x7C: {
      uint16_t p = (uint16_t)(fetch16(c) + c->X);
      uint32_t kb = (uint32_t)c->K << 16;
      c->PC = rd16(c, kb | p, kb | (uint16_t)(p + 1));
      break;
    }
    case 0xDC: {
      uint16_t p = fetch16(c);
      uint16_t lo = rd16(c, p, (uint16_t)(p + 1));
      c->K = rd8(c, (uint16_t)(p + 2));
      c->PC = lo;
      break;
    }
    case 0x20: {
      uint16_t t = fetch16(c);
      push16(c, (uint16_t)(c->PC - 1));
      c->PC = t;
      break;
    }
    case 0x22: {
      uint32_t t = fetch24(c);
      push8(c, c->K);
      push16(c, (uint16_t)(c->PC - 1));
      c->PC = (uint16_t)t;
      c->K = (uint8_t)(t >> 16);
      break;
    }
    case 0xFC: {
      uint16_t base = fetch16(c);
      push16(c, (uint16_t)(c->PC - 1));
      uint16_t p = (uint16_t)(base + c->X);
      uint32_t kb = (uint32_t)c->K << 16;
      c->PC = rd16(c, kb | p, kb | (uint16_t)(p + 1));
      break;
    }
    case 0x60: c->PC = (uint16_t)(pull16(c) + 1); break;
    case 0x6B: {
      uint16_t pc = pull16(c);
      c->K = pull8(c);
      c->PC = (uint16_t)(pc + 1);
      break;
    }
    case 0x40: {
      interp816_load_p(c, pull8(c));
      c->PC = pull16(c);
      if (!c->e) c->K = pull8(c);
      c->cycles++;
      break;
    }

    case 0x00:
      if (c->brk_hook_enabled) break;  // PC stays on the signature byte
      fetch8(c);
      enter_exception(c, flags_of(c) | (c->e ? 0x10 : 0), c->e ? 0xFFFE : 0xFFE6);
      break;
    case 0x02:
      fetch8(c);
      enter_exception(c, flags_of(c), 0xFFE4);
      c->cycles++;
      break;

    case 0x18: c->c = 0; break;
    case 0x38: c->c = 1; break;
    case 0x58: c->i = 0; break;
    case 0x78: c->i = 1; break;
    case 0xB8: c->v = 0; break;
    case 0xD8: c->d = 0; break;
    case 0xF8: c->d = 1; break;
    case 0xC2: op_rep(c); break;
    case 0xE2: op_sep(c); break;
    case 0xFB: {
      uint8_t old_c = c->c;
      c->c = c->e;
      c->e = old_c;
      if (c->e) {
        c->m = c->x = 1;
        c->X &= 0xFF;
        c->Y &= 0xFF;
        c->SP = (uint16_t)(0x100 | (c->SP & 0xFF));
      }
      break;
    }

    case 0xAA: to_index(c, c->X, c->A); break;
    case 0xA8: to_index(c, c->Y, c->A); break;
    case 0xBA: to_index(c, c->X, c->SP); break;
    case 0x9B: to_index(c, c->Y, c->X); break;
    case 0xBB: to_index(c, c->X, c->Y); break;
    case 0x8A: set_a(c, c->X, !c->m); break;
    case 0x98: set_a(c, c->Y, !c->m); break;
    case 0x9A: c->SP = c->X; break;
    case 0x1B: c->SP = c->A; break;
    case 0x3B:
      c->A = c->SP;
      set_nz16(c, c->A);
      break;
    case 0x5B:
      c->DP = c->A;
      set_nz16(c, c->DP);
      break;
    case 0x7B:
      c->A = c->DP;
      set_nz16(c, c->A);
      break;
    case 0xEB:
      c->A = (uint16_t)((c->A >> 8) | (c->A << 8));
      set_nz8(c, c->A);
      break;

    case 0xE8: index_step(c, c->X, 1); break;
    case 0xC8: index_step(c, c->Y, 1); break;
    case 0xCA: index_step(c, c->X, -1); break;
    case 0x88: index_step(c, c->Y, -1); break;

    case 0x48: push_reg(c, c->A, !c->m); break;
    case 0xDA: push_reg(c, c->X, !c->x); break;
    case 0x5A: push_reg(c, c->Y, !c->x); break;
    case 0x68: {
      bool wide = !c->m;
      uint16_t v = pull_reg(c, wide);
      c->A = wide ? v : (uint16_t)((c->A & 0xFF00) | v);
      break;
    }
    case 0xFA: c->X = pull_reg(c, !c->x); break;
    case 0x7A: c->Y = pull_reg(c, !c->x); break;
    case 0x08: push8(c, flags_of(c)); break;
    case 0x28: interp816_load_p(c, pull8(c)); break;
    case 0x8B: push8(c, c->DB); break;
    case 0xAB:
      c->DB = pull8(c);
      set_nz8(c, c->DB);
      break;
    case 0x0B: push16(c, c->DP); break;
    case 0x2B:
      c->DP = pull16(c);
      set_nz16(c, c->DP);
      break;
    case 0x4B: push8(c, c->K); break;
    case 0xF4: {
      uint16_t v = fetch16(c);
      if (v == 0xC2AE) c->Y = 0;  // the game relies on this operand clearing Y
      push16(c, v);
      break;
    }
    case 0xD4: {
      uint32_t o = fetch8(c);
      Ea p = bank0(dp_base(c) + o);
      push16(c, rd16(c, p.lo, p.hi));
      break;
    }
    case 0x62: {
      uint16_t off = fetch16(c);
      push16(c, (uint16_t)(c->PC + off));
      break;
    }

    case 0x42: fetch8(c); break;
    case 0xCB: c->waiting = 1; break;
    case 0xDB: c->stopped = 1; break;
    case 0xEA: break;
    case 0x44: block_move(c, -1); break;
    case 0x54: block_move(c, 1); break;
  }
}

// Here, beside the instruction set, so the dispatch inlines into the per-call step.
// The step after its opcode fetch.
inline int run_fetched(Interp816Cpu* cpu, uint32_t pc24, uint8_t op, int profile) {
  cpu->PC = (uint16_t)(cpu->PC + 1);
  g_interp816_cur_pc = pc24;
  cpu->cycles = (uint8_t)cyclesPerOpcode[op];
  if (profile & 2)
    interp816_profile_execute(cpu, op);
  else
    execute(cpu, op);
  s_interp816_insns++;
  s_interp816_cycles += cpu->cycles;
  return cpu->cycles;
}

inline int run_opcode(Interp816Cpu* cpu) {
  s_interp816_opcodes_run++;
  cpu->cycles = 0;
  int profile = g_interp816_profile;
  if (profile < 0) profile = interp816_profile_read();
  if (profile & 1) interp816_profile_sample(cpu);
  if (cpu->stopped | cpu->nmi_wanted | cpu->irq_wanted | cpu->waiting) {
    if (cpu->stopped) return 1;  // requests are ignored until reset
    if (cpu->nmi_wanted) {
      cpu->waiting = 0;
      cpu->nmi_wanted = 0;
      cpu->cycles = 7;
      interrupt_entry(cpu, 0xFFEA);
      return cpu->cycles;
    }
    if (cpu->irq_wanted) {
      cpu->waiting = 0;  // an IRQ ends a wait even with interrupts disabled
      if (!cpu->i) {
        cpu->irq_wanted = 0;
        cpu->cycles = 7;
        interrupt_entry(cpu, 0xFFEE);
        return cpu->cycles;
      }
    } else {
      return 1;  // waiting
    }
  }
  uint32_t pc24 = ((uint32_t)cpu->K << 16) | cpu->PC;
  uint8_t op = bus_read(cpu, pc24);
  return run_fetched(cpu, pc24, op, profile);
}

// The rest of a step for an opcode read from pc24 by a caller that has already had every effect
// of the fetch: no request pending, no profiling, PC still at pc24.
inline int run_prefetched(Interp816Cpu* cpu, uint32_t pc24, uint8_t op) {
  s_interp816_opcodes_run++;
  cpu->cycles = 0;
  return run_fetched(cpu, pc24, op, 0);
}
