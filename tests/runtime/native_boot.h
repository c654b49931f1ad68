// Boots the machine for the bridge and scheduler tests: a 128 KiB LoROM cartridge with an
// assembled test program at $00:8000, the given dispatch rows, and the CPU in native mode with
// 8-bit registers, interrupts disabled, S = $01FF and D = DB = 0.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "kit/asm_program.h"
#include "kit/cart_image.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/dispatch.h"
#include "stubs/test_game_info.h"

namespace kit {

// Use as ASSERT_NO_FATAL_FAILURE(kit::boot_native_program(...)).
template <size_t NRows, size_t NGuards>
void boot_native_program(const char* program, const RecompDispatchEntry (&rows)[NRows],
                         const RecompRamRoutineGuard (&guards)[NGuards]) {
  RtlRegisterGame(&g_test_game_info);
  CartImage cart(CartMap::LoRom, 128 * 1024);
  cart.at(0x00, 0x8000, load_asm(program));
  std::vector<uint8_t> image = cart.build();
  ASSERT_NE(SnesInit(image.data(), image.size()), nullptr);
  cpu_select_program(rows, NRows, guards, NGuards);
  g_cpu.flag_e = 0;
  g_cpu.flag_m = 1;
  g_cpu.flag_x = 1;
  g_cpu.flag_i = 1;
  g_cpu.S = 0x01FF;
  g_cpu.D = 0;
  g_cpu.DB = 0;
}

}  // namespace kit
