// The SPC700 instruction set over any bus with read(uint16_t) -> uint8_t and
// write(uint16_t, uint8_t). The audio unit instantiates it with its own bus (spc.cpp); a test
// harness can give it a flat 64 KiB memory. Everything inlines, so the seam costs nothing.
#pragma once

#include <cstdint>

#include "console/apu/spc.h"

// The small helpers must inline into the instruction switch; the compiler's size heuristics
// would otherwise leave the bus read as a call on every fetch.
#define SPC_CORE_INLINE __attribute__((always_inline)) inline

// Six opcodes that differ only in op >> 5 (the ALU and shift rows), each compiled as its own
// case with OP a constant, so the operation is picked by the dispatch and not again at run time.
#define SPC_ROW6(base, ...)                                      \
  SPC_ROW_CASE(base, 0x00, __VA_ARGS__)                          \
  SPC_ROW_CASE(base, 0x20, __VA_ARGS__)                          \
  SPC_ROW_CASE(base, 0x40, __VA_ARGS__)                          \
  SPC_ROW_CASE(base, 0x60, __VA_ARGS__)                          \
  SPC_ROW_CASE(base, 0x80, __VA_ARGS__)                          \
  SPC_ROW_CASE(base, 0xA0, __VA_ARGS__)
#define SPC_ROW_CASE(base, row, ...)       \
  case (base) + (row): {                   \
    [[maybe_unused]] constexpr uint8_t OP = (base) + (row); \
    __VA_ARGS__;                           \
    break;                                 \
  }

template <typename Bus>
class SpcCore {
 public:
  SpcCore(Spc& r, Bus& bus) : r_(r), bus_(bus) {}

  // One instruction: fetch, count, execute. Returns the cycle count; 1 while stopped.
  SPC_CORE_INLINE int step() {
    r_.cycles = 0;
    if (r_.stopped) return 1;
    return stepRunning();
  }
  // The same for a processor the caller knows is not stopped.
  SPC_CORE_INLINE int stepRunning() {
    const uint8_t op = fetch();
    r_.cycles = spc700::cyclesPerOpcode[op];
    exec(op);
    return r_.cycles;
  }

  void adcm(uint16_t dst, uint16_t src) {
    const uint8_t s = rd(src);
    wr(dst, adc(rd(dst), s));
  }
  void sbcm(uint16_t dst, uint16_t src) {
    const uint8_t s = rd(src);
    wr(dst, adc(rd(dst), static_cast<uint8_t>(~s)));
  }

  SPC_CORE_INLINE void exec(uint8_t op) {
    switch (op) {
      // --- Flag and control ---------------------------------------------------------------
      case 0x00: break;                       // NOP
      case 0x20: r_.P = 0; break;             // CLRP
      case 0x40: r_.P = 1; break;             // SETP
      case 0x60: r_.C = 0; break;             // CLRC
      case 0x80: r_.C = 1; break;             // SETC
      case 0xA0: r_.I = 1; break;             // EI
      case 0xC0: r_.I = 0; break;             // DI
      case 0xE0: r_.V = 0; r_.H = 0; break;   // CLRV
      case 0xED: r_.C ^= 1; break;            // NOTC
      case 0xEF: case 0xFF: r_.stopped = 1; break;  // SLEEP, STOP

      // --- Branches -----------------------------------------------------------------------
      case 0x10: branch(!r_.N); break;  // BPL
      case 0x30: branch(r_.N); break;   // BMI
      case 0x50: branch(!r_.V); break;  // BVC
      case 0x70: branch(r_.V); break;   // BVS
      case 0x90: branch(!r_.C); break;  // BCC
      case 0xB0: branch(r_.C); break;   // BCS
      case 0xD0: branch(!r_.Z); break;  // BNE
      case 0xF0: branch(r_.Z); break;   // BEQ
      case 0x2F: {                      // BRA (its base count already includes the jump)
        const int8_t rel = static_cast<int8_t>(fetch());
        r_.PC = static_cast<uint16_t>(r_.PC + rel);
        break;
      }
      case 0x03: case 0x23: case 0x43: case 0x63: case 0x83: case 0xA3: case 0xC3: case 0xE3: {  // BBS
        const uint8_t v = rd(dp(fetch()));
        branch((v >> (op >> 5)) & 1);
        break;
      }
      case 0x13: case 0x33: case 0x53: case 0x73: case 0x93: case 0xB3: case 0xD3: case 0xF3: {  // BBC
        const uint8_t v = rd(dp(fetch()));
        branch(!((v >> (op >> 5)) & 1));
        break;
      }
      case 0x2E: {  // CBNE dp,rel
        const uint8_t v = rd(dp(fetch()));
        branch(v != r_.A);
        break;
      }
      case 0xDE: {  // CBNE dp+X,rel
        const uint8_t v = rd(dpx(fetch()));
        branch(v != r_.A);
        break;
      }
      case 0x6E: {  // DBNZ dp,rel
        const uint16_t a = dp(fetch());
        const uint8_t v = static_cast<uint8_t>(rd(a) - 1);
        wr(a, v);
        branch(v != 0);
        break;
      }
      case 0xFE:  // DBNZ Y,rel
        r_.Y--;
        branch(r_.Y != 0);
        break;

      // --- Jumps, calls, returns ----------------------------------------------------------
      case 0x5F: r_.PC = fetch16(); break;  // JMP !abs
      case 0x1F: {                          // JMP [!abs+X]
        const uint16_t a = static_cast<uint16_t>(fetch16() + r_.X);
        r_.PC = static_cast<uint16_t>(rd(a) | (rd(static_cast<uint16_t>(a + 1)) << 8));
        break;
      }
      case 0x3F: {  // CALL !abs
        const uint16_t t = fetch16();
        push16(r_.PC);
        r_.PC = t;
        break;
      }
      case 0x4F: {  // PCALL up
        const uint8_t n = fetch();
        push16(r_.PC);
        r_.PC = static_cast<uint16_t>(0xFF00 | n);
        break;
      }
      case 0x01: case 0x11: case 0x21: case 0x31: case 0x41: case 0x51: case 0x61: case 0x71:
      case 0x81: case 0x91: case 0xA1: case 0xB1: case 0xC1: case 0xD1: case 0xE1: case 0xF1: {  // TCALL n
        push16(r_.PC);
        r_.PC = read16(static_cast<uint16_t>(0xFFDE - 2 * (op >> 4)));
        break;
      }
      case 0x0F:  // BRK
        push16(r_.PC);
        push(psw());
        r_.B = 1;
        r_.I = 0;
        r_.PC = read16(0xFFDE);
        break;
      case 0x6F: r_.PC = pop16(); break;  // RET
      case 0x7F:                           // RETI
        setPsw(pop());
        r_.PC = pop16();
        break;

      // --- Stack --------------------------------------------------------------------------
      case 0x0D: push(psw()); break;     // PUSH PSW
      case 0x2D: push(r_.A); break;      // PUSH A
      case 0x4D: push(r_.X); break;      // PUSH X
      case 0x6D: push(r_.Y); break;      // PUSH Y
      case 0x8E: setPsw(pop()); break;   // POP PSW
      case 0xAE: r_.A = pop(); break;    // POP A
      case 0xCE: r_.X = pop(); break;    // POP X
      case 0xEE: r_.Y = pop(); break;    // POP Y

      // --- Register moves -----------------------------------------------------------------
      case 0x5D: r_.X = nz(r_.A); break;  // MOV X,A
      case 0x7D: r_.A = nz(r_.X); break;  // MOV A,X
      case 0xDD: r_.A = nz(r_.Y); break;  // MOV A,Y
      case 0xFD: r_.Y = nz(r_.A); break;  // MOV Y,A
      case 0x9D: r_.X = nz(r_.SP); break; // MOV X,SP
      case 0xBD: r_.SP = r_.X; break;     // MOV SP,X
      case 0xE8: r_.A = nz(fetch()); break;  // MOV A,#imm
      case 0xCD: r_.X = nz(fetch()); break;  // MOV X,#imm
      case 0x8D: r_.Y = nz(fetch()); break;  // MOV Y,#imm

      // --- Loads --------------------------------------------------------------------------
      case 0xE4: r_.A = nz(rd(dp(fetch()))); break;   // MOV A,dp
      case 0xF4: r_.A = nz(rd(dpx(fetch()))); break;  // MOV A,dp+X
      case 0xE5: r_.A = nz(rd(fetch16())); break;     // MOV A,!abs
      case 0xF5: r_.A = nz(rd(absx())); break;        // MOV A,!abs+X
      case 0xF6: r_.A = nz(rd(absy())); break;        // MOV A,!abs+Y
      case 0xE6: r_.A = nz(rd(ix())); break;          // MOV A,(X)
      case 0xE7: r_.A = nz(rd(idx())); break;         // MOV A,[dp+X]
      case 0xF7: r_.A = nz(rd(idy())); break;         // MOV A,[dp]+Y
      case 0xBF:                                      // MOV A,(X)+
        r_.A = nz(rd(ix()));
        r_.X++;
        break;
      case 0xF8: r_.X = nz(rd(dp(fetch()))); break;   // MOV X,dp
      case 0xF9: r_.X = nz(rd(dpy(fetch()))); break;  // MOV X,dp+Y
      case 0xE9: r_.X = nz(rd(fetch16())); break;     // MOV X,!abs
      case 0xEB: r_.Y = nz(rd(dp(fetch()))); break;   // MOV Y,dp
      case 0xFB: r_.Y = nz(rd(dpx(fetch()))); break;  // MOV Y,dp+X
      case 0xEC: r_.Y = nz(rd(fetch16())); break;     // MOV Y,!abs

      // --- Stores (each reads its target first, except (X)+ and dp,dp) --------------------
      case 0xC4: store(dp(fetch()), r_.A); break;   // MOV dp,A
      case 0xD4: store(dpx(fetch()), r_.A); break;  // MOV dp+X,A
      case 0xC5: store(fetch16(), r_.A); break;     // MOV !abs,A
      case 0xD5: store(absx(), r_.A); break;        // MOV !abs+X,A
      case 0xD6: store(absy(), r_.A); break;        // MOV !abs+Y,A
      case 0xC6: store(ix(), r_.A); break;          // MOV (X),A
      case 0xC7: store(idx(), r_.A); break;         // MOV [dp+X],A
      case 0xD7: store(idy(), r_.A); break;         // MOV [dp]+Y,A
      case 0xAF:                                    // MOV (X)+,A
        wr(ix(), r_.A);
        r_.X++;
        break;
      case 0xD8: store(dp(fetch()), r_.X); break;   // MOV dp,X
      case 0xD9: store(dpy(fetch()), r_.X); break;  // MOV dp+Y,X
      case 0xC9: store(fetch16(), r_.X); break;     // MOV !abs,X
      case 0xCB: store(dp(fetch()), r_.Y); break;   // MOV dp,Y
      case 0xDB: store(dpx(fetch()), r_.Y); break;  // MOV dp+X,Y
      case 0xCC: store(fetch16(), r_.Y); break;     // MOV !abs,Y
      case 0x8F: {                                  // MOV dp,#imm
        const uint8_t v = fetch();
        store(dp(fetch()), v);
        break;
      }
      case 0xFA: {  // MOV dp,dp
        const uint8_t v = rd(dp(fetch()));
        wr(dp(fetch()), v);
        break;
      }

      // --- ALU on A: OR, AND, EOR, CMP, ADC, SBC (op >> 5 picks the operation) -------------
      SPC_ROW6(0x08, alu_a(OP, fetch()))
      SPC_ROW6(0x04, alu_a(OP, rd(dp(fetch()))))
      SPC_ROW6(0x14, alu_a(OP, rd(dpx(fetch()))))
      SPC_ROW6(0x05, alu_a(OP, rd(fetch16())))
      SPC_ROW6(0x15, alu_a(OP, rd(absx())))
      SPC_ROW6(0x16, alu_a(OP, rd(absy())))
      SPC_ROW6(0x06, alu_a(OP, rd(ix())))
      SPC_ROW6(0x07, alu_a(OP, rd(idx())))
      SPC_ROW6(0x17, alu_a(OP, rd(idy())))
      // Memory-to-memory: dp,#imm / dp,dp / (X),(Y)
      SPC_ROW6(0x18, {
        const uint8_t v = fetch();
        alu_m(OP, dp(fetch()), v);
      })
      SPC_ROW6(0x09, {
        const uint8_t v = rd(dp(fetch()));
        alu_m(OP, dp(fetch()), v);
      })
      SPC_ROW6(0x19, {
        const uint8_t v = rd(iy());
        alu_m(OP, ix(), v);
      })
      // Compares on X and Y
      case 0xC8: cmp(r_.X, fetch()); break;           // CMP X,#imm
      case 0x3E: cmp(r_.X, rd(dp(fetch()))); break;   // CMP X,dp
      case 0x1E: cmp(r_.X, rd(fetch16())); break;     // CMP X,!abs
      case 0xAD: cmp(r_.Y, fetch()); break;           // CMP Y,#imm
      case 0x7E: cmp(r_.Y, rd(dp(fetch()))); break;   // CMP Y,dp
      case 0x5E: cmp(r_.Y, rd(fetch16())); break;     // CMP Y,!abs

      // --- Shifts, rotates, increments (op >> 5 picks ASL ROL LSR ROR DEC INC) -------------
      SPC_ROW6(0x1C, r_.A = modify(OP, r_.A))
      SPC_ROW6(0x0B, rmw(OP, dp(fetch())))
      SPC_ROW6(0x1B, rmw(OP, dpx(fetch())))
      SPC_ROW6(0x0C, rmw(OP, fetch16()))
      case 0x1D: r_.X = nz(static_cast<uint8_t>(r_.X - 1)); break;  // DEC X
      case 0x3D: r_.X = nz(static_cast<uint8_t>(r_.X + 1)); break;  // INC X
      case 0xDC: r_.Y = nz(static_cast<uint8_t>(r_.Y - 1)); break;  // DEC Y
      case 0xFC: r_.Y = nz(static_cast<uint8_t>(r_.Y + 1)); break;  // INC Y

      // --- Bit operations -----------------------------------------------------------------
      case 0x02: case 0x22: case 0x42: case 0x62: case 0x82: case 0xA2: case 0xC2: case 0xE2: {  // SET1
        const uint16_t a = dp(fetch());
        wr(a, static_cast<uint8_t>(rd(a) | (1 << (op >> 5))));
        break;
      }
      case 0x12: case 0x32: case 0x52: case 0x72: case 0x92: case 0xB2: case 0xD2: case 0xF2: {  // CLR1
        const uint16_t a = dp(fetch());
        wr(a, static_cast<uint8_t>(rd(a) & ~(1 << (op >> 5))));
        break;
      }
      case 0x0E: case 0x4E: {  // TSET1 / TCLR1 !abs
        const uint16_t a = fetch16();
        const uint8_t v = rd(a);
        nz(static_cast<uint8_t>(r_.A - v));
        wr(a, static_cast<uint8_t>(op == 0x0E ? (v | r_.A) : (v & ~r_.A)));
        break;
      }
      case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {  // OR1 AND1 EOR1 MOV1 C,mem.bit
        uint16_t a;
        uint8_t bit;
        membit(a, bit);
        uint8_t b = (rd(a) >> bit) & 1;
        if (op == 0x2A || op == 0x6A) b ^= 1;
        if (op == 0x0A || op == 0x2A) r_.C |= b;
        else if (op == 0x4A || op == 0x6A) r_.C &= b;
        else if (op == 0x8A) r_.C ^= b;
        else r_.C = b;
        break;
      }
      case 0xCA: {  // MOV1 mem.bit,C
        uint16_t a;
        uint8_t bit;
        membit(a, bit);
        const uint8_t v = static_cast<uint8_t>((rd(a) & ~(1 << bit)) | (r_.C << bit));
        wr(a, v);
        break;
      }
      case 0xEA: {  // NOT1 mem.bit
        uint16_t a;
        uint8_t bit;
        membit(a, bit);
        wr(a, static_cast<uint8_t>(rd(a) ^ (1 << bit)));
        break;
      }

      // --- 16-bit -------------------------------------------------------------------------
      case 0xBA: {  // MOVW YA,dp
        const uint16_t w = readw(fetch());
        r_.A = static_cast<uint8_t>(w);
        r_.Y = static_cast<uint8_t>(w >> 8);
        nz16(w);
        break;
      }
      case 0xDA: {  // MOVW dp,YA
        const uint8_t d = fetch();
        rd(dp(d));
        wr(dp(d), r_.A);
        wr(dpHi(d), r_.Y);
        break;
      }
      case 0x3A: case 0x1A: {  // INCW / DECW dp
        const uint8_t d = fetch();
        const uint16_t w = static_cast<uint16_t>(readw(d) + (op == 0x3A ? 1 : -1));
        wr(dp(d), static_cast<uint8_t>(w));
        wr(dpHi(d), static_cast<uint8_t>(w >> 8));
        nz16(w);
        break;
      }
      case 0x7A: case 0x9A: {  // ADDW / SUBW YA,dp
        const uint16_t w = readw(fetch());
        const uint16_t ya = static_cast<uint16_t>(r_.A | (r_.Y << 8));
        const uint16_t src = op == 0x7A ? w : static_cast<uint16_t>(~w);
        const uint32_t cin = op == 0x7A ? 0 : 1;
        const uint32_t sum = uint32_t(ya) + src + cin;
        const uint16_t res = static_cast<uint16_t>(sum);
        r_.C = sum > 0xFFFF;
        r_.V = ((~(ya ^ src) & (ya ^ res)) & 0x8000) != 0;
        r_.H = ((ya & 0xFFF) + (src & 0xFFF) + cin) > 0xFFF;
        r_.A = static_cast<uint8_t>(res);
        r_.Y = static_cast<uint8_t>(res >> 8);
        nz16(res);
        break;
      }
      case 0x5A: {  // CMPW YA,dp
        const uint16_t w = readw(fetch());
        const uint16_t ya = static_cast<uint16_t>(r_.A | (r_.Y << 8));
        r_.C = ya >= w;
        nz16(static_cast<uint16_t>(ya - w));
        break;
      }
      case 0xCF: {  // MUL YA
        const uint16_t p = static_cast<uint16_t>(r_.Y * r_.A);
        r_.A = static_cast<uint8_t>(p);
        r_.Y = static_cast<uint8_t>(p >> 8);
        nz(r_.Y);
        break;
      }
      case 0x9E: {  // DIV YA,X: plain division
        const uint16_t ya = static_cast<uint16_t>(r_.A | (r_.Y << 8));
        r_.H = (r_.Y & 0x0F) >= (r_.X & 0x0F);
        if (r_.X != 0) {
          const uint32_t q = ya / r_.X;
          r_.Y = static_cast<uint8_t>(ya % r_.X);
          r_.A = static_cast<uint8_t>(q);
          r_.V = q > 0xFF;
        } else {
          r_.Y = r_.A;
          r_.A = 0xFF;
          r_.V = 1;
        }
        nz(r_.A);
        break;
      }
      case 0xDF:  // DAA
        if (r_.C || r_.A > 0x99) {
          r_.A = static_cast<uint8_t>(r_.A + 0x60);
          r_.C = 1;
        }
        if (r_.H || (r_.A & 0x0F) > 9) r_.A = static_cast<uint8_t>(r_.A + 6);
        nz(r_.A);
        break;
      case 0xBE:  // DAS
        if (!r_.C || r_.A > 0x99) {
          r_.A = static_cast<uint8_t>(r_.A - 0x60);
          r_.C = 0;
        }
        if (!r_.H || (r_.A & 0x0F) > 9) r_.A = static_cast<uint8_t>(r_.A - 6);
        nz(r_.A);
        break;
      case 0x9F:  // XCN
        r_.A = nz(static_cast<uint8_t>((r_.A >> 4) | (r_.A << 4)));
        break;
    }
  }

  SPC_CORE_INLINE uint8_t psw() const {
    return static_cast<uint8_t>(r_.N << 7 | r_.V << 6 | r_.P << 5 | r_.B << 4 | r_.H << 3 | r_.I << 2 |
                                r_.Z << 1 | r_.C);
  }
  SPC_CORE_INLINE void setPsw(uint8_t v) {
    r_.N = (v >> 7) & 1;
    r_.V = (v >> 6) & 1;
    r_.P = (v >> 5) & 1;
    r_.B = (v >> 4) & 1;
    r_.H = (v >> 3) & 1;
    r_.I = (v >> 2) & 1;
    r_.Z = (v >> 1) & 1;
    r_.C = v & 1;
  }

 private:
  SPC_CORE_INLINE uint8_t rd(uint16_t a) { return bus_.read(a); }
  SPC_CORE_INLINE void wr(uint16_t a, uint8_t v) { bus_.write(a, v); }
  SPC_CORE_INLINE uint8_t fetch() { return rd(r_.PC++); }
  SPC_CORE_INLINE uint16_t fetch16() {
    const uint8_t lo = fetch();
    return static_cast<uint16_t>(lo | (fetch() << 8));
  }
  SPC_CORE_INLINE uint16_t read16(uint16_t a) { return static_cast<uint16_t>(rd(a) | (rd(static_cast<uint16_t>(a + 1)) << 8)); }

  SPC_CORE_INLINE uint16_t page() const { return r_.P ? 0x100 : 0; }
  SPC_CORE_INLINE uint16_t dp(uint8_t d) const { return static_cast<uint16_t>(page() | d); }
  SPC_CORE_INLINE uint16_t dpHi(uint8_t d) const { return static_cast<uint16_t>(page() | uint8_t(d + 1)); }
  SPC_CORE_INLINE uint16_t dpx(uint8_t d) const { return dp(static_cast<uint8_t>(d + r_.X)); }
  SPC_CORE_INLINE uint16_t dpy(uint8_t d) const { return dp(static_cast<uint8_t>(d + r_.Y)); }
  SPC_CORE_INLINE uint16_t ix() const { return dp(r_.X); }
  SPC_CORE_INLINE uint16_t iy() const { return dp(r_.Y); }
  SPC_CORE_INLINE uint16_t absx() { return static_cast<uint16_t>(fetch16() + r_.X); }
  SPC_CORE_INLINE uint16_t absy() { return static_cast<uint16_t>(fetch16() + r_.Y); }
  SPC_CORE_INLINE uint16_t readw(uint8_t d) { return static_cast<uint16_t>(rd(dp(d)) | (rd(dpHi(d)) << 8)); }
  SPC_CORE_INLINE uint16_t idx() { return readw(static_cast<uint8_t>(fetch() + r_.X)); }
  SPC_CORE_INLINE uint16_t idy() { return static_cast<uint16_t>(readw(fetch()) + r_.Y); }
  SPC_CORE_INLINE void membit(uint16_t& a, uint8_t& bit) {
    const uint16_t w = fetch16();
    a = w & 0x1FFF;
    bit = static_cast<uint8_t>(w >> 13);
  }

  SPC_CORE_INLINE void push(uint8_t v) { wr(static_cast<uint16_t>(0x100 | r_.SP--), v); }
  SPC_CORE_INLINE uint8_t pop() { return rd(static_cast<uint16_t>(0x100 | ++r_.SP)); }
  SPC_CORE_INLINE void push16(uint16_t v) {
    push(static_cast<uint8_t>(v >> 8));
    push(static_cast<uint8_t>(v));
  }
  SPC_CORE_INLINE uint16_t pop16() {
    const uint8_t lo = pop();
    return static_cast<uint16_t>(lo | (pop() << 8));
  }

  SPC_CORE_INLINE uint8_t nz(uint8_t v) {
    r_.N = v >> 7;
    r_.Z = v == 0;
    return v;
  }
  SPC_CORE_INLINE void nz16(uint16_t v) {
    r_.N = v >> 15;
    r_.Z = v == 0;
  }

  SPC_CORE_INLINE void branch(bool taken) {
    const int8_t rel = static_cast<int8_t>(fetch());
    if (!taken) return;
    r_.PC = static_cast<uint16_t>(r_.PC + rel);
    r_.cycles = static_cast<uint8_t>(r_.cycles + 2);
  }

  // A store reads its target first, so a store to $FD-$FF clears that timer's counter.
  SPC_CORE_INLINE void store(uint16_t a, uint8_t v) {
    rd(a);
    wr(a, v);
  }

  SPC_CORE_INLINE uint8_t adc(uint8_t a, uint8_t b) {
    const unsigned sum = unsigned(a) + b + r_.C;
    const uint8_t res = static_cast<uint8_t>(sum);
    r_.C = sum > 0xFF;
    r_.H = ((a ^ b ^ res) & 0x10) != 0;
    r_.V = ((~(a ^ b) & (a ^ res)) & 0x80) != 0;
    return nz(res);
  }
  SPC_CORE_INLINE void cmp(uint8_t a, uint8_t b) {
    r_.C = a >= b;
    nz(static_cast<uint8_t>(a - b));
  }
  // op >> 5: 0 OR, 1 AND, 2 EOR, 3 CMP, 4 ADC, 5 SBC. Returns the result (CMP: the operand a).
  SPC_CORE_INLINE uint8_t alu(uint8_t op, uint8_t a, uint8_t b) {
    switch (op >> 5) {
      case 0: return nz(a | b);
      case 1: return nz(a & b);
      case 2: return nz(a ^ b);
      case 3: cmp(a, b); return a;
      case 4: return adc(a, b);
      default: return adc(a, static_cast<uint8_t>(~b));
    }
  }
  SPC_CORE_INLINE void alu_a(uint8_t op, uint8_t b) { r_.A = alu(op, r_.A, b); }
  SPC_CORE_INLINE void alu_m(uint8_t op, uint16_t dst, uint8_t b) {
    const uint8_t a = rd(dst);
    const uint8_t res = alu(op, a, b);
    if ((op >> 5) != 3) wr(dst, res);
  }
  // op >> 5: 0 ASL, 1 ROL, 2 LSR, 3 ROR, 4 DEC, 5 INC.
  SPC_CORE_INLINE uint8_t modify(uint8_t op, uint8_t v) {
    switch (op >> 5) {
      case 0: r_.C = v >> 7; return nz(static_cast<uint8_t>(v << 1));
      case 1: {
        const uint8_t c = r_.C;
        r_.C = v >> 7;
        return nz(static_cast<uint8_t>((v << 1) | c));
      }
      case 2: r_.C = v & 1; return nz(static_cast<uint8_t>(v >> 1));
      case 3: {
        const uint8_t c = r_.C;
        r_.C = v & 1;
        return nz(static_cast<uint8_t>((v >> 1) | (c << 7)));
      }
      case 4: return nz(static_cast<uint8_t>(v - 1));
      default: return nz(static_cast<uint8_t>(v + 1));
    }
  }
  SPC_CORE_INLINE void rmw(uint8_t op, uint16_t a) { wr(a, modify(op, rd(a))); }

  Spc& r_;
  Bus& bus_;
};

#undef SPC_ROW_CASE
#undef SPC_ROW6
