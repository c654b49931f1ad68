/*
 * Assembles small GSU programs in memory. Each emitting call appends encoded bytes to one buffer
 * and returns the object, so calls chain. label() records the current offset, and branch() leaves
 * a placeholder byte that bytes() fills in later, so a branch may name a label defined after it.
 * Bad operands and unknown names are reported as test failures, not exceptions.
 */
#include "kit/gsu_asm.h"

#include <gtest/gtest.h>

namespace kit {

namespace {

// Rows can share a base and differ by prefix or nibble range: with base 0x90, sbk is 0x90, link 4
// is 0x94 and jmp 8 is 0x98.
struct GsuOp {
  const char* name;
  uint8_t alt;   // 0 none, 1 ALT1, 2 ALT2, 3 ALT3
  uint8_t base;  // opcode with a zero nibble
  int lo, hi;    // allowed nibble range (lo = hi = 0 for opcodes without one)
};

// The opcode table of the GSU.
constexpr GsuOp kOps[] = {
    {"stop", 0, 0x00, 0, 0},   {"nop", 0, 0x01, 0, 0},    {"cache", 0, 0x02, 0, 0},
    {"lsr", 0, 0x03, 0, 0},    {"rol", 0, 0x04, 0, 0},    {"to", 0, 0x10, 0, 15},
    {"with", 0, 0x20, 0, 15},  {"stw", 0, 0x30, 0, 11},   {"stb", 1, 0x30, 0, 11},
    {"loop", 0, 0x3C, 0, 0},   {"alt1", 0, 0x3D, 0, 0},   {"alt2", 0, 0x3E, 0, 0},
    {"alt3", 0, 0x3F, 0, 0},   {"ldw", 0, 0x40, 0, 11},   {"ldb", 1, 0x40, 0, 11},
    {"plot", 0, 0x4C, 0, 0},   {"rpix", 1, 0x4C, 0, 0},   {"swap", 0, 0x4D, 0, 0},
    {"color", 0, 0x4E, 0, 0},  {"cmode", 1, 0x4E, 0, 0},  {"not", 0, 0x4F, 0, 0},
    {"add", 0, 0x50, 0, 15},   {"adc", 1, 0x50, 0, 15},   {"add#", 2, 0x50, 0, 15},
    {"adc#", 3, 0x50, 0, 15},  {"sub", 0, 0x60, 0, 15},   {"sbc", 1, 0x60, 0, 15},
    {"sub#", 2, 0x60, 0, 15},  {"cmp", 3, 0x60, 0, 15},   {"merge", 0, 0x70, 0, 0},
    {"and", 0, 0x70, 1, 15},   {"bic", 1, 0x70, 1, 15},   {"and#", 2, 0x70, 1, 15},
    {"bic#", 3, 0x70, 1, 15},  {"mult", 0, 0x80, 0, 15},  {"umult", 1, 0x80, 0, 15},
    {"mult#", 2, 0x80, 0, 15}, {"umult#", 3, 0x80, 0, 15}, {"sbk", 0, 0x90, 0, 0},
    {"link", 0, 0x90, 1, 4},   {"sex", 0, 0x95, 0, 0},    {"asr", 0, 0x96, 0, 0},
    {"div2", 1, 0x96, 0, 0},   {"ror", 0, 0x97, 0, 0},    {"jmp", 0, 0x90, 8, 13},
    {"ljmp", 1, 0x90, 8, 13},  {"lob", 0, 0x9E, 0, 0},    {"fmult", 0, 0x9F, 0, 0},
    {"lmult", 1, 0x9F, 0, 0},  {"from", 0, 0xB0, 0, 15},  {"hib", 0, 0xC0, 0, 0},
    {"or", 0, 0xC0, 1, 15},    {"xor", 1, 0xC0, 1, 15},   {"or#", 2, 0xC0, 1, 15},
    {"xor#", 3, 0xC0, 1, 15},  {"inc", 0, 0xD0, 0, 14},   {"getc", 0, 0xDF, 0, 0},
    {"ramb", 2, 0xDF, 0, 0},   {"romb", 3, 0xDF, 0, 0},   {"dec", 0, 0xE0, 0, 14},
    {"getb", 0, 0xEF, 0, 0},   {"getbh", 1, 0xEF, 0, 0},  {"getbl", 2, 0xEF, 0, 0},
    {"getbs", 3, 0xEF, 0, 0},
};

constexpr std::pair<const char*, uint8_t> kBranches[] = {
    {"bra", 0x05}, {"bge", 0x06}, {"blt", 0x07}, {"bne", 0x08}, {"beq", 0x09}, {"bpl", 0x0A},
    {"bmi", 0x0B}, {"bcc", 0x0C}, {"bcs", 0x0D}, {"bvc", 0x0E}, {"bvs", 0x0F},
};

constexpr uint8_t kAltPrefix[4] = {0, 0x3D, 0x3E, 0x3F};

}  // namespace

// The first row with the name decides the encoding: op("add#", 5) emits 3E 55. An opcode without
// an operand accepts only n = 0, and a rejected call emits nothing.
GsuAsm& GsuAsm::op(const std::string& mnemonic, int n) {
  for (const GsuOp& o : kOps) {
    if (mnemonic != o.name) continue;
    if (n < o.lo || n > o.hi) {
      ADD_FAILURE() << "gsu: " << mnemonic << " takes " << o.lo << ".." << o.hi << ", not " << n;
      return *this;
    }
    if (o.alt) code_.push_back(kAltPrefix[o.alt]);
    code_.push_back(uint8_t(o.base + (o.hi ? n : 0)));
    return *this;
  }
  ADD_FAILURE() << "gsu: unknown mnemonic " << mnemonic;
  return *this;
}

GsuAsm& GsuAsm::ibt(int reg, int8_t value) {
  code_.push_back(uint8_t(0xA0 | (reg & 15)));
  code_.push_back(uint8_t(value));
  return *this;
}

// The immediate goes low byte first: iwt(1, 0x1234) emits F1 34 12.
GsuAsm& GsuAsm::iwt(int reg, uint16_t value) {
  code_.push_back(uint8_t(0xF0 | (reg & 15)));
  code_.push_back(uint8_t(value));
  code_.push_back(uint8_t(value >> 8));
  return *this;
}

// The short form stores the address halved in one byte, which is why it must be even and below
// 512: lms(2, 0x40) emits 3D A2 20. A bad address is reported, but three bytes are still emitted,
// so later offsets do not shift.
GsuAsm& GsuAsm::lms(int reg, uint16_t address) {
  if ((address & 1) || address >= 512) ADD_FAILURE() << "gsu: lms offset " << address;
  code_.insert(code_.end(), {0x3D, uint8_t(0xA0 | (reg & 15)), uint8_t(address >> 1)});
  return *this;
}

GsuAsm& GsuAsm::sms(uint16_t address, int reg) {
  if ((address & 1) || address >= 512) ADD_FAILURE() << "gsu: sms offset " << address;
  code_.insert(code_.end(), {0x3E, uint8_t(0xA0 | (reg & 15)), uint8_t(address >> 1)});
  return *this;
}

GsuAsm& GsuAsm::lm(int reg, uint16_t address) {
  code_.insert(code_.end(), {0x3D, uint8_t(0xF0 | (reg & 15)), uint8_t(address), uint8_t(address >> 8)});
  return *this;
}

GsuAsm& GsuAsm::sm(uint16_t address, int reg) {
  code_.insert(code_.end(), {0x3E, uint8_t(0xF0 | (reg & 15)), uint8_t(address), uint8_t(address >> 8)});
  return *this;
}

// WITH has to come directly before, as it turns the following TO or FROM into a register move:
// move(2, 5) emits 25 12.
GsuAsm& GsuAsm::move(int dst, int src) { return op("with", src).op("to", dst); }
GsuAsm& GsuAsm::moves(int dst, int src) { return op("with", dst).op("from", src); }

// The GSU still executes the byte that follows a taken branch. Nothing is added for it here, so
// the caller must place a suitable instruction there.
GsuAsm& GsuAsm::branch(const std::string& mnemonic, const std::string& target) {
  for (const auto& [name, opcode] : kBranches) {
    if (mnemonic != name) continue;
    code_.push_back(opcode);
    // Taken before the placeholder is pushed, so the stored position is that of the operand byte.
    fixups_.emplace_back(code_.size(), target);
    code_.push_back(0);
    return *this;
  }
  ADD_FAILURE() << "gsu: unknown branch " << mnemonic;
  return *this;
}

GsuAsm& GsuAsm::label(const std::string& name) {
  // An offset from the start of the code, not a load address; a repeated name replaces the earlier
  // one.
  labels_[name] = uint16_t(code_.size());
  return *this;
}

GsuAsm& GsuAsm::raw(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes);
  return *this;
}

uint16_t GsuAsm::at(const std::string& name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) {
    ADD_FAILURE() << "gsu: no label " << name;
    return 0;
  }
  return it->second;
}

// Patches a copy, leaving code_ and the fixups unchanged for further calls. With a label at 0, a
// nop, then bra to it, the operand sits at 2 and the displacement is 0 - 3 = -3, stored as FD.
std::vector<uint8_t> GsuAsm::bytes() const {
  std::vector<uint8_t> out = code_;
  for (const auto& [pos, name] : fixups_) {
    // The displacement counts from the byte after the operand.
    const int disp = int(at(name)) - int(pos + 1);
    if (disp < -128 || disp > 127) ADD_FAILURE() << "gsu: branch to " << name << " out of range";
    out[pos] = uint8_t(int8_t(disp));
  }
  return out;
}

}  // namespace kit
