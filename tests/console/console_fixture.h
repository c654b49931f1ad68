// A whole machine over a private work RAM, published the way the runtime does it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "console/snes_bus.h"

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ram.assign(0x20000, 0);
    snes = snes_init(ram.data());
    ASSERT_NE(snes, nullptr);
    snes_reset(snes, true);
    g_snes = snes;
    g_ppu = snes->ppu;
    g_dma = snes->dma;
    ppu = snes->ppu;
    dma = snes->dma;
  }

  void w(uint32_t adr, uint8_t v) { snes_write(snes, adr, v); }
  uint8_t r(uint32_t adr) { return snes_read(snes, adr); }

  std::vector<uint8_t> ram;
  Snes* snes = nullptr;
  Ppu* ppu = nullptr;
  Dma* dma = nullptr;
};
