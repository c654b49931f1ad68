// A small HG51B (CX4) assembler for tests, written from the chip's instruction table: every
// instruction is one 16-bit word of a group (bits 15-10), a selector (bits 9-8: the A shift of
// 0/1/8/16, a byte number or a variant) and an operand (bits 7-0: immediate, or bits 6-0 as a
// register-file address).
//
//   kit::Hg51bAsm a;
//   a.ld_imm(0x12).alu_imm(kit::hg::kAdd, kit::hg::kShift0, 0x34).halt();
//   std::vector<uint8_t> image = a.bytes();   // little-endian words
#pragma once

#include <cstdint>
#include <vector>

namespace kit {

namespace hg {
// Selector values for the A shift.
constexpr uint8_t kShift0 = 0, kShift1 = 1, kShift8 = 2, kShift16 = 3;
// ALU groups taking a register operand; the immediate form is the next group.
constexpr uint8_t kCmpRegMinusA = 0x12, kCmpAMinusReg = 0x14, kAdd = 0x20, kSubRegMinusA = 0x22,
                  kSubAMinusReg = 0x24, kXnor = 0x28, kXor = 0x2A, kAnd = 0x2C, kOr = 0x2E, kLsr = 0x30,
                  kAsr = 0x32, kRor = 0x34, kShl = 0x36;
// Register-file addresses.
constexpr uint8_t kMulHi = 0x01, kMulLo = 0x02, kMdr = 0x03, kRom = 0x08, kRam = 0x0C, kMar = 0x13,
                  kDpr = 0x1C, kPc = 0x20, kP = 0x28, kBusRom = 0x2E, kBusRam = 0x2F;
constexpr uint8_t r(int n) { return uint8_t(0x60 + (n & 15)); }
constexpr uint8_t constant(int n) { return uint8_t(0x50 + (n & 15)); }
// Jump/skip conditions.
enum class Cond : uint8_t { Always, Z, C, N, V };
// SKIP flag selectors.
constexpr uint8_t kSkipV = 0, kSkipC = 1, kSkipZ = 2, kSkipN = 3;
}  // namespace hg

class Hg51bAsm {
 public:
  // The raw encoding: group << 10 | selector << 8 | operand.
  static constexpr uint16_t word(uint8_t group, uint8_t selector, uint8_t operand) {
    return uint16_t((group & 0x3F) << 10 | (selector & 3) << 8 | operand);
  }
  Hg51bAsm& emit(uint16_t w) {
    words_.push_back(w);
    return *this;
  }
  Hg51bAsm& op(uint8_t group, uint8_t selector, uint8_t operand) { return emit(word(group, selector, operand)); }

  Hg51bAsm& nop() { return op(0x00, 0, 0); }
  // JMP/JSR to a word index of the page; `far` takes the program bank from P.
  Hg51bAsm& jmp(uint8_t pc, hg::Cond c = hg::Cond::Always, bool far = false) {
    return op(uint8_t(0x02 + uint8_t(c)), far ? 2 : 0, pc);
  }
  Hg51bAsm& jsr(uint8_t pc, hg::Cond c = hg::Cond::Always, bool far = false) {
    return op(uint8_t(0x0A + uint8_t(c)), far ? 2 : 0, pc);
  }
  Hg51bAsm& rts() { return op(0x0F, 0, 0); }
  Hg51bAsm& wait() { return op(0x07, 0, 0); }
  Hg51bAsm& skip(uint8_t flag, bool when) { return op(0x09, flag, when ? 1 : 0); }
  Hg51bAsm& inc_mar() { return op(0x10, 0, 0); }
  // Loads: selector 0 A, 1 MDR, 2 MAR, 3 P.
  Hg51bAsm& ld_reg(uint8_t reg, uint8_t target = 0) { return op(0x18, target, reg); }
  Hg51bAsm& ld_imm(uint8_t imm, uint8_t target = 0) { return op(0x19, target, imm); }
  Hg51bAsm& alu_reg(uint8_t group, uint8_t shift, uint8_t reg) { return op(group, shift, reg); }
  Hg51bAsm& alu_imm(uint8_t group, uint8_t shift, uint8_t imm) { return op(uint8_t(group + 1), shift, imm); }
  Hg51bAsm& rdrom_a() { return op(0x1C, 0, 0); }
  Hg51bAsm& rdrom(uint16_t index) { return emit(uint16_t(0x1D << 10 | (index & 0x3FF))); }
  // RAM register byte b <-> chip RAM at A or at imm + DPR.
  Hg51bAsm& ram_load_a(uint8_t b) { return op(0x1A, b, 0); }
  Hg51bAsm& ram_load(uint8_t b, uint8_t imm) { return op(0x1B, b, imm); }
  Hg51bAsm& ram_store_a(uint8_t b) { return op(0x3A, b, 0); }
  Hg51bAsm& ram_store(uint8_t b, uint8_t imm) { return op(0x3B, b, imm); }
  // Register-file write of A (selector 0) or MDR (1).
  Hg51bAsm& st_a(uint8_t reg) { return op(0x38, 0, reg); }
  Hg51bAsm& st_mdr(uint8_t reg) { return op(0x38, 1, reg); }
  Hg51bAsm& mul_reg(uint8_t reg) { return op(0x26, 0, reg); }
  Hg51bAsm& mul_imm(uint8_t imm) { return op(0x27, 0, imm); }
  Hg51bAsm& sext(bool sixteen) { return op(0x16, sixteen ? 2 : 1, 0); }
  Hg51bAsm& swap(int n) { return op(0x3C, 0, uint8_t(n & 15)); }
  Hg51bAsm& clear() { return op(0x3E, 0, 0); }
  Hg51bAsm& halt() { return op(0x3F, 0, 0); }

  size_t size() const { return words_.size(); }
  const std::vector<uint16_t>& words() const { return words_; }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (uint16_t w : words_) {
      out.push_back(uint8_t(w));
      out.push_back(uint8_t(w >> 8));
    }
    return out;
  }

 private:
  std::vector<uint16_t> words_;
};

}  // namespace kit
