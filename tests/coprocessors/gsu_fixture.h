// A SuperFX block over a test ROM and RAM, with helpers that place GSU code in ROM and run it
// to its STOP through the public sync.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "coprocessors/superfx.h"
#include "kit/gsu_asm.h"

namespace gsu {

// GSU code lives at ROM offset 0, which the chip sees at $00:8000.
constexpr uint16_t kCodeAt = 0x8000;

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { superfx_destroy(fx_); }

  void make(uint32_t romSize = 0x20000, uint32_t ramSize = 0x20000) {
    superfx_destroy(fx_);
    rom_.assign(romSize, 0);
    ram_.assign(ramSize, 0);
    fx_ = superfx_create(rom_.data(), romSize, ramSize ? ram_.data() : nullptr, ramSize);
    ASSERT_NE(fx_, nullptr);
    clock_ = 1000;
    superfx_sync(fx_, clock_);  // the first sync anchors the clock
  }

  void load(const kit::GsuAsm& a, uint32_t romOffset = 0) {
    std::vector<uint8_t> code = a.bytes();
    ASSERT_LE(romOffset + code.size(), rom_.size());
    std::copy(code.begin(), code.end(), rom_.begin() + romOffset);
  }

  // Main-CPU GO: R15 := pc (the write of $301F starts the chip).
  void go(uint16_t pc) {
    superfx_cpu_write_io(fx_, 0x301E, uint8_t(pc));
    superfx_cpu_write_io(fx_, 0x301F, uint8_t(pc >> 8));
  }

  // Syncs in slices until the chip stops; false when it is still running after `limit` clocks.
  bool run_to_stop(uint64_t limit = 50'000'000) {
    for (uint64_t spent = 0; spent < limit; spent += 10'000) {
      clock_ += 10'000;
      superfx_sync(fx_, clock_);
      if (!(fx_->sfr & kFxG)) return true;
    }
    return false;
  }

  // Places the code, starts it at $00:8000 and runs it to STOP.
  void run(const kit::GsuAsm& a) {
    load(a);
    go(kCodeAt);
    ASSERT_TRUE(run_to_stop()) << "GSU did not stop";
  }

  uint16_t reg(int n) const { return fx_->r[n].value; }
  bool flag(uint16_t bit) const { return (fx_->sfr & bit) != 0; }

  std::vector<uint8_t> rom_, ram_;
  SuperFx* fx_ = nullptr;
  uint64_t clock_ = 0;
};

}  // namespace gsu
