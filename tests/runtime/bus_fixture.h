// A machine over g_ram with a cartridge image from the test kit, published the way the
// runtime's console initialiser does it, and g_cpu set up over the same work RAM.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/cart.h"
#include "console/cart_load.h"
#include "console/dma.h"
#include "console/ppu/ppu.h"
#include "console/snes.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

class BusTest : public ::testing::Test {
 protected:
  // Builds the machine and loads the image (an empty image leaves the cartridge without ROM).
  void Boot(const std::vector<uint8_t>& image) {
    cpu_state_init(&g_cpu, g_ram);
    if (snes) snes_free(snes);
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_snes_cpu = snes->cpu;
    g_ppu = snes->ppu;
    g_dma = snes->dma;
    cart_set_master_clock_source(snes->cart, &g_cpu.published_master);
    if (!image.empty()) {
      ASSERT_TRUE(snes_loadRom(snes, image.data(), image.size()));
      g_rom = snes->cart->rom;
    }
    g_sram = snes->cart->ram;
    g_sram_size = snes->cart->ramSize;
    snes_reset(snes, true);
  }

  // An image of `size` bytes (a multiple of the bank size) whose every byte outside the header
  // is a function of its file offset, so reads show which image byte they came from.
  static std::vector<uint8_t> PatternImage(kit::CartMap map, size_t size, uint8_t ram_code = 0) {
    kit::CartImage cart(map, size);
    cart.ram_size_code(ram_code);
    if (ram_code) cart.chipset(0x02);  // ROM + RAM + battery: the header's RAM size counts
    const size_t chunk = map == kit::CartMap::LoRom ? 0x8000 : 0x10000;
    std::vector<uint8_t> bytes(chunk);
    for (size_t base = 0; base < size; base += chunk) {
      for (size_t i = 0; i < chunk; ++i) bytes[i] = Pattern(base + i);
      if (map == kit::CartMap::LoRom)
        cart.at(static_cast<uint8_t>(base / chunk), 0x8000, bytes);
      else
        cart.at(static_cast<uint8_t>(0xC0 + base / chunk), 0x0000, bytes);
    }
    return cart.build();
  }
  static uint8_t Pattern(size_t offset) {
    return static_cast<uint8_t>((offset * 7) ^ (offset >> 8) ^ (offset >> 16) * 13);
  }

  void TearDown() override {
    if (snes) snes_free(snes);
    snes = nullptr;
    g_snes = nullptr;
    g_snes_cpu = nullptr;
    g_ppu = nullptr;
    g_dma = nullptr;
    g_rom = g_sram = nullptr;
    g_sram_size = 0;
  }

  Cart* cart() const { return snes->cart; }

  Snes* snes = nullptr;
};
