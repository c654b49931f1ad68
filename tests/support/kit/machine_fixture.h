// A test fixture owning one machine over its own work RAM, published through the
// process-wide component pointers for the test's life and freed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"

namespace kit {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ram_.assign(0x20000, 0);
    snes_ = snes_init(ram_.data());
    ASSERT_NE(snes_, nullptr);
    g_snes = snes_;
    g_snes_cpu = snes_->cpu;
    g_dma = snes_->dma;
    g_ppu = snes_->ppu;
  }
  void TearDown() override {
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_dma = nullptr;
    g_ppu = nullptr;
    snes_free(snes_);
    snes_ = nullptr;
  }

  std::vector<uint8_t> ram_;
  Snes* snes_ = nullptr;
};

}  // namespace kit
