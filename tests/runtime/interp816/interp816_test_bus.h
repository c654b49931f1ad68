// Flat 16 MiB bus and a fixture for the 65816 interpreter tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/interp816/interp816.h"

// Provides the memory and the CPU that the interpreter tests run on. The bus is one flat byte
// array whose static callbacks get the bus back through the user pointer and log each access in
// order, while load changes memory without logging. The fixture owns both for one test: it creates
// the CPU on its bus, offers helpers for mode, code position and single calls, and frees the CPU
// at the end.
struct FlatBus816 {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  // Bus accesses in order: 'r' read, 'w' write.
  struct Access {
    char kind;
    uint32_t addr;
    uint8_t value;
  };
  std::vector<Access> log;

  static uint8_t Read(void* u, uint32_t a) {
    auto* b = static_cast<FlatBus816*>(u);
    // at throws for an address of 2^24 or more, so an address that was not cut to 24 bits does not
    // pass unnoticed.
    uint8_t v = b->mem.at(a);
    b->log.push_back({'r', a, v});
    return v;
  }
  static void Write(void* u, uint32_t a, uint8_t v) {
    auto* b = static_cast<FlatBus816*>(u);
    b->mem.at(a) = v;
    b->log.push_back({'w', a, v});
  }
  void load(uint32_t addr, std::initializer_list<uint8_t> bytes) {
    // Wraps from $FFFFFF to 0, so a load may cross the end of memory.
    for (uint8_t v : bytes) mem.at(addr++ & 0xFFFFFF) = v;
  }
  std::vector<Access> writes() const {
    std::vector<Access> w;
    for (const auto& a : log)
      if (a.kind == 'w') w.push_back(a);
    return w;
  }
  bool was_read(uint32_t addr) const {
    for (const auto& a : log)
      if (a.kind == 'r' && a.addr == addr) return true;
    return false;
  }
};

class Interp816Test : public ::testing::Test {
 protected:
  void SetUp() override {
    cpu = interp816_init(&bus, FlatBus816::Read, FlatBus816::Write);
    ASSERT_NE(cpu, nullptr);
  }
  void TearDown() override { interp816_free(cpu); }

  // Code at K:PC; registers as after reset, in native mode with the given widths.
  void native(bool m16, bool x16, uint32_t pc24 = 0x008000) {
    cpu->e = 0;
    cpu->m = m16 ? 0 : 1;
    cpu->x = x16 ? 0 : 1;
    cpu->SP = 0x1FF0;
    at(pc24);
  }
  void emulation(uint32_t pc24 = 0x008000) {
    cpu->e = 1;
    cpu->m = cpu->x = 1;
    cpu->SP = 0x01FF;
    at(pc24);
  }
  void at(uint32_t pc24) {
    cpu->K = (uint8_t)(pc24 >> 16);
    cpu->PC = (uint16_t)pc24;
  }
  // Places code at K:PC and runs one call.
  int run(std::initializer_list<uint8_t> code) {
    bus.load(((uint32_t)cpu->K << 16) | cpu->PC, code);
    // Leaves only this call's accesses for writes and was_read.
    bus.log.clear();
    return interp816_runOpcode(cpu);
  }
  uint32_t pc24() const { return ((uint32_t)cpu->K << 16) | cpu->PC; }

  FlatBus816 bus;
  Interp816Cpu* cpu = nullptr;
};
