// A small SuperFX (GSU) assembler for tests, written from the chip's opcode table.
//
//   kit::GsuAsm a;                                  // code placed at $8000
//   a.ibt(12, 10).iwt(13, 0x8005).label("top")      // R12 := 10, R13 := the loop start
//    .op("with", 0).op("add", 12).op("loop").op("nop").op("stop").op("nop");
//   std::vector<uint8_t> code = a.bytes();
//
// op() takes a mnemonic and its register or immediate nibble; variants that need an ALT prefix
// emit it ("adc" -> ALT1 ADC, "add#" -> ALT2 ADD #n, "cmp" -> ALT3 CMP). Branches take a label
// and encode the signed displacement from the byte after their operand.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kit {

class GsuAsm {
 public:
  // Any mnemonic of the table (see gsu_asm.cpp); `n` is the register or #n nibble where one is taken.
  GsuAsm& op(const std::string& mnemonic, int n = 0);
  GsuAsm& ibt(int reg, int8_t value);
  GsuAsm& iwt(int reg, uint16_t value);
  // Word loads/stores: LMS/SMS take the byte offset (even, < 512), LM/SM the 16-bit address.
  GsuAsm& lms(int reg, uint16_t address);
  GsuAsm& sms(uint16_t address, int reg);
  GsuAsm& lm(int reg, uint16_t address);
  GsuAsm& sm(uint16_t address, int reg);
  GsuAsm& move(int dst, int src);   // WITH src; TO dst
  GsuAsm& moves(int dst, int src);  // WITH dst; FROM src
  // bra bge blt bne beq bpl bmi bcc bcs bvc bvs
  GsuAsm& branch(const std::string& mnemonic, const std::string& label);
  GsuAsm& label(const std::string& name);
  GsuAsm& raw(std::initializer_list<uint8_t> bytes);
  // Offset of a label from the start of the code.
  uint16_t at(const std::string& name) const;
  uint16_t size() const { return uint16_t(code_.size()); }
  // The code with every branch resolved (a missing label or an out-of-range displacement fails the test).
  std::vector<uint8_t> bytes() const;

 private:
  std::vector<uint8_t> code_;
  std::map<std::string, uint16_t> labels_;
  std::vector<std::pair<size_t, std::string>> fixups_;  // displacement byte, label
};

}  // namespace kit
